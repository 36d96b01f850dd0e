#pragma once
// The shell's permission catalogue, the two capabilities of this application and the resolved
// table built from them once at start-up; and what a page may have of the web engine itself.

#include <string_view>
#include <vector>

#include "core/permissions.h"

namespace kovanta {

// The thirteen plugins with their commands, allow and deny permissions and "default" sets.
PermissionCatalogue permission_catalogue();

// What the page of "main" and the page of "updater" receive.
std::vector<Capability> app_capabilities();

// The capabilities applied to the catalogue. Throws std::logic_error if the compiled-in data do
// not resolve, which only a faulty build can cause.
ResolvedPermissions build_permission_table();

// The app's own origin, kovanta://app, whose pages the shell serves from the asset store.
inline constexpr const char* kAppScheme = "kovanta";
inline constexpr const char* kAppHost = "app";

// What a page may ask of the web engine rather than of the shell's commands.
enum class PageFeature { microphone, camera, microphone_and_camera, screen, other };

// Whether the page in the window with this label gets `feature` for `origin`, the requesting
// origin as text ("kovanta://app/"; a frame names its own). The microphone is for the voice rooms
// of the main window's page alone; the updater's page, a frame of another origin, a camera or a
// screen get nothing.
bool page_feature_granted(std::string_view window_label, PageFeature feature,
                          std::string_view origin);

}  // namespace kovanta
