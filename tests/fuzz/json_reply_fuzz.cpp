// Any bytes as a reply of the service. The reader must not crash; what it reads it writes as a
// text it reads again; a text that passes to a page as it is reads; and the token read from a
// passed text is the one the reader finds, no other and never one it does not.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json_read.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto read = kovanta::read_json(text);
  if (read) check(kovanta::read_json(kovanta::write_json(*read)).has_value());

  const bool passes = kovanta::json_passes_as_is(text);
  check(!passes || read.has_value());

  const auto token = kovanta::passed_string_member(text, "token");
  if (!passes || !read->is_object()) {
    check(!token.has_value());
    return 0;
  }
  const auto member = read->find("token");
  if (member == read->end() || !member->is_string()) {
    check(!token.has_value());
  } else {
    check(token.has_value() && *token == member->get<std::string>());
  }
  return 0;
}
