#pragma once
// The self-update task: check, download with progress, verify, install, restart; or on to the
// main window. Runs inside a task; reports only through events.

#include <cstdint>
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

// What the updater needs beyond the settings: which version runs, which manifest entry is
// ours and which file an update replaces.
struct UpdaterConfig {
  std::string current_version;  // a semantic version
  std::string target;           // the manifest's platform key
  std::string install_path;     // empty: the running executable
};

// The program's own version, "linux-x86_64", the running executable.
UpdaterConfig default_updater_config();

nlohmann::json serialize_update_progress(const UpdateProgress& progress);

// The same as run_configured_update_flow with default_updater_config().
void run_update_flow(AppHandle& app, const UpdateSettings& settings, bool manual);
void run_configured_update_flow(AppHandle& app, const UpdateSettings& settings,
                                const UpdaterConfig& config, bool manual);

}  // namespace kovanta
