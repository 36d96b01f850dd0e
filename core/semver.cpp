/*
 * Parses strict semantic version text into a SemVer, orders two versions by precedence and writes
 * a version back as text. parse_semver works from the right: it takes the build metadata after the
 * first '+', then the pre-release after the first '-' of what is left, then splits the three
 * numbers at the first two dots. The helpers check each dot-separated identifier and reject
 * leading zeros in numbers. semver_precedence compares the three numbers, then the pre-release
 * identifiers, and never looks at the build.
 */
#include "core/semver.h"

#include <charconv>

namespace kovanta {
namespace {

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Rejects leading zeros ("01") and values past the 64-bit range; from_chars reports those as an
// error, which becomes nullopt.
std::optional<std::uint64_t> numeric(std::string_view s) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Splits at dots. An empty identifier, as in "a..b" or a trailing dot, fails the whole parse. With
// `pre` set, a numeric identifier may not have a leading zero; build identifiers may.
std::optional<std::vector<std::string>> identifiers(std::string_view s, bool pre) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const auto dot = s.find('.', start);
    const auto part = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    if (part.empty()) return std::nullopt;
    for (char c : part)
      if (!is_identifier_char(c)) return std::nullopt;
    if (pre && is_digits(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
    out.emplace_back(part);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  // The build is cut off first, so a '-' inside it ("1.0.0+exp-2") is not taken for the start of a
  // pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    const auto build = text.substr(plus + 1);
    if (!identifiers(build, false)) return std::nullopt;
    v.build = std::string(build);
    text = text.substr(0, plus);
  }
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    auto pre = identifiers(text.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    v.pre_release = std::move(*pre);
    text = text.substr(0, dash);
  }
  const auto d1 = text.find('.');
  if (d1 == std::string_view::npos) return std::nullopt;
  const auto d2 = text.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  auto ma = numeric(text.substr(0, d1));
  auto mi = numeric(text.substr(d1 + 1, d2 - d1 - 1));
  auto pa = numeric(text.substr(d2 + 1));
  if (!ma || !mi || !pa) return std::nullopt;
  v.major = *ma;
  v.minor = *mi;
  v.patch = *pa;
  return v;
}

std::strong_ordering semver_precedence(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A version with a pre-release ranks below the same version without one.
  if (a.pre_release.empty() || b.pre_release.empty())
    return b.pre_release.size() == a.pre_release.size() ? std::strong_ordering::equal
           : a.pre_release.empty()                      ? std::strong_ordering::greater
                                                        : std::strong_ordering::less;
  // Identifiers are compared pairwise. Numbers compare by value, a number ranks below an
  // alphanumeric identifier, and two alphanumerics compare by ASCII order. Example: "alpha.2" <
  // "alpha.10", because "2" is shorter than "10".
  const auto n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& x = a.pre_release[i];
    const auto& y = b.pre_release[i];
    const bool xn = is_digits(x), yn = is_digits(y);
    if (xn && yn) {
      if (auto c = x.size() <=> y.size(); c != 0) return c;  // no leading zeros: longer is larger
      if (auto c = x <=> y; c != 0) return c;
    } else if (xn != yn) {
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x <=> y; c != 0) {
      return c;
    }
  }
  // Every shared identifier is equal, so the longer list ranks higher: "1.0.0-alpha" <
  // "1.0.0-alpha.1".
  return a.pre_release.size() <=> b.pre_release.size();
}

// Pre-release identifiers are rejoined with dots and the build string is kept whole, so
// parse_semver of the result gives back the same fields.
std::string to_string(const SemVer& v) {
  std::string s =
      std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  for (std::size_t i = 0; i < v.pre_release.size(); ++i)
    s += (i == 0 ? "-" : ".") + v.pre_release[i];
  if (!v.build.empty()) s += "+" + v.build;
  return s;
}

}  // namespace kovanta
