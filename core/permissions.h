#pragma once
// The per-window command permission table: which plugin commands a window's page may call.
// The catalogue (what each plugin defines) and the capabilities (what each window receives) are
// resolved once, at start-up, into a table of full command names that the shell consults on
// every call.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kovanta {

// One element of a compiled glob pattern.
struct GlobToken {
  enum class Kind { literal, any_char, any_run, set };
  Kind kind = Kind::literal;
  char ch = 0;                                  // literal
  std::vector<std::pair<char, char>> ranges{};  // set: inclusive ranges
  bool negated = false;                         // set: "[!...]"
};

// A window label pattern, compiled once: "*" matches any run of characters, "?" one character,
// "[abc]", "[a-z]" and "[!abc]" one character of (or not of) a set; a backslash escapes the next
// character.
class GlobPattern {
 public:
  static std::expected<GlobPattern, std::string> compile(std::string_view pattern);

  bool matches(std::string_view text) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::vector<GlobToken> tokens_;
};

// --- The catalogue -----------------------------------------------------------------------------
// Members carry empty initialisers so that designated initialisers may leave them out.

// One permission: the commands it allows and the commands it denies, by bare command name.
struct Permission {
  std::string identifier{};  // "allow-set-as-app-menu"
  std::vector<std::string> allow{};
  std::vector<std::string> deny{};
};

// One plugin's commands, permissions and its "default" set. A set entry is either the
// identifier of one of this plugin's permissions ("allow-listen") or a qualified reference to
// another plugin's permission or set ("core:path:default").
struct Plugin {
  std::string identifier{};  // "core:window", "notification"
  std::vector<std::string> commands{};
  std::vector<Permission> permissions{};
  std::vector<std::string> default_set{};
};

using PermissionCatalogue = std::vector<Plugin>;

// The permissions the page of some windows receives. References are qualified:
// "{plugin}:{permission or set}", for example "core:event:allow-listen" or "core:default".
struct Capability {
  std::string identifier{};
  bool local = true;                   // only pages of the app's own origin
  std::vector<std::string> windows{};  // window label patterns
  std::vector<std::string> permissions{};
};

// --- The resolved table ------------------------------------------------------------------------

// No grant names a web view or a scope: the shell labels a web view after its window, and no
// command of this shell takes a scope.
struct PermissionGrant {
  bool local = true;                   // execution context: the app's own origin
  std::vector<GlobPattern> windows{};  // window label patterns
};

struct ResolvedPermissions {
  using GrantMap = std::map<std::string, std::vector<PermissionGrant>, std::less<>>;
  GrantMap allowed{};  // full command name -> grants, ordered by name
  GrantMap denied{};
  bool host_commands_gated = false;  // whether the host's own commands go through the table
  // Full command name -> the qualified permissions and sets that allow it, for the refusal text.
  std::map<std::string, std::vector<std::string>, std::less<>> associated{};
};

// "plugin:" + plugin identifier without its "core:" prefix + "|" + command.
std::string full_command_name(std::string_view plugin, std::string_view command);

// Applies the capabilities to the catalogue. Fails with a text on a reference to a plugin,
// permission or set the catalogue lacks, on a set that contains itself, and on a bad pattern.
std::expected<ResolvedPermissions, std::string> resolve_permissions(
    const PermissionCatalogue& catalogue, const std::vector<Capability>& capabilities);

// The shell's decision for one call: true when the command may run for this page. A name with
// the "plugin:" prefix is decided as a plugin command, any other as a host command.
bool permission_allows(const ResolvedPermissions& table, std::string_view command,
                       std::string_view window_label, bool from_app_origin);
// A plugin command: only a grant for the calling window, and no denial, lets it run.
bool plugin_command_allowed(const ResolvedPermissions& table, std::string_view command,
                            std::string_view window_label, bool from_app_origin);
// A host command: free for the app's own pages unless the table gates the host's commands.
bool host_command_allowed(const ResolvedPermissions& table, std::string_view command,
                          std::string_view window_label, bool from_app_origin);

// The rejection text for a call that `permission_allows` refused.
std::string not_allowed_text(const ResolvedPermissions& table, std::string_view command);

}  // namespace kovanta
