/*
 * Compiles glob patterns for window labels and resolves a plugin permission catalogue and a list
 * of capabilities into a ResolvedPermissions table, then answers whether a command may run from a
 * window. resolve_permissions first fills `associated`, which records the permissions and default
 * sets that allow each command, for refusal texts. It then expands each capability's references
 * through a Resolver into full command names, filing one grant with compiled window patterns under
 * each allowed or denied name. A check refuses on any matching deny and otherwise permits on any
 * matching allow; host commands from the app origin pass unless the table gates them.
 */
#include "core/permissions.h"

#include <algorithm>
#include <set>

namespace kovanta {

namespace {

using Kind = GlobToken::Kind;

// Every compile error quotes the whole pattern, e.g. invalid window pattern "a[": unclosed "[".
std::string pattern_error(std::string_view pattern, std::string_view what) {
  return "invalid window pattern \"" + std::string(pattern) + "\": " + std::string(what);
}

// Parses "[...]" starting after the "["; `at` ends on the closing "]".
std::expected<GlobToken, std::string> compile_set(std::string_view pattern, std::size_t& at) {
  GlobToken token{.kind = Kind::set};
  // A "!" right after "[" negates the set: "[!0-9]" matches any character that is not a digit.
  if (at < pattern.size() && pattern[at] == '!') {
    token.negated = true;
    ++at;
  }
  // A "]" in the first member position is a member, not the close: "[]a]" holds "]" and "a", and
  // "[!]]" matches everything but "]".
  const std::size_t first = at;
  while (at < pattern.size() && (pattern[at] != ']' || at == first)) {
    char low = pattern[at];
    char high = low;
    // A "-" forms a range only between two characters and never right before the close: "[a-]"
    // holds "a" and "-", while "[a-c]" holds a to c.
    if (at + 2 < pattern.size() && pattern[at + 1] == '-' && pattern[at + 2] != ']') {
      high = pattern[at + 2];
      if (high < low) return std::unexpected(pattern_error(pattern, "reversed range in a set"));
      at += 2;
    }
    // A single character is stored as a range from itself to itself.
    token.ranges.emplace_back(low, high);
    ++at;
  }
  // On success `at` rests on the "]", and the caller's loop steps past it.
  if (at >= pattern.size()) return std::unexpected(pattern_error(pattern, "unclosed \"[\""));
  return token;
}

bool token_matches(const GlobToken& token, char c) {
  switch (token.kind) {
    case Kind::literal:
      return token.ch == c;
    case Kind::any_char:
      return true;
    case Kind::set: {
      const bool in = std::ranges::any_of(
          token.ranges, [c](const auto& range) { return range.first <= c && c <= range.second; });
      // A negated set matches exactly the characters the plain set would not.
      return in != token.negated;
    }
    // A star has no single-character meaning; matches handles it before asking here.
    case Kind::any_run:
      break;
  }
  return false;
}

}  // namespace

std::expected<GlobPattern, std::string> GlobPattern::compile(std::string_view pattern) {
  GlobPattern glob;
  glob.text_ = std::string(pattern);
  // Sets and escapes advance `at` inside the loop and leave it on the last character they
  // consumed, so the loop's ++at moves to the next unread one.
  for (std::size_t at = 0; at < pattern.size(); ++at) {
    const char c = pattern[at];
    if (c == '*') {
      // Runs of stars match the same as one.
      if (glob.tokens_.empty() || glob.tokens_.back().kind != Kind::any_run)
        glob.tokens_.push_back({.kind = Kind::any_run});
    } else if (c == '?') {
      glob.tokens_.push_back({.kind = Kind::any_char});
    } else if (c == '[') {
      ++at;
      auto set = compile_set(pattern, at);
      if (!set) return std::unexpected(set.error());
      glob.tokens_.push_back(std::move(*set));
    } else if (c == '\\') {
      // A backslash makes the next character a literal, so "\*" matches only a star and "\[" only
      // a bracket.
      if (++at == pattern.size())
        return std::unexpected(pattern_error(pattern, "a backslash ends the pattern"));
      glob.tokens_.push_back({.kind = Kind::literal, .ch = pattern[at]});
    } else {
      glob.tokens_.push_back({.kind = Kind::literal, .ch = c});
    }
  }
  return glob;
}

// Greedy matching with one back-track point: the last star seen. Linear in practice and never
// recursive, whatever the pattern.
bool GlobPattern::matches(std::string_view text) const {
  // `star` is the index of the latest star token, or tokens_.size() while none has been seen.
  // `star_text` is where that star's run currently ends in the text.
  std::size_t t = 0;
  std::size_t p = 0;
  std::size_t star = tokens_.size();
  std::size_t star_text = 0;
  while (t < text.size()) {
    // A star first matches nothing. On a later mismatch its run grows by one character and
    // matching restarts at the token after it. Example: "a*c" against "abc": "a" matches, the star
    // is noted at text 1, and "c" fails on "b". The run then takes "b", and "c" matches at text 2.
    if (p < tokens_.size() && tokens_[p].kind == Kind::any_run) {
      star = p++;
      star_text = t;
    } else if (p < tokens_.size() && token_matches(tokens_[p], text[t])) {
      ++p;
      ++t;
    } else if (star < tokens_.size()) {
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < tokens_.size() && tokens_[p].kind == Kind::any_run) ++p;
  // Once the text is used up, trailing stars match the empty rest. Any other token left means the
  // text was too short, and an empty pattern matches only empty text.
  return p == tokens_.size();
}

// Example: plugin "core:path" and command "resolve" give "plugin:path|resolve", and "fs" with
// "read" gives "plugin:fs|read".
std::string full_command_name(std::string_view plugin, std::string_view command) {
  constexpr std::string_view core_prefix = "core:";
  if (plugin.starts_with(core_prefix)) plugin.remove_prefix(core_prefix.size());
  std::string name = "plugin:";
  name.append(plugin).append("|").append(command);
  return name;
}

namespace {

struct Reference {
  std::string_view plugin;
  std::string_view id;
};

// "core:path:default" -> plugin "core:path", id "default". Identifiers of permissions and sets
// hold no colon, so the last colon separates them.
std::optional<Reference> split_reference(std::string_view qualified) {
  // A reference with no colon, or with one at the start or end such as ":default" or "fs:", is
  // refused.
  const auto colon = qualified.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == qualified.size())
    return std::nullopt;
  return Reference{qualified.substr(0, colon), qualified.substr(colon + 1)};
}

// Full command names that one permission or set reaches.
struct Reach {
  // Sets, so a command reached through several permissions is recorded once per expansion.
  std::set<std::string> allow;
  std::set<std::string> deny;
};

// Holds pointers into the catalogue, which must outlive it. `stack_` is empty between top-level
// calls, so one resolver can serve many capabilities.
class Resolver {
 public:
  // With duplicate identifiers, emplace keeps the first plugin.
  explicit Resolver(const PermissionCatalogue& catalogue) {
    for (const auto& plugin : catalogue) plugins_.emplace(plugin.identifier, &plugin);
  }

  std::expected<void, std::string> expand_qualified(std::string_view qualified, Reach& reach) {
    const auto ref = split_reference(qualified);
    if (!ref)
      return std::unexpected("malformed permission reference \"" + std::string(qualified) + "\"");
    return expand(ref->plugin, ref->id, reach);
  }

  std::expected<void, std::string> expand(std::string_view plugin_id, std::string_view id,
                                          Reach& reach) {
    const auto found = plugins_.find(plugin_id);
    if (found == plugins_.end())
      return std::unexpected("unknown plugin \"" + std::string(plugin_id) + "\"");
    const Plugin& plugin = *found->second;
    for (const auto& permission : plugin.permissions) {
      // The first permission with the requested identifier wins, so a permission literally named
      // "default" hides the plugin's default set.
      if (permission.identifier != id) continue;
      for (const auto& c : permission.allow) reach.allow.insert(full_command_name(plugin_id, c));
      for (const auto& c : permission.deny) reach.deny.insert(full_command_name(plugin_id, c));
      return {};
    }
    // Only "default" falls back to the plugin's default set; any other unknown identifier is an
    // error.
    if (id != "default")
      return std::unexpected("unknown permission \"" + std::string(plugin_id) + ":" +
                             std::string(id) + "\"");
    return expand_set(plugin, reach);
  }

 private:
  std::expected<void, std::string> expand_set(const Plugin& plugin, Reach& reach) {
    const std::string qualified = plugin.identifier + ":default";
    // Example: if a's default set names "b:default" and b's names "a:default", expanding a pushes
    // "a:default" and then "b:default". Meeting "a:default" again then fails instead of recursing
    // without end.
    if (std::ranges::find(stack_, qualified) != stack_.end())
      return std::unexpected("permission set \"" + qualified + "\" contains itself");
    stack_.push_back(qualified);
    for (const auto& entry : plugin.default_set) {
      // A bare entry names a permission of this plugin; an entry with a colon is qualified and may
      // reach another plugin.
      const auto done = entry.find(':') == std::string::npos
                            ? expand(plugin.identifier, entry, reach)
                            : expand_qualified(entry, reach);
      if (!done) {
        // Popping on failure as well keeps the stack balanced for the resolver's next use.
        stack_.pop_back();
        return done;
      }
    }
    stack_.pop_back();
    return {};
  }

  std::map<std::string, const Plugin*, std::less<>> plugins_;
  std::vector<std::string> stack_;  // sets being expanded, to catch cycles
};

// Which qualified permissions and sets allow each command: the refusal text names them.
std::expected<void, std::string> associate(const PermissionCatalogue& catalogue,
                                           ResolvedPermissions& table) {
  // Direct permissions are listed first, so a refusal text names them before any default set that
  // also reaches the command. Only allow lists are associated.
  for (const auto& plugin : catalogue)
    for (const auto& permission : plugin.permissions)
      for (const auto& c : permission.allow)
        table.associated[full_command_name(plugin.identifier, c)].push_back(
            plugin.identifier + ":" + permission.identifier);
  Resolver resolver(catalogue);
  for (const auto& plugin : catalogue) {
    Reach reach;
    // Every plugin's default is expanded here, so a broken default set anywhere fails the whole
    // resolution, even when no capability refers to it.
    if (auto done = resolver.expand(plugin.identifier, "default", reach); !done) return done;
    for (const auto& name : reach.allow)
      table.associated[name].push_back(plugin.identifier + ":default");
  }
  return {};
}

std::expected<std::vector<GlobPattern>, std::string> compile_all(
    const std::vector<std::string>& patterns) {
  std::vector<GlobPattern> compiled;
  for (const auto& text : patterns) {
    auto glob = GlobPattern::compile(text);
    if (!glob) return std::unexpected(glob.error());
    compiled.push_back(std::move(*glob));
  }
  return compiled;
}

std::expected<void, std::string> apply(Resolver& resolver, const Capability& capability,
                                       ResolvedPermissions& table) {
  // Window patterns compile before any reference is expanded. Either failure stops this capability
  // and, through resolve_permissions, the whole table.
  auto windows = compile_all(capability.windows);
  if (!windows) return std::unexpected(windows.error());
  Reach reach;
  for (const auto& reference : capability.permissions) {
    if (auto done = resolver.expand_qualified(reference, reach); !done)
      return std::unexpected("capability \"" + capability.identifier + "\": " + done.error());
  }
  // One grant is copied under every command the capability reaches, allowed or denied, all with
  // the same windows.
  const PermissionGrant grant{.local = capability.local, .windows = std::move(*windows)};
  for (const auto& name : reach.allow) table.allowed[name].push_back(grant);
  for (const auto& name : reach.deny) table.denied[name].push_back(grant);
  return {};
}

bool grant_matches(const PermissionGrant& grant, std::string_view window_label,
                   bool from_app_origin) {
  // Only local grants exist; a remote execution context is never matched.
  if (!grant.local || !from_app_origin) return false;
  // A grant with no window patterns matches no window.
  return std::ranges::any_of(grant.windows,
                             [&](const GlobPattern& p) { return p.matches(window_label); });
}

bool any_grant_matches(const ResolvedPermissions::GrantMap& map, std::string_view command,
                       std::string_view window_label, bool from_app_origin) {
  const auto found = map.find(command);
  if (found == map.end()) return false;
  return std::ranges::any_of(found->second, [&](const PermissionGrant& grant) {
    return grant_matches(grant, window_label, from_app_origin);
  });
}

}  // namespace

std::expected<ResolvedPermissions, std::string> resolve_permissions(
    const PermissionCatalogue& catalogue, const std::vector<Capability>& capabilities) {
  ResolvedPermissions table;
  if (auto done = associate(catalogue, table); !done) return std::unexpected(done.error());
  Resolver resolver(catalogue);
  for (const auto& capability : capabilities)
    if (auto done = apply(resolver, capability, table); !done) return std::unexpected(done.error());
  return table;
}

bool plugin_command_allowed(const ResolvedPermissions& table, std::string_view command,
                            std::string_view window_label, bool from_app_origin) {
  // A matching deny wins over any matching allow, whichever capabilities hold them.
  if (any_grant_matches(table.denied, command, window_label, from_app_origin)) return false;
  return any_grant_matches(table.allowed, command, window_label, from_app_origin);
}

bool host_command_allowed(const ResolvedPermissions& table, std::string_view command,
                          std::string_view window_label, bool from_app_origin) {
  // From the app origin, an ungated table lets every host command through. Otherwise host commands
  // need a grant like plugin commands, and grants never match outside the app origin, so a remote
  // context is refused.
  if (from_app_origin && !table.host_commands_gated) return true;
  return plugin_command_allowed(table, command, window_label, from_app_origin);
}

bool permission_allows(const ResolvedPermissions& table, std::string_view command,
                       std::string_view window_label, bool from_app_origin) {
  // Only names starting with "plugin:" are checked as plugin commands; any other name is a host
  // command.
  return command.starts_with("plugin:")
             ? plugin_command_allowed(table, command, window_label, from_app_origin)
             : host_command_allowed(table, command, window_label, from_app_origin);
}

std::string not_allowed_text(const ResolvedPermissions& table, std::string_view command) {
  // Example: "plugin:fs|read not allowed. Permissions associated with this command: fs:read,
  // fs:default", with names in the order associate added them.
  std::string text = std::string(command) + " not allowed.";
  const auto found = table.associated.find(command);
  if (found == table.associated.end())
    return text + " No permission is associated with this command";
  text += " Permissions associated with this command: ";
  for (std::size_t i = 0; i < found->second.size(); ++i) {
    if (i > 0) text += ", ";
    text += found->second[i];
  }
  return text;
}

}  // namespace kovanta
