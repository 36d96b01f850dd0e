#pragma once
// JSON from outside (the service, the update host, a page) is read with a nesting limit: writing
// a value out again recurses once per level, so a deep enough value would exhaust the stack.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kovanta {

// Deeper than any reply or argument of this program, far from what the stack can take.
inline constexpr std::size_t kMaxJsonDepth = 128;

struct JsonReadFailure {
  enum class Kind { Malformed, TooDeep } kind = Kind::Malformed;
  // TooDeep inside an object: the top-level member that holds the deep value, else empty.
  std::string member;
};

// One whole JSON value, whitespace around it allowed and nothing else (a NUL byte included), at
// most `max_depth` arrays and objects deep (a scalar has depth 0, `[]` depth 1).
std::expected<nlohmann::json, JsonReadFailure> read_json(std::string_view text,
                                                         std::size_t max_depth = kMaxJsonDepth);

// Whether `text` may go to a page as it is, in place of write_json(read_json(text)): one JSON
// value within the depth limit whose every number and string a page's JSON.parse reads as it
// reads them in the written form. Not so: a leading byte-order mark (the reader skips it, a page
// does not), an integer "-0" (written "0"), a number past the double range (written null).
bool json_passes_as_is(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// The string value of the top-level member `name` of a text that passes as it is, the last of
// that name as read_json keeps it; none when the text does not pass, is not an object, lacks the
// member or holds another value there.
std::optional<std::string> passed_string_member(std::string_view text, std::string_view name);

// A reply carried to a page as its own text, one that json_passes_as_is admitted: the host's
// router and the shell pass it on untouched, and no tree of it is built or written again. It
// travels as a value no JSON text reads into.
nlohmann::json passed_json_text(std::string_view text);
// The text such a value carries; null for any other value.
const nlohmann::json::binary_t* passed_text(const nlohmann::json& value);

// The text of a value as this program sends or shows it: compact, and any string that is not
// valid UTF-8 written with U+FFFD in place of its bad bytes rather than refused.
std::string write_json(const nlohmann::json& value);

}  // namespace kovanta
