/*
 * Builds the application context from values fixed at build time. Each #error stops the build when
 * one of the four macros is undefined. The two window definitions, the page policy, the identity
 * and update settings derived from the service origin, the icon, the permission table and the
 * asset store are brought together in one AppContext.
 */
#include "host/app_context.h"

#include <stdexcept>

#include "core/semver.h"
#include "host/default_icon.h"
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

constexpr const char* kPolicy =
    "default-src 'self' https: wss:; connect-src 'self' https: wss:; "
    "img-src 'self' data: blob: https:; media-src 'self' blob:; "
    "style-src 'self' 'unsafe-inline'; script-src 'self' 'unsafe-inline'";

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

  // This check runs before anything is built, so a version that is not semantic fails start-up
  // with this exception.
  if (!parse_semver(identity.version))
    throw std::runtime_error("the compiled-in version is not a semantic version");

  AppContext ctx{
      .identity = identity,
      .windows = {main_window(), updater_window()},
      .policy = kPolicy,
      .update = {},
      .service_origin = origin,
      .development = KOVANTA_DEVELOPMENT != 0,
      .default_window_icon = &default_icon_pixels(),
      .permissions = build_permission_table(),
      .assets = AssetStore(assets),
  };
  // The fixed path is appended directly to the origin, with no separator handling.
  ctx.update.endpoints = {origin + "/updates/latest.json"};
  ctx.update.pubkey = KOVANTA_UPDATE_PUBKEY;
  ctx.update.install_mode = "passive";
  return ctx;
}

}  // namespace kovanta
