#pragma once
// The application context: everything the host is built from, compiled in and built once on
// the start-up thread.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/asset_store.h"
#include "core/permissions.h"
#include "core/semver.h"
#include "core/updater.h"

namespace kovanta {

struct Size {
  int width = 0;
  int height = 0;
};

struct WindowDefinition {
  std::string label;
  std::string page;  // a path in the asset store
  std::string title;
  Size size;
  std::optional<Size> min_size;
  std::optional<Size> max_size;
  bool center = false;
  bool create = true;
  bool visible = true;
  bool decorations = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool focus = true;
  bool focusable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool shadow = true;
  bool drag_drop = true;
  bool skip_taskbar = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
};

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::vector<std::string> authors;
  std::string description;
  std::string crate_name;
};

inline constexpr int kIconSize = 16;
using IconPixels = std::array<std::uint8_t, kIconSize * kIconSize * 4>;  // RGBA, rows from top

struct AppContext {
  Identity identity;
  std::vector<WindowDefinition> windows;  // "main", then "updater"
  std::string policy;                     // the configured content-security policy
  std::string frontend_dir;               // build input, relative to host/
  std::vector<std::string> icon_files;    // build input, relative to host/
  nlohmann::json plugin_settings;         // {"updater": {...}}
  UpdateSettings update;                  // the same settings, read once
  std::string service_origin;
  bool development = false;  // the build for the local stand-in service: Qt's warnings shown
  PackageInfo package;
  const IconPixels* default_window_icon = nullptr;  // the compiled-in pixels, not a copy
  ResolvedPermissions permissions;
  AssetStore assets;
};

// Builds the context from the compiled-in asset tables. Throws only if the compiled-in version
// is not a semantic version.
AppContext build_app_context(const AssetTables& assets);

}  // namespace kovanta
