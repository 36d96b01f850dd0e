/*
 * Exercises the JSON helpers through tables of texts. read_json must either give what
 * nlohmann::json::parse gives or refuse with a kind; for TooDeep it also names the top-level
 * member whose nesting went too far. json_passes_as_is admits only text that reads the same when
 * written again, and every admitted row must also read. passed_string_member finds only a
 * top-level string member of an admitted text, and passed_text recognises only values made by
 * passed_json_text.
 */
#include "core/json_read.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kovanta {
namespace {

using namespace std::string_literals;
using Kind = JsonReadFailure::Kind;

// Builds depth nested empty arrays; arrays(3) is [[[]]], which reads under a limit of 3 and fails
// under 2.
std::string arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

struct ReadRow {
  std::string name;
  std::string text;
  std::size_t max_depth;
  std::optional<Kind> failure;  // none: read
  std::string member;           // for TooDeep
};

class ReadJsonTest : public ::testing::TestWithParam<ReadRow> {};

// A row without a failure must equal the library parser's own result. A failing row is compared on
// both kind and member, so the right kind with the wrong member still fails.
TEST_P(ReadJsonTest, ReadsOrRefuses) {
  const ReadRow& row = GetParam();
  auto read = read_json(row.text, row.max_depth);
  if (!row.failure) {
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, nlohmann::json::parse(row.text));
    return;
  }
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind, *row.failure);
  EXPECT_EQ(read.error().member, row.member);
}

// Depth counts objects as well as arrays: {"a":{"b":{"c":1}}} has three levels, fails at 2 and
// names a. A too-deep top-level array names no member. Bytes after the value, even after a NUL,
// make the text Malformed, and so does empty text.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadJsonTest,
    ::testing::Values(
        ReadRow{"scalar", " 5 ", 0, std::nullopt, ""},
        ReadRow{"at_the_limit", arrays(3), 3, std::nullopt, ""},
        ReadRow{"one_past_the_limit", arrays(4), 3, Kind::TooDeep, ""},
        ReadRow{"objects_count_too", R"({"a":{"b":{"c":1}}})", 2, Kind::TooDeep, "a"},
        ReadRow{"names_the_deep_member", R"({"method":"GET","body":[[[1]]]})", 3, Kind::TooDeep,
                "body"},
        ReadRow{"shallow_members_pass", R"({"method":"GET","body":[[1]]})", 3, std::nullopt, ""},
        ReadRow{"deep_page_argument", "{\"body\":" + arrays(150000) + "}", kMaxJsonDepth,
                Kind::TooDeep, "body"},
        ReadRow{"deep_service_reply", arrays(150000), kMaxJsonDepth, Kind::TooDeep, ""},
        ReadRow{"malformed", "{\"a\":", kMaxJsonDepth, Kind::Malformed, ""},
        ReadRow{"malformed_and_deep", arrays(200) + "x", kMaxJsonDepth, Kind::Malformed, ""},
        ReadRow{"trailing_text", "1 2", kMaxJsonDepth, Kind::Malformed, ""},
        // The library's lexer stops at a NUL byte as at the end of the text.
        ReadRow{"nul_after_the_value", "{\"a\":1}\0"s, kMaxJsonDepth, Kind::Malformed, ""},
        ReadRow{"nul_then_bytes", "{\"a\":1}\0junk"s, kMaxJsonDepth, Kind::Malformed, ""},
        ReadRow{"white_space_then_nul", "[1] \n\0"s, kMaxJsonDepth, Kind::Malformed, ""},
        ReadRow{"deep_then_nul", arrays(200) + "\0x"s, kMaxJsonDepth, Kind::Malformed, ""},
        ReadRow{"empty", "", kMaxJsonDepth, Kind::Malformed, ""}),
    [](const auto& info) { return info.param.name; });

// The default limit is kMaxJsonDepth itself: that many nested arrays read, and one more is
// refused.
TEST(ReadJson, TheDefaultLimitTakesAnyReplyOfTheService) {
  EXPECT_TRUE(read_json(arrays(kMaxJsonDepth)).has_value());
  EXPECT_FALSE(read_json(arrays(kMaxJsonDepth + 1)).has_value());
}

struct PassRow {
  std::string name;
  std::string text;
  // Whether json_passes_as_is admits the text under a depth limit of 3.
  bool passes;
};

class JsonPassesAsIsTest : public ::testing::TestWithParam<PassRow> {};

TEST_P(JsonPassesAsIsTest, AdmitsWhatReadsTheSameWrittenAgain) {
  const PassRow& row = GetParam();
  EXPECT_EQ(json_passes_as_is(row.text, 3), row.passes);
  // Whatever passes is a value the reader takes, within the same limit.
  if (row.passes) {
    EXPECT_TRUE(read_json(row.text, 3).has_value());
  }
}

// Refused rows include an integer -0, numbers beyond the double range such as 1e400, a byte order
// mark, invalid UTF-8, a lone surrogate escape and trailing bytes. -0.0, -1e-400 and the int64
// minimum pass.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonPassesAsIsTest,
    ::testing::Values(PassRow{"object", R"( {"a":[1,2.5,null,true,"ç"],"b":{}} )", true},
                      PassRow{"at_the_limit", arrays(3), true},
                      PassRow{"objects_past_the_limit", R"({"a":{"b":{"c":{}}}})", false},
                      PassRow{"arrays_past_the_limit", arrays(4), false},
                      PassRow{"deep_then_closed", "[[[]],[[]],[[1]]]", true},
                      PassRow{"signed_integers", "[-1,-9223372036854775808,0,-0.0,-1e-400]", true},
                      PassRow{"integer_minus_zero", "[1,-0]", false},
                      PassRow{"past_the_double_range", "[1e400]", false},
                      PassRow{"negative_past_the_double_range", "-1e999", false},
                      PassRow{"byte_order_mark", "\xEF\xBB\xBF[]", false},
                      PassRow{"invalid_utf8", "[\"a\xFF\"]", false},
                      PassRow{"lone_surrogate", R"(["\udc00"])", false},
                      PassRow{"malformed", "{\"a\":", false},
                      PassRow{"trailing_text", "1 2", false},
                      PassRow{"nul_after_the_value", "{\"a\":1}\0"s, false},
                      PassRow{"nul_then_bytes", "{\"a\":1}\0junk"s, false},
                      PassRow{"white_space_then_nul", "[1] \n\0"s, false},
                      PassRow{"empty", "", false}),
    [](const auto& info) { return info.param.name; });

struct MemberRow {
  std::string name;
  std::string text;
  // The expected value of the top-level token member, or none.
  std::optional<std::string> token;
};

class PassedStringMemberTest : public ::testing::TestWithParam<MemberRow> {};

TEST_P(PassedStringMemberTest, IsTheMemberTheTreeHolds) {
  const MemberRow& row = GetParam();
  EXPECT_EQ(passed_string_member(row.text, "token"), row.token);
}

// Only a string directly under the top-level object counts, and of repeated names the last wins,
// so a later number gives none. Nested, array-held or value-position token gives none, as does
// text json_passes_as_is refuses, such as one holding -0.
INSTANTIATE_TEST_SUITE_P(
    Table, PassedStringMemberTest,
    ::testing::Values(MemberRow{"string", R"({"a":[{"token":"x"}],"token":"t\u00e7"})", "tç"},
                      MemberRow{"the_last_of_two", R"({"token":"a","b":{},"token":"b"})", "b"},
                      MemberRow{"a_later_number", R"({"token":"a","token":1})", std::nullopt},
                      MemberRow{"an_object", R"({"token":{"token":"x"}})", std::nullopt},
                      MemberRow{"only_nested", R"({"a":{"token":"x"}})", std::nullopt},
                      MemberRow{"in_an_array", R"([{"token":"x"}])", std::nullopt},
                      MemberRow{"a_value_named_so", R"({"a":"token"})", std::nullopt},
                      MemberRow{"not_passing", R"({"token":"x","n":-0})", std::nullopt},
                      MemberRow{"malformed", R"({"token":"x")", std::nullopt},
                      MemberRow{"nul_after_the_value", "{\"token\":\"x\"}\0"s, std::nullopt},
                      MemberRow{"nul_then_bytes", "{\"token\":\"x\"}\0{}"s, std::nullopt}),
    [](const auto& info) { return info.param.name; });

// passed_text yields a view only for a value made by passed_json_text, holding its exact text. An
// equal parsed object, a string and binary values with or without a subtype all give null.
TEST(PassedJsonText, CarriesItsTextAndNothingElseIsOne) {
  const nlohmann::json passed = passed_json_text(R"({"a":1})");
  const auto* text = passed_text(passed);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text->begin(), text->end()), R"({"a":1})");
  EXPECT_EQ(passed_text(nlohmann::json::parse(R"({"a":1})")), nullptr);
  EXPECT_EQ(passed_text(nlohmann::json("x")), nullptr);
  EXPECT_EQ(passed_text(nlohmann::json::binary({1, 2})), nullptr);
  EXPECT_EQ(passed_text(nlohmann::json::binary({1, 2}, 7)), nullptr);
}

// The lone 0xFF and the truncated lead byte 0xC3 each become U+FFFD (EF BF BD), while the valid ç
// is written unchanged.
TEST(WriteJson, ReplacesInvalidUtf8) {
  const nlohmann::json value = {{"name", std::string("a\xff\xc3")}, {"ok", "ç"}};
  EXPECT_EQ(write_json(value), "{\"name\":\"a\xEF\xBF\xBD\xEF\xBF\xBD\",\"ok\":\"ç\"}");
}

// For valid input, write_json matches the library's compact dump, and read_json gives back an
// equal value.
TEST(WriteJson, AnOrdinaryValueReadsBackAsItWas) {
  const nlohmann::json value =
      nlohmann::json::parse(R"({"a":[1,2.5,null,true],"b":{"c":"ç \"x\""},"d":""})");
  const std::string text = write_json(value);
  EXPECT_EQ(text, value.dump());
  const auto read = read_json(text);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, value);
}

}  // namespace
}  // namespace kovanta
