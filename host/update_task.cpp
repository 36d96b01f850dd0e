#include "host/update_task.h"

#include <utility>

#include "core/updater.h"
#include "host/window_helpers.h"

namespace kovanta {
namespace {

// A failed emission is ignored: the task goes on either way.
void emit_status(AppHandle& app, const char* status) {
  (void)app.emit("updater-status", status);
}

void fail(AppHandle& app, const std::string& text) {
  (void)app.emit("updater-error", text);
  continue_to_main_window(app);
}

UpdaterOptions options_for(const UpdateSettings& settings, const UpdaterConfig& config) {
  UpdaterOptions options;
  options.endpoints = settings.endpoints;
  options.pubkey = settings.pubkey;
  options.current_version = config.current_version;
  options.target = config.target;
  options.install_path = config.install_path;
  return options;
}

}  // namespace

UpdaterConfig default_updater_config(std::string version) {
  return {std::move(version), "linux-x86_64", ""};
}

nlohmann::json serialize_update_progress(const UpdateProgress& progress) {
  nlohmann::json out = nlohmann::json::object();
  out["downloaded"] = progress.downloaded;
  out["total"] = progress.total ? nlohmann::json(*progress.total) : nlohmann::json(nullptr);
  return out;
}

void run_configured_update_flow(AppHandle& app, const UpdateSettings& settings,
                                const UpdaterConfig& config, bool manual) {
  emit_status(app, "checking");
  auto updater = Updater::create(options_for(settings, config));
  if (!updater) return fail(app, updater.error());
  auto update = updater->check();
  if (!update) return fail(app, update.error());
  if (!*update) {
    emit_status(app, "current");
    // Only the tray's check leaves the updater window alone.
    if (manual)
      show_main_window(app);
    else
      continue_to_main_window(app);
    return;
  }
  emit_status(app, "available");
  UpdateProgress progress;
  const auto on_piece = [&](std::size_t length, std::optional<std::uint64_t> total) {
    progress.downloaded += length;
    progress.total = total;
    (void)app.emit("updater-progress", serialize_update_progress(progress));
  };
  const auto on_downloaded = [&] { emit_status(app, "installing"); };
  if (auto installed = updater->download_and_install(**update, on_piece, on_downloaded); !installed)
    return fail(app, installed.error());
  emit_status(app, "installed");
  app.restart();
}

}  // namespace kovanta
