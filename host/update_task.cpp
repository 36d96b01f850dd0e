#include "host/update_task.h"

#include <cstdlib>
#include <utility>

#include "core/semver.h"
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

// Build metadata does not count, as in the check: a version the check would call current is the
// one that was installed.
bool same_version(const std::string& installed, const std::string& running) {
  const auto a = parse_semver(installed);
  const auto b = parse_semver(running);
  if (!a || !b) return installed == running;
  return semver_precedence(*a, *b) == std::strong_ordering::equal;
}

std::string version_mismatch_text(const std::string& installed, const std::string& running) {
  return "Güncelleme " + installed + " sürümü olarak kuruldu, ancak çalışan sürüm " + running +
         ". Bu oturumda başka güncelleme denetlenmeyecek.";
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

UpdaterConfig default_updater_config(std::string version,
                                     std::optional<std::string> installed_version) {
  return {std::move(version), "linux-x86_64", "", std::move(installed_version)};
}

std::optional<std::string> take_installed_version() {
  const char* value = std::getenv(kInstalledVersionVariable);
  std::optional<std::string> version;
  if (value != nullptr && *value != '\0') version = value;
  ::unsetenv(kInstalledVersionVariable);
  return version;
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
  if (config.installed_version && !same_version(*config.installed_version, config.current_version))
    return fail(app, version_mismatch_text(*config.installed_version, config.current_version));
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
  app.restart({{kInstalledVersionVariable, to_string((*update)->version)}});
}

}  // namespace kovanta
