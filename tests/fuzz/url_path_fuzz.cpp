// Fuzz target: any bytes as a request path against a fixed origin. Resolution must not crash,
// and a resolved path must begin with "/", hold no raw tab, newline, space or byte outside
// visible ASCII, and resolve to itself again.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/url_path.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::string_view origin = "https://app.kovanta.com";
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const auto resolved = kovanta::resolve_path_and_query(origin, path);
  if (resolved.outcome != kovanta::PathOutcome::Resolved) return 0;
  const std::string& out = resolved.path_and_query;
  if (out.empty() || out.front() != '/') std::abort();
  for (char c : out) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7f) std::abort();
  }
  const auto again = kovanta::resolve_path_and_query(origin, out);
  if (again.outcome != kovanta::PathOutcome::Resolved || again.path_and_query != out) std::abort();
  return 0;
}
