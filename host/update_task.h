#pragma once
// The self-update task: check, download with progress, verify, install, restart; or on to the
// main window. Runs inside a task; reports only through events.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/updater.h"
#include "host/shell_api.h"

namespace kovanta {

struct UpdateProgress {
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;
};

// A run that installed an update hands the version it installed to the run it restarts into in
// this environment variable; that run reads and clears it at start.
inline constexpr char kInstalledVersionVariable[] = "KOVANTA_INSTALLED_VERSION";

// What the updater needs beyond the settings: which version runs, which manifest entry is
// ours and which file an update replaces.
struct UpdaterConfig {
  std::string current_version;  // a semantic version
  std::string target;           // the manifest's platform key
  std::string install_path;     // empty: the running executable
  // The version that the run which restarted into this one installed; none when this run was
  // not started by an update. When it is not current_version, the install did not change the
  // version: this run checks for no update, or it would install the same again and again.
  std::optional<std::string> installed_version = std::nullopt;
};

// `version` (the context's: a variant of the program may be built as another version),
// "linux-x86_64", the running executable, and what the restarting run handed over.
UpdaterConfig default_updater_config(std::string version,
                                     std::optional<std::string> installed_version = std::nullopt);

// Reads kInstalledVersionVariable and takes it out of the environment, so that nothing this run
// starts inherits it. Called first thing in the program, before any other thread exists.
std::optional<std::string> take_installed_version();

nlohmann::json serialize_update_progress(const UpdateProgress& progress);

// Check, download, verify, install, restart, as the settings and the configuration say;
// `manual` is set for the tray's check, which leaves the updater window alone.
void run_configured_update_flow(AppHandle& app, const UpdateSettings& settings,
                                const UpdaterConfig& config, bool manual);

// The update task with the program's settings and configuration bound, as the tray and the
// retry_update command start it inside a task; `manual` is set for the tray's check.
using UpdateFlow = std::function<void(AppHandle&, bool manual)>;

}  // namespace kovanta
