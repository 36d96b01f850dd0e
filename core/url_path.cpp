#include "core/url_path.h"

#include <vector>

#include "core/ascii.h"

namespace kovanta {

namespace {

bool c0_control_or_space(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}
bool tab_or_newline(char c) {
  return c == '\t' || c == '\n' || c == '\r';
}

// "scheme://authority" with a special http(s) scheme and nothing after the authority.
bool valid_origin(std::string_view origin) {
  const auto sep = origin.find("://");
  if (sep == std::string_view::npos) return false;
  const auto scheme = origin.substr(0, sep);
  if (!ascii_iequals(scheme, "http") && !ascii_iequals(scheme, "https")) return false;
  const auto authority = origin.substr(sep + 3);
  if (authority.empty()) return false;
  for (char c : authority) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f || c == '/' || c == '\\' || c == '?' || c == '#' || c == '@') {
      return false;
    }
  }
  return true;
}

// The C0 control percent-encode set: C0 controls and everything above U+007E. Working on the
// UTF-8 bytes gives the same result as percent-encoding each code point's UTF-8 form.
bool in_c0_control_set(unsigned char byte) {
  return byte < 0x20 || byte > 0x7e;
}

bool in_query_set(unsigned char byte) {
  return in_c0_control_set(byte) || byte == ' ' || byte == '"' || byte == '#' || byte == '<' ||
         byte == '>';
}

bool in_special_query_set(unsigned char byte) {
  return in_query_set(byte) || byte == '\'';
}

bool in_path_set(unsigned char byte) {
  return in_query_set(byte) || byte == '?' || byte == '`' || byte == '{' || byte == '}';
}

void append_encoded(std::string& out, char c, bool (*in_set)(unsigned char)) {
  static constexpr char hex[] = "0123456789ABCDEF";
  const auto byte = static_cast<unsigned char>(c);
  if (!in_set(byte)) {
    out.push_back(c);
    return;
  }
  out.push_back('%');
  out.push_back(hex[byte >> 4]);
  out.push_back(hex[byte & 0xf]);
}

bool single_dot_segment(std::string_view s) {
  return s == "." || ascii_iequals(s, "%2e");
}

bool double_dot_segment(std::string_view s) {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") ||
         ascii_iequals(s, "%2e%2e");
}

// Ends one segment of the path state machine; `slash` tells whether a separator ended it.
void finish_segment(std::vector<std::string>& segments, std::string& buffer, bool slash) {
  if (double_dot_segment(buffer)) {
    if (!segments.empty()) segments.pop_back();
    if (!slash) segments.emplace_back();
  } else if (single_dot_segment(buffer)) {
    if (!slash) segments.emplace_back();
  } else {
    segments.push_back(buffer);
  }
  buffer.clear();
}

std::string serialize(const std::vector<std::string>& segments) {
  std::string out;
  for (const auto& segment : segments) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

// The path start state and path state of a special URL, then its query; `rest` is what
// follows the authority and begins with a separator or is empty.
std::string parse_path_and_query(std::string_view rest) {
  std::vector<std::string> segments;
  std::string buffer;
  std::size_t i = !rest.empty() && (rest[0] == '/' || rest[0] == '\\') ? 1 : 0;
  for (;; ++i) {
    const bool eof = i >= rest.size();
    const char c = eof ? '\0' : rest[i];
    if (!eof && c != '/' && c != '\\' && c != '?' && c != '#') {
      append_encoded(buffer, c, in_path_set);
      continue;
    }
    finish_segment(segments, buffer, !eof && (c == '/' || c == '\\'));
    if (eof || c == '#') return serialize(segments);
    if (c == '?') break;
  }
  std::string out = serialize(segments);
  out.push_back('?');
  for (++i; i < rest.size() && rest[i] != '#'; ++i) {
    append_encoded(out, rest[i], in_special_query_set);
  }
  return out;
}

}  // namespace

std::string percent_encode(std::string_view text, bool (*in_set)(unsigned char)) {
  std::string out;
  out.reserve(text.size() * 3);
  for (const char c : text) append_encoded(out, c, in_set);
  return out;
}

bool in_component_set(unsigned char byte) {
  const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                          (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                          byte == '_' || byte == '~';
  return !unreserved;
}

ResolvedPath resolve_path_and_query(std::string_view origin, std::string_view path) {
  if (!valid_origin(origin)) return {PathOutcome::InvalidOrigin, {}};
  // The whole input loses its trailing C0 controls and spaces; the origin ends in a visible
  // byte, so only the path's tail can go. Tabs and newlines vanish anywhere.
  while (!path.empty() && c0_control_or_space(path.back())) path.remove_suffix(1);
  std::string rest;
  rest.reserve(path.size());
  for (char c : path) {
    if (!tab_or_newline(c)) rest.push_back(c);
  }
  if (!rest.empty() && rest[0] != '/' && rest[0] != '\\' && rest[0] != '?' && rest[0] != '#') {
    return {PathOutcome::ForeignAuthority, {}};
  }
  return {PathOutcome::Resolved, parse_path_and_query(rest)};
}

}  // namespace kovanta
