// Semantic versions: strict parsing and precedence (semver.org 2.0.0).

#include "core/semver.h"

#include <gtest/gtest.h>

namespace kovanta {
namespace {

// Valid texts must also print back unchanged through to_string.
struct ParseRow {
  const char* name;
  const char* text;
  bool valid;
};

class ParseSemverTest : public ::testing::TestWithParam<ParseRow> {};

TEST_P(ParseSemverTest, AcceptsOnlyStrictVersions) {
  const auto v = parse_semver(GetParam().text);
  EXPECT_EQ(v.has_value(), GetParam().valid);
  if (v) {
    EXPECT_EQ(to_string(*v), GetParam().text) << "round trip";
  }
}

// Leading zeros are refused in the numeric parts and in numeric pre-release identifiers, but
// allowed in build metadata. 2^64 - 1 parses as a major version, and 2^64 overflows and is
// refused. Empty identifiers, underscores, spaces, signs and a "v" prefix are all refused.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseSemverTest,
    ::testing::Values(
        ParseRow{"plain", "0.3.5", true}, ParseRow{"large", "10.20.30", true},
        ParseRow{"pre_release", "1.0.0-alpha.1", true},
        ParseRow{"pre_release_hyphens", "1.0.0-x-y-z.--", true},
        ParseRow{"build", "1.0.0+20130313144700", true},
        ParseRow{"pre_release_and_build", "1.0.0-beta+exp.sha.5114f85", true},
        ParseRow{"build_leading_zero", "1.0.0+0001", true},
        ParseRow{"max_u64", "18446744073709551615.0.0", true}, ParseRow{"empty", "", false},
        ParseRow{"two_parts", "1.2", false}, ParseRow{"four_parts", "1.2.3.4", false},
        ParseRow{"v_prefix", "v1.2.3", false}, ParseRow{"leading_zero", "01.2.3", false},
        ParseRow{"leading_zero_patch", "1.2.03", false},
        ParseRow{"pre_release_leading_zero", "1.2.3-01", false},
        ParseRow{"empty_pre_release", "1.2.3-", false},
        ParseRow{"empty_identifier", "1.2.3-a..b", false}, ParseRow{"empty_build", "1.2.3+", false},
        ParseRow{"bad_character", "1.2.3-a_b", false}, ParseRow{"space", " 1.2.3", false},
        ParseRow{"negative", "-1.2.3", false}, ParseRow{"plus_sign", "+1.2.3", false},
        ParseRow{"overflow", "18446744073709551616.0.0", false},
        ParseRow{"latest", "latest", false}),
    [](const auto& info) { return std::string(info.param.name); });

struct OrderRow {
  const char* name;
  const char* lower;
  const char* higher;
};

class PrecedenceTest : public ::testing::TestWithParam<OrderRow> {};

// Both directions are checked, so a comparison that always returned less would fail.
TEST_P(PrecedenceTest, OrdersBothWays) {
  const auto a = parse_semver(GetParam().lower);
  const auto b = parse_semver(GetParam().higher);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(semver_precedence(*a, *b), std::strong_ordering::less);
  EXPECT_EQ(semver_precedence(*b, *a), std::strong_ordering::greater);
}

// Numbers compare numerically (9 < 10, 2 < 11). A pre-release ranks below its release, a numeric
// identifier below an alphanumeric one, and a shorter identifier list below a longer one it
// starts. Text compares by ASCII, so "RC" ('R' is 0x52) comes before "rc" (0x72). A pre-release of
// 0.3.6 still ranks above 0.3.5.
INSTANTIATE_TEST_SUITE_P(
    Pairs, PrecedenceTest,
    ::testing::Values(OrderRow{"patch", "0.3.5", "0.3.6"}, OrderRow{"minor", "0.3.5", "0.4.0"},
                      OrderRow{"major", "0.3.5", "1.0.0"},
                      OrderRow{"numeric_not_textual", "0.3.9", "0.3.10"},
                      OrderRow{"minor_beats_patch", "0.3.99", "0.4.0"},
                      OrderRow{"release_beats_pre_release", "0.4.0-rc.1", "0.4.0"},
                      OrderRow{"alpha_before_alpha_1", "1.0.0-alpha", "1.0.0-alpha.1"},
                      OrderRow{"numeric_before_alphanumeric", "1.0.0-alpha.1", "1.0.0-alpha.beta"},
                      OrderRow{"alpha_before_beta", "1.0.0-alpha.beta", "1.0.0-beta"},
                      OrderRow{"beta_2_before_beta_11", "1.0.0-beta.2", "1.0.0-beta.11"},
                      OrderRow{"beta_before_rc", "1.0.0-beta.11", "1.0.0-rc.1"},
                      OrderRow{"uppercase_before_lowercase", "1.0.0-RC", "1.0.0-rc"},
                      OrderRow{"pre_release_of_newer", "0.3.5", "0.3.6-alpha"}),
    [](const auto& info) { return std::string(info.param.name); });

// Build metadata is ignored whether both sides have it, one side has it, or it follows a
// pre-release.
TEST(Precedence, BuildMetadataDoesNotCount) {
  EXPECT_EQ(semver_precedence(*parse_semver("0.3.5+a"), *parse_semver("0.3.5+b")),
            std::strong_ordering::equal);
  EXPECT_EQ(semver_precedence(*parse_semver("0.3.5"), *parse_semver("0.3.5+b")),
            std::strong_ordering::equal);
  EXPECT_EQ(semver_precedence(*parse_semver("1.0.0-rc.1+x"), *parse_semver("1.0.0-rc.1")),
            std::strong_ordering::equal);
}

}  // namespace
}  // namespace kovanta
