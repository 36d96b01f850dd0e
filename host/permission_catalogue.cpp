/*
 * Builds the shell's permission data in code. Each plugin command gets one allow and one deny
 * permission, and a plugin's default set names the allow permissions it grants by default.
 * permission_catalogue assembles the thirteen plugins, and app_capabilities names what the pages
 * of the main and updater windows receive. build_permission_table resolves the two through
 * resolve_permissions and turns a failure into an exception. page_feature_granted answers web
 * engine feature requests apart from that table, from the window label, feature and origin alone.
 */
#include "host/permission_catalogue.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace kovanta {

namespace {

using Names = std::vector<std::string>;

// "set_as_app_menu" -> "set-as-app-menu"
std::string hyphenated(std::string name) {
  std::ranges::replace(name, '_', '-');
  return name;
}

// Builds an allow permission's identifier, for example "remove_at" becomes "allow-remove-at".
// plugin_with_default uses it so default-set entries match the identifiers make_plugin creates.
std::string allow_of(const std::string& command) {
  return "allow-" + hyphenated(command);
}

// Every command gets one allow and one deny permission naming it alone.
Plugin make_plugin(std::string identifier, Names commands, Names default_set) {
  Plugin plugin{.identifier = std::move(identifier),
                .commands = std::move(commands),
                .default_set = std::move(default_set)};
  for (const auto& command : plugin.commands) {
    // Each command yields its pair in command order, allow first, so a plugin of n commands holds
    // 2n permissions. A duplicated command name would give duplicated identifiers.
    plugin.permissions.push_back({.identifier = allow_of(command), .allow = {command}});
    plugin.permissions.push_back({.identifier = "deny-" + hyphenated(command), .deny = {command}});
  }
  return plugin;
}

// A plugin whose "default" set allows the listed commands, followed by its other commands.
Plugin plugin_with_default(std::string identifier, Names defaults, const Names& others) {
  // The default set is filled from defaults before they are moved into the command list. Reversing
  // these steps would read a moved-from vector.
  Names set;
  for (const auto& command : defaults) set.push_back(allow_of(command));
  Names commands = std::move(defaults);
  commands.insert(commands.end(), others.begin(), others.end());
  return make_plugin(std::move(identifier), std::move(commands), std::move(set));
}

Plugin plugin_all_default(std::string identifier, const Names& commands) {
  // Every command lands in the default set, for example all four core:event commands are allowed
  // by core:event:default.
  return plugin_with_default(std::move(identifier), commands, {});
}

Plugin core_group() {
  // The core group has no commands and so no permissions of its own. Its default set only names
  // the default sets of the nine core plugins, which is what core:default in the main window's
  // capability refers to.
  return make_plugin("core", {},
                     {"core:path:default", "core:event:default", "core:window:default",
                      "core:webview:default", "core:app:default", "core:image:default",
                      "core:resources:default", "core:menu:default", "core:tray:default"});
}

Plugin app_plugin() {
  // Queries and listener registration are default. The seven others, such as app_hide and
  // remove_data_store, only receive allow and deny permissions, and neither capability lists
  // those.
  return plugin_with_default(
      "core:app",
      {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
       "supports_multiple_windows", "shell_version", "version"},
      {"app_hide", "app_show", "default_window_icon", "fetch_data_store_identifiers",
       "remove_data_store", "set_app_theme", "set_dock_visibility"});
}

Plugin menu_plugin() {
  // All twenty-two menu commands, changes included, are in the default set.
  return plugin_all_default("core:menu", {"append",
                                          "create_default",
                                          "get",
                                          "insert",
                                          "is_checked",
                                          "is_enabled",
                                          "items",
                                          "new",
                                          "popup",
                                          "prepend",
                                          "remove",
                                          "remove_at",
                                          "set_accelerator",
                                          "set_as_app_menu",
                                          "set_as_help_menu_for_nsapp",
                                          "set_as_window_menu",
                                          "set_as_windows_menu_for_nsapp",
                                          "set_checked",
                                          "set_enabled",
                                          "set_icon",
                                          "set_text",
                                          "text"});
}

Plugin tray_plugin() {
  // All twelve tray commands are default as well.
  return plugin_all_default("core:tray",
                            {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                             "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
                             "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"});
}

Plugin webview_plugin() {
  // The default covers four commands: listing, position, size and the devtools toggle. Creating,
  // moving, closing or printing webviews stays outside the default set.
  return plugin_with_default(
      "core:webview",
      {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"},
      {"create_webview", "create_webview_window", "webview_close", "webview_show", "webview_hide",
       "set_webview_position", "set_webview_size", "set_webview_focus", "set_webview_zoom",
       "reparent", "print", "clear_all_browsing_data", "set_webview_background_color",
       "set_webview_auto_resize"});
}

// The window queries a page may make; internal_toggle_maximize is the one change among them.
Names window_defaults() {
  return {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
          "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
          "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
          "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
          "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
          "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
          "scale_factor",       "scene_identifier",   "theme",           "title"};
}

// Everything that creates, changes or removes a window: no page gets these.
Names window_changes() {
  return {"create",
          "destroy",
          "show",
          "hide",
          "close",
          "center",
          "minimize",
          "maximize",
          "unmaximize",
          "unminimize",
          "toggle_maximize",
          "set_focus",
          "start_dragging",
          "start_resize_dragging",
          "request_user_attention",
          "set_size",
          "set_min_size",
          "set_max_size",
          "set_size_constraints",
          "set_position",
          "set_title",
          "set_resizable",
          "set_maximizable",
          "set_minimizable",
          "set_closable",
          "set_decorations",
          "set_shadow",
          "set_always_on_top",
          "set_always_on_bottom",
          "set_content_protected",
          "set_fullscreen",
          "set_skip_taskbar",
          "set_cursor_grab",
          "set_cursor_visible",
          "set_cursor_icon",
          "set_cursor_position",
          "set_ignore_cursor_events",
          "set_icon",
          "set_progress_bar",
          "set_visible_on_all_workspaces",
          "set_title_bar_style",
          "set_theme",
          "set_effects",
          "set_enabled",
          "set_focusable",
          "set_background_color",
          "set_badge_count",
          "set_badge_label",
          "set_overlay_icon",
          "set_opacity"};
}

Plugin notification_plugin() {
  // All sixteen notification commands are default, and the main window receives them through
  // notification:default.
  return plugin_all_default(
      "notification", {"batch", "cancel", "check_permissions", "create_channel", "delete_channel",
                       "get_active", "get_pending", "is_permission_granted", "list_channels",
                       "notify", "permission_state", "register_action_types", "register_listener",
                       "remove_active", "request_permission", "show"});
}

}  // namespace

PermissionCatalogue permission_catalogue() {
  // global-shortcut is built with an empty default set, so its commands can only be granted one at
  // a time, as main-window does for register and unregister.
  return {
      core_group(),
      app_plugin(),
      plugin_all_default("core:event", {"emit", "emit_to", "listen", "unlisten"}),
      plugin_all_default("core:image", {"from_bytes", "from_path", "new", "rgba", "size"}),
      menu_plugin(),
      plugin_all_default("core:path", {"basename", "dirname", "extname", "is_absolute", "join",
                                       "normalize", "resolve", "resolve_directory"}),
      plugin_all_default("core:resources", {"close"}),
      tray_plugin(),
      webview_plugin(),
      plugin_with_default("core:window", window_defaults(), window_changes()),
      make_plugin("global-shortcut",
                  {"is_registered", "register", "register_all", "unregister", "unregister_all"},
                  {}),
      notification_plugin(),
      plugin_all_default("updater", {"check", "download", "download_and_install", "install"}),
  };
}

std::vector<Capability> app_capabilities() {
  // main-window receives the core defaults, the notification defaults and two single shortcut
  // permissions. updater-window receives only event listen and unlisten, and no other permission
  // from the catalogue.
  return {
      {.identifier = "main-window",
       .windows = {"main"},
       .permissions = {"core:default", "notification:default", "global-shortcut:allow-register",
                       "global-shortcut:allow-unregister"}},
      {.identifier = "updater-window",
       .windows = {"updater"},
       .permissions = {"core:event:allow-listen", "core:event:allow-unlisten"}},
  };
}

ResolvedPermissions build_permission_table() {
  auto table = resolve_permissions(permission_catalogue(), app_capabilities());
  // The resolver's error text follows the prefix. Both inputs are fixed in code, so a failure
  // would repeat on every start.
  if (!table) throw std::logic_error("permission table: " + table.error());
  return std::move(*table);
}

bool page_feature_granted(std::string_view window_label, PageFeature feature,
                          std::string_view origin) {
  const std::string app_origin = std::string(kAppScheme) + "://" + kAppHost;
  // Only exact matches pass: microphone_and_camera, camera, screen and other are refused even in
  // main, and so is the microphone in any other window.
  if (window_label != "main" || feature != PageFeature::microphone) return false;
  if (!origin.starts_with(app_origin)) return false;
  // Neither a port nor a longer host name: only a path may follow.
  const std::string_view rest = origin.substr(app_origin.size());
  return rest.empty() || rest.front() == '/';
}

}  // namespace kovanta
