// url_path: the path state machine case by case, then against Node's URL parser on generated
// paths (tests/unit/differential/url_oracle.mjs).

#include "core/url_path.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/unit/differential/run_node.h"

namespace kovanta {
namespace {

// Every resolve case uses this origin, and it is also passed to the URL oracle so both sides
// resolve against the same base.
constexpr std::string_view kOrigin = "https://app.kovanta.com";

struct PathCase {
  std::string name;
  std::string path;
  std::string expected;
};

class ResolvePath : public ::testing::TestWithParam<PathCase> {};

TEST_P(ResolvePath, GivesTheSerializedPathAndQuery) {
  // resolve_path_and_query joins the origin and path and returns an outcome together with the
  // serialized path and query.
  const auto resolved = resolve_path_and_query(kOrigin, GetParam().path);
  // ASSERT_EQ stops the test before path_and_query is read for an outcome other than Resolved.
  ASSERT_EQ(resolved.outcome, PathOutcome::Resolved);
  EXPECT_EQ(resolved.path_and_query, GetParam().expected);
}

// Dot segments, including %2e in either case, are removed only when they form a whole segment of
// the path, and never in the query. A backslash separates segments in the path but not in the
// query. Tab, CR and LF are removed before segments are split, so "/a/.\t./b" becomes "/a/../b"
// and then "/b". Trailing spaces and C0 controls are stripped. The fragment is dropped. Non-ASCII
// text is percent-encoded as UTF-8. "%2f" is not a separator.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolvePath,
    ::testing::Values(
        PathCase{"plain", "/api/desktop/bootstrap", "/api/desktop/bootstrap"},
        PathCase{"empty_is_root", "", "/"}, PathCase{"query_only", "?a=1", "/?a=1"},
        PathCase{"empty_query_kept", "/a?", "/a?"},
        PathCase{"fragment_dropped", "/a?b=1#c?d", "/a?b=1"}, PathCase{"fragment_only", "#x", "/"},
        PathCase{"single_dot", "/a/./b", "/a/b"}, PathCase{"single_dot_last", "/a/.", "/a/"},
        PathCase{"double_dot", "/a/b/../c", "/a/c"}, PathCase{"double_dot_last", "/a/b/..", "/a/"},
        PathCase{"double_dot_above_root", "/../../a", "/a"},
        PathCase{"encoded_single_dot", "/a/%2e/b", "/a/b"},
        PathCase{"encoded_single_dot_upper", "/a/%2E/b", "/a/b"},
        PathCase{"encoded_double_dots", "/a/b/%2e%2E/c", "/a/c"},
        PathCase{"half_encoded_double_dot", "/a/b/.%2e/c", "/a/c"},
        PathCase{"other_half_encoded", "/a/b/%2e./c", "/a/c"},
        PathCase{"three_dots_stay", "/a/.../b", "/a/.../b"},
        PathCase{"dot_before_query", "/a/.?q", "/a/?q"},
        PathCase{"double_dot_before_query", "/a/b/..?q", "/a/?q"},
        PathCase{"dots_in_query_stay", "/a?/../b", "/a?/../b"},
        PathCase{"backslash", "\\a\\b", "/a/b"}, PathCase{"backslash_dots", "/a\\b\\..\\c", "/a/c"},
        PathCase{"backslash_in_query_stays", "/a?b\\c", "/a?b\\c"},
        PathCase{"tab_newline_removed", "/a\t/\nb\r", "/a/b"},
        PathCase{"tab_splits_a_dot_segment", "/a/.\t./b", "/b"},
        PathCase{"trailing_controls_stripped", "/a \x01\x1f ", "/a"},
        PathCase{"inner_controls_encoded", "/a\x01 b\x7f", "/a%01%20b%7F"},
        PathCase{"path_encode_set", "/\"<>`{}", "/%22%3C%3E%60%7B%7D"},
        PathCase{"path_keeps", "/^|[]'!$&()*+,;=:@~", "/^|[]'!$&()*+,;=:@~"},
        PathCase{"query_encode_set", "/?\"<>' `{}^|", "/?%22%3C%3E%27%20`{}^|"},
        PathCase{"percent_left_alone", "/%zz/%41%", "/%zz/%41%"},
        PathCase{"utf8_encoded", "/ç?ğ=€", "/%C3%A7?%C4%9F=%E2%82%AC"},
        PathCase{"nul_byte", std::string("/a\0b", 4), "/a%00b"},
        PathCase{"drive_letter_is_just_text", "/C:/../x", "/x"},
        PathCase{"encoded_slash_is_not_a_separator", "/a%2f..%2fb", "/a%2f..%2fb"}),
    [](const auto& info) { return info.param.name; });

struct OutcomeCase {
  std::string name;
  std::string origin;
  std::string path;
  PathOutcome expected;
};

class PathOutcomes : public ::testing::TestWithParam<OutcomeCase> {};

// Only the outcome is compared; path_and_query is not checked for these rows.
TEST_P(PathOutcomes, AreTold) {
  EXPECT_EQ(resolve_path_and_query(GetParam().origin, GetParam().path).outcome,
            GetParam().expected);
}

// A path whose text, appended to the origin, would change its userinfo, host or port is reported
// as ForeignAuthority. A leading space still counts as such text, while a leading newline is
// removed first. The origin must use http or https, in any letter case, and have a non-empty host,
// no userinfo, and no path or trailing slash.
INSTANTIATE_TEST_SUITE_P(
    Cases, PathOutcomes,
    ::testing::Values(
        OutcomeCase{"userinfo", "https://app.kovanta.com", "@evil.test/api/desktop/",
                    PathOutcome::ForeignAuthority},
        OutcomeCase{"longer_host", "https://app.kovanta.com", ".evil.test/api/desktop/",
                    PathOutcome::ForeignAuthority},
        OutcomeCase{"port", "https://app.kovanta.com", ":8443/api/desktop/",
                    PathOutcome::ForeignAuthority},
        OutcomeCase{"leading_space", "https://app.kovanta.com", " /api/desktop/",
                    PathOutcome::ForeignAuthority},
        OutcomeCase{"newline_then_slash", "https://app.kovanta.com", "\n/api/desktop/",
                    PathOutcome::Resolved},
        OutcomeCase{"loopback_origin", "http://127.0.0.1:8080", "/api/desktop/",
                    PathOutcome::Resolved},
        OutcomeCase{"upper_case_scheme", "HTTPS://app.kovanta.com", "/x", PathOutcome::Resolved},
        OutcomeCase{"no_scheme", "app.kovanta.com", "/x", PathOutcome::InvalidOrigin},
        OutcomeCase{"other_scheme", "ftp://app.kovanta.com", "/x", PathOutcome::InvalidOrigin},
        OutcomeCase{"origin_with_path", "https://app.kovanta.com/base", "/x",
                    PathOutcome::InvalidOrigin},
        OutcomeCase{"origin_with_slash", "https://app.kovanta.com/", "x",
                    PathOutcome::InvalidOrigin},
        OutcomeCase{"origin_with_userinfo", "https://u@app.kovanta.com", "/x",
                    PathOutcome::InvalidOrigin},
        OutcomeCase{"empty_host", "https://", "/x", PathOutcome::InvalidOrigin},
        OutcomeCase{"empty_origin", "", "/x", PathOutcome::InvalidOrigin}),
    [](const auto& info) { return info.param.name; });

TEST(ResolvePathDifferential, AgreesWithNodeOnGeneratedPaths) {
  const auto output =
      testing::run_oracle("url_oracle.mjs", std::string(kOrigin) + " 20240611 20000");
  ASSERT_TRUE(output) << "the Node oracle did not run (KOVANTA_DIFFERENTIAL_DIR, node on PATH)";
  const auto cases = nlohmann::json::parse(*output);
  // Requiring more than 20000 cases guards against a short or empty oracle output letting the loop
  // pass vacuously.
  ASSERT_GT(cases.size(), 20000u);
  std::size_t mismatches = 0;
  for (const auto& c : cases) {
    const std::string path = c.at("path");
    const auto resolved = resolve_path_and_query(kOrigin, path);
    // Any outcome other than Resolved becomes one sentinel text, so it is compared as a string
    // against the oracle's expected value.
    const std::string got =
        resolved.outcome == PathOutcome::Resolved ? resolved.path_and_query : "<not resolved>";
    // Only the first ten mismatches are reported. The EXPECT_EQ after the loop still checks the
    // full count.
    if (got != c.at("expected").get<std::string>() && ++mismatches <= 10) {
      ADD_FAILURE() << "path " << nlohmann::json(path) << ": got " << nlohmann::json(got)
                    << ", Node " << c.at("expected");
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

}  // namespace
}  // namespace kovanta
