#pragma once
// The shell's permission catalogue, the two capabilities of this application and the resolved
// table built from them once at start-up.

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

}  // namespace kovanta
