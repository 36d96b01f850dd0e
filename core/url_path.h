#pragma once
// Resolves a request path against a fixed http(s) origin exactly as a URL parser following the
// WHATWG URL rules would carry it: dot segments (plain and percent-encoded) removed, backslash
// read as slash, tab and newlines dropped, the path and query percent-encoded, the fragment
// dropped.

#include <optional>
#include <string>
#include <string_view>

namespace kovanta {

enum class PathOutcome {
  Resolved,          // `path_and_query` holds the serialized path, then "?" + query if any
  ForeignAuthority,  // the text after the origin would change its host or port (e.g. "@x/…")
  InvalidOrigin,     // the origin is not "http(s)://authority" without path, query or fragment
};

struct ResolvedPath {
  PathOutcome outcome = PathOutcome::InvalidOrigin;
  std::string path_and_query;
};

// Parses `origin` immediately followed by `path` as one URL and returns its path and query.
ResolvedPath resolve_path_and_query(std::string_view origin, std::string_view path);

// Percent-encodes, as "%XX" with upper-case hex, every byte of `text` for which `in_set` holds.
std::string percent_encode(std::string_view text, bool (*in_set)(unsigned char));

// Every byte but the unreserved ones (letters, digits, "-._~"): a text that travels as one
// query value whatever it holds.
bool in_component_set(unsigned char byte);

}  // namespace kovanta
