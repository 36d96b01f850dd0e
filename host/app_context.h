#pragma once
// The application context: what the shell and the host's commands are built from (identity,
// windows, page policy, update settings, service origin, icon, permission table, assets),
// compiled in and built once on the start-up thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/asset_store.h"
#include "core/permissions.h"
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
  bool drag_drop = true;
  bool skip_taskbar = false;
};

struct Identity {
  std::string product_name;
  std::string version;  // the program's version, a semantic version; updates are checked against it
  std::string identifier;
};

inline constexpr int kIconSize = 16;
using IconPixels = std::array<std::uint8_t, kIconSize * kIconSize * 4>;  // RGBA, rows from top

struct AppContext {
  Identity identity;
  std::vector<WindowDefinition> windows;  // "main", then "updater"
  std::string policy;                     // the configured content-security policy
  UpdateSettings update;
  std::string service_origin;
  bool development = false;  // the build for the local stand-in service: Qt's warnings shown
  const IconPixels* default_window_icon = nullptr;  // the compiled-in pixels, not a copy
  ResolvedPermissions permissions;
  AssetStore assets;
};

// Builds the context from the compiled-in asset tables. Throws only if the compiled-in version
// is not a semantic version.
AppContext build_app_context(const AssetTables& assets);

}  // namespace kovanta
