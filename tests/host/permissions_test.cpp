/*
 * Checks the permission model from end to end. It covers the plugin catalogue and its allow/deny
 * permissions and default sets, the two capabilities, and the table `build_permission_table`
 * resolves from them, compared against a list spelled out here by hand. It then checks the
 * decisions `permission_allows` makes for commands, window labels and origins, the refusal text,
 * and `full_command_name`. It also covers `GlobPattern` matching and its compile errors, the
 * errors `resolve_permissions` reports for bad catalogues or capabilities, and the web-engine
 * feature decision of `page_feature_granted`.
 */
#include "core/permissions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "host/permission_catalogue.h"

namespace kovanta {
namespace {

using Names = std::vector<std::string>;

// The table as the application must have it, spelled out apart from the catalogue's code.
std::map<std::string, Names> expected_commands() {
  // Keyed by plugin without the "core:" prefix, as full names drop it. Each command here must be
  // allowed from some window, and nothing else may be: for example "window" lists only what the
  // main window may read, not show or close.
  return {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", "shell_version", "version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"global-shortcut", {"register", "unregister"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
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
        "text"}},
      {"notification",
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
        "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
        "register_action_types", "register_listener", "remove_active", "request_permission",
        "show"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
        "set_title", "set_tooltip", "set_visible"}},
      {"webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
        "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
        "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
        "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
        "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
        "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
        "scale_factor",       "scene_identifier",   "theme",           "title"}},
  };
}

// Turns each (plugin, command) into its full name, for example ("event", "listen") into
// "plugin:event|listen".
std::set<std::string> expected_names() {
  std::set<std::string> names;
  for (const auto& [plugin, commands] : expected_commands())
    for (const auto& command : commands) names.insert("plugin:" + plugin + "|" + command);
  return names;
}

// The source text of each compiled window pattern, so grants can be compared with plain label
// lists.
Names pattern_texts(const std::vector<GlobPattern>& patterns) {
  Names texts;
  for (const auto& p : patterns) texts.push_back(p.text());
  return texts;
}

// Throws when the plugin is absent, so a test fails with the name instead of dereferencing
// `end()`.
const Plugin& plugin_named(const PermissionCatalogue& catalogue, std::string_view id) {
  const auto found = std::ranges::find(catalogue, id, &Plugin::identifier);
  if (found == catalogue.end()) throw std::runtime_error("no plugin " + std::string(id));
  return *found;
}

// Compares both the set of names and the count with the hand-written list, so the table can
// neither grant an extra command nor miss one.
TEST(ResolvedTable, HoldsExactlyTheSpecifiedCommandNames) {
  const auto table = build_permission_table();
  std::set<std::string> names;
  for (const auto& [name, grants] : table.allowed) names.insert(name);
  EXPECT_EQ(names, expected_names());
  EXPECT_EQ(table.allowed.size(), expected_names().size());
}

// Only `listen` and `unlisten` are granted to two capabilities, main first and then updater. Every
// other name has one grant, for "main". Every grant is local, that is, for pages of the app
// itself.
TEST(ResolvedTable, EveryNameHasOneLocalGrantForMainAndListenersOneForUpdater) {
  const auto table = build_permission_table();
  for (const auto& [name, grants] : table.allowed) {
    SCOPED_TRACE(name);
    const bool listener = name == "plugin:event|listen" || name == "plugin:event|unlisten";
    ASSERT_EQ(grants.size(), listener ? 2u : 1u);
    EXPECT_EQ(pattern_texts(grants[0].windows), Names{"main"});
    if (listener) {
      EXPECT_EQ(pattern_texts(grants[1].windows), Names{"updater"});
    }
    for (const auto& grant : grants) EXPECT_TRUE(grant.local);
  }
}

// No capability uses a deny, and host commands (names without "plugin:") are not looked up in the
// table at all.
TEST(ResolvedTable, DeniesNothingAndLeavesHostCommandsUngated) {
  const auto table = build_permission_table();
  EXPECT_TRUE(table.denied.empty());
  EXPECT_FALSE(table.host_commands_gated);
}

// Each refused name is checked to exist in the catalogue, so its absence from `allowed` is a real
// refusal and not a misspelt name.
TEST(ResolvedTable, RefusesTheNamedCatalogueCommandsToEveryPage) {
  const auto table = build_permission_table();
  const Names refused = {"plugin:updater|check",
                         "plugin:updater|download",
                         "plugin:updater|download_and_install",
                         "plugin:updater|install",
                         "plugin:global-shortcut|is_registered",
                         "plugin:global-shortcut|register_all",
                         "plugin:global-shortcut|unregister_all",
                         "plugin:app|app_hide",
                         "plugin:app|app_show",
                         "plugin:app|default_window_icon",
                         "plugin:app|fetch_data_store_identifiers",
                         "plugin:app|remove_data_store",
                         "plugin:app|set_app_theme",
                         "plugin:app|set_dock_visibility",
                         "plugin:window|show",
                         "plugin:window|hide",
                         "plugin:window|close",
                         "plugin:window|minimize",
                         "plugin:window|maximize",
                         "plugin:window|unmaximize",
                         "plugin:window|toggle_maximize",
                         "plugin:window|start_dragging",
                         "plugin:window|start_resize_dragging",
                         "plugin:window|request_user_attention",
                         "plugin:window|set_size"};
  // Full names of every catalogue command, built the same way the resolver names table entries.
  const auto catalogue = permission_catalogue();
  std::set<std::string> in_catalogue;
  for (const auto& plugin : catalogue)
    for (const auto& c : plugin.commands)
      in_catalogue.insert(full_command_name(plugin.identifier, c));
  for (const auto& name : refused) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(in_catalogue.contains(name));
    EXPECT_FALSE(table.allowed.contains(name));
  }
}

// --- The catalogue ---------------------------------------------------------------------------

struct PluginShape {
  // The plugin's identifier as the catalogue spells it, with the "core:" prefix where it has one.
  std::string identifier;
  // How many commands the plugin defines.
  std::size_t commands;
  // How many entries its default set lists.
  std::size_t default_entries;
};

// Checks order and counts plugin by plugin. The total number of permissions must be twice the
// number of commands: one allow and one deny each. Here that is 2 × 188 = 376 in all. "core" has
// no commands, only its default set of nine entries. "global-shortcut" has five commands and an
// empty default set, so the capability names its two allow permissions itself.
TEST(Catalogue, HasTheThirteenPluginsInOrderWithTheirCounts) {
  const std::vector<PluginShape> shapes = {
      {"core", 0, 9},           {"core:app", 15, 8},       {"core:event", 4, 4},
      {"core:image", 5, 5},     {"core:menu", 22, 22},     {"core:path", 8, 8},
      {"core:resources", 1, 1}, {"core:tray", 12, 12},     {"core:webview", 18, 4},
      {"core:window", 78, 28},  {"global-shortcut", 5, 0}, {"notification", 16, 16},
      {"updater", 4, 4}};
  const auto catalogue = permission_catalogue();
  ASSERT_EQ(catalogue.size(), shapes.size());
  std::size_t commands = 0;
  std::size_t permissions = 0;
  std::size_t expected_commands = 0;
  for (const auto& shape : shapes) expected_commands += shape.commands;
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    SCOPED_TRACE(shapes[i].identifier);
    EXPECT_EQ(catalogue[i].identifier, shapes[i].identifier);
    EXPECT_EQ(catalogue[i].commands.size(), shapes[i].commands);
    EXPECT_EQ(catalogue[i].default_set.size(), shapes[i].default_entries);
    commands += catalogue[i].commands.size();
    permissions += catalogue[i].permissions.size();
  }
  EXPECT_EQ(commands, expected_commands);
  EXPECT_EQ(permissions, 2 * expected_commands);
}

// Commands within a plugin must be unique. Every command must have exactly its own `allow-` and
// `deny-` permission, each naming only that command, on one side only.
TEST(Catalogue, EachCommandHasOneAllowAndOneDenyNamingItAlone) {
  for (const auto& plugin : permission_catalogue()) {
    std::set<std::string> unique(plugin.commands.begin(), plugin.commands.end());
    EXPECT_EQ(unique.size(), plugin.commands.size()) << plugin.identifier;
    ASSERT_EQ(plugin.permissions.size(), 2 * plugin.commands.size()) << plugin.identifier;
    for (const auto& command : plugin.commands) {
      // Permission identifiers spell underscores as hyphens, for example `set_as_app_menu` becomes
      // `allow-set-as-app-menu`.
      std::string hyphens = command;
      std::ranges::replace(hyphens, '_', '-');
      const auto allow =
          std::ranges::find(plugin.permissions, "allow-" + hyphens, &Permission::identifier);
      const auto deny =
          std::ranges::find(plugin.permissions, "deny-" + hyphens, &Permission::identifier);
      ASSERT_NE(allow, plugin.permissions.end()) << command;
      ASSERT_NE(deny, plugin.permissions.end()) << command;
      EXPECT_EQ(allow->allow, Names{command});
      EXPECT_TRUE(allow->deny.empty());
      EXPECT_EQ(deny->deny, Names{command});
      EXPECT_TRUE(deny->allow.empty());
    }
  }
}

TEST(Catalogue, NamesUnderscoresAsHyphens) {
  const auto catalogue = permission_catalogue();
  const auto& menu = plugin_named(catalogue, "core:menu");
  EXPECT_NE(std::ranges::find(menu.permissions, "allow-set-as-app-menu", &Permission::identifier),
            menu.permissions.end());
}

// The order is checked as well as the members, which also fixes the order in which sets appear in
// refusal texts.
TEST(Catalogue, CoreDefaultGathersTheNineBuiltInSets) {
  const auto catalogue = permission_catalogue();
  EXPECT_EQ(plugin_named(catalogue, "core").default_set,
            (Names{"core:path:default", "core:event:default", "core:window:default",
                   "core:webview:default", "core:app:default", "core:image:default",
                   "core:resources:default", "core:menu:default", "core:tray:default"}));
}

// Both capabilities are local. Main gets the core defaults, the notification defaults and just
// shortcut register/unregister. The updater gets only event listen/unlisten, which is why it has a
// second grant for those two names alone.
TEST(Capabilities, AreLocalAndGrantWhatTheWindowsNeed) {
  const auto capabilities = app_capabilities();
  ASSERT_EQ(capabilities.size(), 2u);
  EXPECT_TRUE(capabilities[0].local);
  EXPECT_EQ(capabilities[0].windows, Names{"main"});
  EXPECT_EQ(capabilities[0].permissions,
            (Names{"core:default", "notification:default", "global-shortcut:allow-register",
                   "global-shortcut:allow-unregister"}));
  EXPECT_TRUE(capabilities[1].local);
  EXPECT_EQ(capabilities[1].windows, Names{"updater"});
  EXPECT_EQ(capabilities[1].permissions,
            (Names{"core:event:allow-listen", "core:event:allow-unlisten"}));
}

// --- The shell's decision --------------------------------------------------------------------

struct Decision {
  // The test's name, shown in the generated parameter name.
  std::string name;
  // The full command name as a page sends it.
  std::string command;
  // The caller's window label.
  std::string window;
  // False for a page that is not of the app's origin.
  bool from_app_origin;
  // The decision `permission_allows` must return.
  bool allowed;
};

// Prints the command, window and origin instead of the struct's raw bytes in failure messages.
void PrintTo(const Decision& row, std::ostream* out) {
  *out << row.command << " from \"" << row.window << "\""
       << (row.from_app_origin ? "" : " (foreign page)");
}

class PermissionDecision : public testing::TestWithParam<Decision> {
 protected:
  // Built once and shared by every row, since the rows only read it.
  static const ResolvedPermissions& table() {
    static const ResolvedPermissions built = build_permission_table();
    return built;
  }
};

TEST_P(PermissionDecision, MatchesTheTable) {
  const auto& row = GetParam();
  EXPECT_EQ(permission_allows(table(), row.command, row.window, row.from_app_origin), row.allowed);
}

// Window labels match exactly: "main2", "mai", "Main" and "" get nothing. A plugin name's case
// matters. Names without the "plugin:" prefix are host commands, which the ungated table allows
// from any window of the app, even "main2". A page that is not of the app origin is refused
// everything, host commands included.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, PermissionDecision,
    testing::Values(
        Decision{"UpdaterListens", "plugin:event|listen", "updater", true, true},
        Decision{"UpdaterUnlistens", "plugin:event|unlisten", "updater", true, true},
        Decision{"UpdaterMayNotEmit", "plugin:event|emit", "updater", true, false},
        Decision{"UpdaterMayNotReadTitle", "plugin:window|title", "updater", true, false},
        Decision{"UpdaterMayNotJoinPaths", "plugin:path|join", "updater", true, false},
        Decision{"UpdaterMayNotNotify", "plugin:notification|notify", "updater", true, false},
        Decision{"MainListens", "plugin:event|listen", "main", true, true},
        Decision{"MainEmits", "plugin:event|emit", "main", true, true},
        Decision{"MainTogglesMaximize", "plugin:window|internal_toggle_maximize", "main", true,
                 true},
        Decision{"MainReadsTitle", "plugin:window|title", "main", true, true},
        Decision{"MainMayNotDrag", "plugin:window|start_dragging", "main", true, false},
        Decision{"MainMayNotClose", "plugin:window|close", "main", true, false},
        Decision{"MainMayNotResize", "plugin:window|set_size", "main", true, false},
        Decision{"MainMayNotToggleMaximizeDirectly", "plugin:window|toggle_maximize", "main", true,
                 false},
        Decision{"MainRegistersShortcut", "plugin:global-shortcut|register", "main", true, true},
        Decision{"MainUnregistersShortcut", "plugin:global-shortcut|unregister", "main", true,
                 true},
        Decision{"MainMayNotQueryShortcut", "plugin:global-shortcut|is_registered", "main", true,
                 false},
        Decision{"MainMayNotUnregisterAll", "plugin:global-shortcut|unregister_all", "main", true,
                 false},
        Decision{"MainNotifies", "plugin:notification|notify", "main", true, true},
        Decision{"MainMayNotCheckUpdates", "plugin:updater|check", "main", true, false},
        Decision{"MainMayNotInstallUpdates", "plugin:updater|download_and_install", "main", true,
                 false},
        Decision{"UpdaterMayNotCheckUpdates", "plugin:updater|check", "updater", true, false},
        Decision{"UpdaterMayNotInstall", "plugin:updater|install", "updater", true, false},
        Decision{"UnknownPluginCommand", "plugin:window|no_such_command", "main", true, false},
        Decision{"CaseMatters", "plugin:Event|listen", "main", true, false},
        Decision{"NameWithoutPrefixGoesToTheHost", "event|listen", "main", true, true},
        Decision{"Main2GetsNothing", "plugin:event|listen", "main2", true, false},
        Decision{"Main2MayNotReadTitle", "plugin:window|title", "main2", true, false},
        Decision{"MainPrefixGetsNothing", "plugin:event|listen", "mai", true, false},
        Decision{"CapitalMainGetsNothing", "plugin:event|listen", "Main", true, false},
        Decision{"EmptyLabelGetsNothing", "plugin:event|listen", "", true, false},
        Decision{"Updater2GetsNothing", "plugin:event|listen", "updater2", true, false},
        Decision{"UpdaterRetries", "retry_update", "updater", true, true},
        Decision{"UpdaterContinues", "startup_continue", "updater", true, true},
        Decision{"MainRestores", "desktop_restore", "main", true, true},
        Decision{"MainWindowAction", "window_action", "main", true, true},
        Decision{"HostCommandFromAnyWindow", "desktop_login", "main2", true, true},
        Decision{"ForeignPageMayNotListen", "plugin:event|listen", "main", false, false},
        Decision{"ForeignPageMayNotToggle", "plugin:window|internal_toggle_maximize", "main", false,
                 false},
        Decision{"ForeignUpdaterPageMayNotListen", "plugin:event|listen", "updater", false, false},
        Decision{"ForeignPageMayNotRestore", "desktop_restore", "main", false, false},
        Decision{"ForeignPageMayNotRetry", "retry_update", "updater", false, false},
        Decision{"ForeignPageMayNotSignIn", "desktop_login", "main", false, false}),
    [](const testing::TestParamInfo<Decision>& info) { return info.param.name; });

// With `host_commands_gated` set, a host command needs its own table entry like a plugin command.
// `desktop_restore` has none, so it is refused.
TEST(PermissionDecisionFlag, GatedHostCommandsNeedAnEntry) {
  auto table = build_permission_table();
  table.host_commands_gated = true;
  EXPECT_FALSE(permission_allows(table, "desktop_restore", "main", true));
}

// Both capabilities cover "popup-1", since "*" matches it too. The deny wins there, while "main"
// matches only the allow. The table keeps the one deny entry in `denied`.
TEST(PermissionDecisionDeny, ADenyPermissionOverridesAnAllow) {
  const PermissionCatalogue catalogue = {
      {.identifier = "core:event",
       .commands = {"emit"},
       .permissions = {{.identifier = "allow-emit", .allow = {"emit"}},
                       {.identifier = "deny-emit", .deny = {"emit"}}}}};
  const std::vector<Capability> capabilities = {
      {.identifier = "allow", .windows = {"*"}, .permissions = {"core:event:allow-emit"}},
      {.identifier = "deny", .windows = {"popup-*"}, .permissions = {"core:event:deny-emit"}}};
  const auto table = resolve_permissions(catalogue, capabilities);
  ASSERT_TRUE(table.has_value()) << table.error();
  EXPECT_TRUE(permission_allows(*table, "plugin:event|emit", "main", true));
  EXPECT_FALSE(permission_allows(*table, "plugin:event|emit", "popup-1", true));
  EXPECT_EQ(table->denied.size(), 1u);
}

// --- Refusal text ----------------------------------------------------------------------------

TEST(NotAllowedText, NamesThePermissionsThatWouldAllowTheCommand) {
  // The text names the command's own allow permission first, then every set that grants it.
  // `title` is in `core:window:default`, and through it in `core:default`. `start_dragging` is in
  // no set, and a host command has no permission at all.
  const auto table = build_permission_table();
  EXPECT_EQ(not_allowed_text(table, "plugin:window|start_dragging"),
            "plugin:window|start_dragging not allowed. Permissions associated with this command: "
            "core:window:allow-start-dragging");
  EXPECT_EQ(not_allowed_text(table, "plugin:window|title"),
            "plugin:window|title not allowed. Permissions associated with this command: "
            "core:window:allow-title, core:default, core:window:default");
  EXPECT_EQ(not_allowed_text(table, "desktop_restore"),
            "desktop_restore not allowed. No permission is associated with this command");
}

// --- Names and patterns ----------------------------------------------------------------------

TEST(FullCommandName, DropsTheCorePrefixOnly) {
  // Only the "core:" prefix is removed. Other plugin identifiers are kept whole, hyphens included.
  EXPECT_EQ(full_command_name("core:event", "listen"), "plugin:event|listen");
  EXPECT_EQ(full_command_name("global-shortcut", "register"), "plugin:global-shortcut|register");
  EXPECT_EQ(full_command_name("notification", "notify"), "plugin:notification|notify");
}

// One glob row: a name, a pattern, a text, and whether the pattern must match it.
struct GlobCase {
  std::string name;
  std::string pattern;
  std::string text;
  bool matches;
};

// Prints the pattern and the text in failure messages.
void PrintTo(const GlobCase& row, std::ostream* out) {
  *out << "\"" << row.pattern << "\" on \"" << row.text << "\"";
}

class GlobMatch : public testing::TestWithParam<GlobCase> {};

// Every pattern here must compile, so a failed match is never a compile error in disguise.
TEST_P(GlobMatch, Decides) {
  const auto& row = GetParam();
  const auto glob = GlobPattern::compile(row.pattern);
  ASSERT_TRUE(glob.has_value()) << glob.error();
  EXPECT_EQ(glob->matches(row.text), row.matches);
}

// A pattern matches the whole text, case-sensitively, and the empty pattern matches only the empty
// text. `*` takes any run, the empty one included, and `?` takes exactly one character. `[...]`
// takes ranges and `!` negation, and a `]` first or a `-` last is literal. A backslash makes the
// next character literal. The last row's text has no `b`, so every way of splitting it among the
// stars fails. Its name asks that this still be decided quickly.
INSTANTIATE_TEST_SUITE_P(
    Patterns, GlobMatch,
    testing::Values(
        GlobCase{"PlainEqual", "main", "main", true},
        GlobCase{"PlainLonger", "main", "main2", false},
        GlobCase{"PlainShorter", "main", "mai", false},
        GlobCase{"PlainCase", "main", "MAIN", false}, GlobCase{"EmptyMatchesEmpty", "", "", true},
        GlobCase{"EmptyRejectsText", "", "a", false}, GlobCase{"StarAll", "*", "anything", true},
        GlobCase{"StarEmpty", "*", "", true}, GlobCase{"StarSuffix", "main*", "main2", true},
        GlobCase{"StarMiddle", "a*b*c", "axxbyyc", true},
        GlobCase{"StarBacktracks", "a*bc", "abcbc", true},
        GlobCase{"StarNoMatch", "a*bc", "abcb", false},
        GlobCase{"StarsCollapse", "a***", "a", true}, GlobCase{"QuestionOne", "m?in", "main", true},
        GlobCase{"QuestionNotEmpty", "main?", "main", false},
        GlobCase{"SetMember", "win[12]", "win2", true},
        GlobCase{"SetNonMember", "win[12]", "win3", false},
        GlobCase{"SetRange", "w[a-c]", "wb", true}, GlobCase{"SetNegated", "w[!a-c]", "wb", false},
        GlobCase{"SetNegatedOther", "w[!a-c]", "wz", true},
        GlobCase{"SetBracketFirst", "[]x]", "]", true},
        GlobCase{"SetTrailingHyphen", "[a-]", "-", true},
        GlobCase{"EscapedStar", "a\\*", "a*", true},
        GlobCase{"EscapedStarIsLiteral", "a\\*", "ab", false},
        GlobCase{"ManyStarsStayQuick", "*a*a*a*a*a*a*a*b", std::string(200, 'a'), false}),
    [](const testing::TestParamInfo<GlobCase>& info) { return info.param.name; });

// A pattern that must fail to compile, and a substring of the expected error.
struct GlobError {
  std::string name;
  std::string pattern;
  std::string message;
};

class GlobCompileError : public testing::TestWithParam<GlobError> {};

// Only a substring of the error is checked, so the wording around it may vary.
TEST_P(GlobCompileError, IsReported) {
  const auto glob = GlobPattern::compile(GetParam().pattern);
  ASSERT_FALSE(glob.has_value());
  EXPECT_NE(glob.error().find(GetParam().message), std::string::npos) << glob.error();
}

// Unclosed sets, negated or not, a trailing backslash with nothing to escape, and a range whose
// ends are reversed.
INSTANTIATE_TEST_SUITE_P(BadPatterns, GlobCompileError,
                         testing::Values(GlobError{"UnclosedSet", "main[", "unclosed"},
                                         GlobError{"UnclosedNegatedSet", "[!", "unclosed"},
                                         GlobError{"TrailingBackslash", "a\\", "backslash"},
                                         GlobError{"ReversedRange", "[z-a]", "reversed"}),
                         [](const testing::TestParamInfo<GlobError>& info) {
                           return info.param.name;
                         });

// --- Resolution errors -----------------------------------------------------------------------

struct ResolveError {
  std::string name;
  PermissionCatalogue catalogue;
  std::vector<Capability> capabilities;
  std::string message;
};

class ResolveFailure : public testing::TestWithParam<ResolveError> {};

// A resolution with a fault must fail as a whole, with an error that contains the given text.
TEST_P(ResolveFailure, NamesTheFault) {
  const auto table = resolve_permissions(GetParam().catalogue, GetParam().capabilities);
  ASSERT_FALSE(table.has_value());
  EXPECT_NE(table.error().find(GetParam().message), std::string::npos) << table.error();
}

// A "core:event" plugin with one command, `emit`, and only its allow permission, with no deny. Its
// default set is whatever the row gives it.
Plugin event_plugin(Names default_set) {
  return {.identifier = "core:event",
          .commands = {"emit"},
          .permissions = {{.identifier = "allow-emit", .allow = {"emit"}}},
          .default_set = std::move(default_set)};
}

// A capability named "test" for the given window patterns and permission references.
Capability capability_with(Names windows, Names permissions) {
  return {
      .identifier = "test", .windows = std::move(windows), .permissions = std::move(permissions)};
}

// A capability's references must be "plugin:permission", and the plugin and the permission must
// both exist. Set entries without a plugin are read as the set's own plugin's, so "allow-nothing"
// is reported as "core:event:allow-nothing" and "default" as "core:event:default". A set that
// reaches itself, directly or through another plugin's set, is an error even when no capability
// names it. So is a window pattern that does not compile.
INSTANTIATE_TEST_SUITE_P(
    Faults, ResolveFailure,
    testing::Values(ResolveError{"UnknownPlugin",
                                 {event_plugin({})},
                                 {capability_with({"main"}, {"core:nothing:allow-emit"})},
                                 "unknown plugin \"core:nothing\""},
                    ResolveError{"UnknownPermission",
                                 {event_plugin({})},
                                 {capability_with({"main"}, {"core:event:allow-listen"})},
                                 "unknown permission \"core:event:allow-listen\""},
                    ResolveError{"UnqualifiedReference",
                                 {event_plugin({})},
                                 {capability_with({"main"}, {"allow-emit"})},
                                 "malformed permission reference \"allow-emit\""},
                    ResolveError{"SetContainsItself",
                                 {event_plugin({"default"})},
                                 {},
                                 "\"core:event:default\" contains itself"},
                    ResolveError{"SetsContainEachOther",
                                 {event_plugin({"other:default"}),
                                  {.identifier = "other", .default_set = {"core:event:default"}}},
                                 {},
                                 "contains itself"},
                    ResolveError{"SetNamesUnknownPermission",
                                 {event_plugin({"allow-nothing"})},
                                 {},
                                 "unknown permission \"core:event:allow-nothing\""},
                    ResolveError{"BadWindowPattern",
                                 {event_plugin({})},
                                 {capability_with({"main["}, {"core:event:allow-emit"})},
                                 "invalid window pattern \"main[\""}),
    [](const testing::TestParamInfo<ResolveError>& info) { return info.param.name; });

// `emit` is reached twice, once directly and once through the default set that holds `allow-emit`.
// The capability still gives it one grant, not two.
TEST(Resolve, GrantsOncePerCapabilityWhateverTheRoutes) {
  const PermissionCatalogue catalogue = {event_plugin({"allow-emit"})};
  const auto table = resolve_permissions(
      catalogue, {capability_with({"main"}, {"core:event:allow-emit", "core:event:default"})});
  ASSERT_TRUE(table.has_value()) << table.error();
  ASSERT_EQ(table->allowed.size(), 1u);
  EXPECT_EQ(table->allowed.at("plugin:event|emit").size(), 1u);
}

// What a page gets of the web engine itself: the microphone, for the main window's page of the app
// origin alone, however the web engine spells that origin.
struct FeatureCase {
  // The row's name, shown in the generated parameter name.
  std::string name;
  // The label of the window whose page asks.
  std::string window;
  // The web-engine feature the page asks for.
  PageFeature feature;
  // The origin as the web engine reports it, which for a frame is the frame's own.
  std::string origin;
  // Whether the feature must be granted.
  bool granted;
};

class PageFeatureDecision : public testing::TestWithParam<FeatureCase> {};

// `page_feature_granted` decides from the window label, the feature and the origin alone.
TEST_P(PageFeatureDecision, Decides) {
  const FeatureCase& c = GetParam();
  EXPECT_EQ(page_feature_granted(c.window, c.feature, c.origin), c.granted);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PageFeatureDecision,
    testing::Values(
        FeatureCase{"app_origin", "main", PageFeature::microphone, "kovanta://app/", true},
        FeatureCase{"app_origin_without_slash", "main", PageFeature::microphone, "kovanta://app",
                    true},
        FeatureCase{"other_scheme", "main", PageFeature::microphone, "https://app/", false},
        FeatureCase{"other_host", "main", PageFeature::microphone, "kovanta://other/", false},
        FeatureCase{"longer_host", "main", PageFeature::microphone, "kovanta://app.example/",
                    false},
        FeatureCase{"with_a_port", "main", PageFeature::microphone, "kovanta://app:8080/", false},
        FeatureCase{"no_origin", "main", PageFeature::microphone, "", false},
        FeatureCase{"camera", "main", PageFeature::camera, "kovanta://app/", false},
        FeatureCase{"microphone_and_camera", "main", PageFeature::microphone_and_camera,
                    "kovanta://app/", false},
        FeatureCase{"screen", "main", PageFeature::screen, "kovanta://app/", false},
        FeatureCase{"other_feature", "main", PageFeature::other, "kovanta://app/", false},
        FeatureCase{"updater_page", "updater", PageFeature::microphone, "kovanta://app/", false},
        // A frame's request names the frame's own origin.
        FeatureCase{"frame_of_another_origin", "main", PageFeature::microphone,
                    "https://frame.example/", false}),
    [](const testing::TestParamInfo<FeatureCase>& info) { return info.param.name; });

}  // namespace
}  // namespace kovanta
