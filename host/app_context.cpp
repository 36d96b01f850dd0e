#include "host/app_context.h"

#include <stdexcept>

#include "host/default_icon.h"
#include "host/page_policy.h"
#include "host/permission_catalogue.h"

#ifndef KOVANTA_SERVICE_ORIGIN
#error "KOVANTA_SERVICE_ORIGIN must be set by the build"
#endif
#ifndef KOVANTA_UPDATE_PUBKEY
#error "KOVANTA_UPDATE_PUBKEY must be set by the build"
#endif
#ifndef KOVANTA_APP_VERSION
#error "KOVANTA_APP_VERSION must be set by the build"
#endif
#ifndef KOVANTA_DEVELOPMENT
#error "KOVANTA_DEVELOPMENT must be set by the build"
#endif

namespace kovanta {
namespace {

WindowDefinition main_window() {
  WindowDefinition w;
  w.label = "main";
  w.page = "index.html";
  w.title = "Kovanta";
  w.size = {1440, 900};
  w.min_size = Size{1024, 640};
  w.visible = false;
  return w;
}

WindowDefinition updater_window() {
  WindowDefinition w;
  w.label = "updater";
  w.page = "updater.html";
  w.title = "Kovanta Güncelleniyor";
  w.size = {520, 320};
  w.min_size = Size{520, 320};
  w.max_size = Size{520, 320};
  w.center = true;
  w.resizable = false;
  w.always_on_top = true;
  return w;
}

}  // namespace

AppContext build_app_context(const AssetTables& assets) {
  const std::string origin = KOVANTA_SERVICE_ORIGIN;
  Identity identity{"Kovanta", KOVANTA_APP_VERSION, "com.kovanta.desktop"};

  nlohmann::ordered_json updater;
  updater["endpoints"] = {origin + "/updates/latest.json"};
  updater["pubkey"] = KOVANTA_UPDATE_PUBKEY;
  updater["windows"] = {{"installMode", "passive"}};

  auto version = parse_semver(identity.version);
  if (!version) throw std::runtime_error("the compiled-in version is not a semantic version");

  AppContext ctx{
      .identity = identity,
      .windows = {main_window(), updater_window()},
      .policy = page_policy_text(),
      .frontend_dir = "../desktop",
      .icon_files = {"../app/favicon.ico"},
      .plugin_settings = nlohmann::json::object(),
      .update = {},
      .service_origin = origin,
      .development = KOVANTA_DEVELOPMENT != 0,
      .package = {"Kovanta", *version, {}, "", "kovanta"},
      .default_window_icon = &default_icon_pixels(),
      .permissions = build_permission_table(),
      .assets = AssetStore(assets),
  };
  ctx.plugin_settings["updater"] = nlohmann::json::parse(updater.dump());
  ctx.update.endpoints = updater["endpoints"].get<std::vector<std::string>>();
  ctx.update.pubkey = KOVANTA_UPDATE_PUBKEY;
  ctx.update.install_mode = "passive";
  return ctx;
}

}  // namespace kovanta
