#include "core/json_read.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kovanta {
namespace {

using Kind = JsonReadFailure::Kind;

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
        ReadRow{"empty", "", kMaxJsonDepth, Kind::Malformed, ""}),
    [](const auto& info) { return info.param.name; });

TEST(ReadJson, TheDefaultLimitTakesAnyReplyOfTheService) {
  EXPECT_TRUE(read_json(arrays(kMaxJsonDepth)).has_value());
  EXPECT_FALSE(read_json(arrays(kMaxJsonDepth + 1)).has_value());
}

TEST(WriteJson, ReplacesInvalidUtf8) {
  const nlohmann::json value = {{"name", std::string("a\xff\xc3")}, {"ok", "ç"}};
  EXPECT_EQ(write_json(value), "{\"name\":\"a\xEF\xBF\xBD\xEF\xBF\xBD\",\"ok\":\"ç\"}");
}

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
