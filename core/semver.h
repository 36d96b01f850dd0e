#pragma once
// Semantic versions (semver.org 2.0.0): parsing and precedence.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kovanta {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers
  std::string build;                     // metadata; ignored by precedence
};

// Strict parse: "MAJOR.MINOR.PATCH[-pre][+build]", no leading zeros, no "v" prefix.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence order; build metadata does not count.
std::strong_ordering semver_precedence(const SemVer& a, const SemVer& b);

std::string to_string(const SemVer& v);

}  // namespace kovanta
