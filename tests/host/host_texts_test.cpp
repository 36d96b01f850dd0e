// The texts the page looks for in the host's answers are the host's own: each matched text of a
// page section is a part of the host's text in host/host_texts.h, so a change of either wording
// cannot leave the page looking for words that never come.

#include "host/host_texts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>

namespace kovanta {
namespace {

struct MatchedText {
  const char* section;   // in desktop/app/
  const char* constant;  // the section's constant that holds the looked-for text
  std::string_view host_text;
};

const MatchedText kMatchedTexts[] = {
    {"30-session.js", "NO_SESSION", kNoStoredSession},
    {"30-session.js", "SESSION_REFUSED", kSessionRefused},
};

std::string read_section(const char* name) {
  std::ifstream in(std::filesystem::path(KOVANTA_SOURCE_DIR) / "desktop/app" / name,
                   std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class MatchedTextTest : public ::testing::TestWithParam<MatchedText> {};

TEST_P(MatchedTextTest, IsPartOfTheHostText) {
  const MatchedText& row = GetParam();
  const std::string section = read_section(row.section);
  ASSERT_FALSE(section.empty()) << row.section;
  std::smatch found;
  const std::regex declared("const " + std::string(row.constant) + " = '([^'\\\\]*)';");
  ASSERT_TRUE(std::regex_search(section, found, declared)) << row.constant;
  const std::string looked_for = found[1];
  EXPECT_FALSE(looked_for.empty()) << row.constant;
  EXPECT_NE(row.host_text.find(looked_for), std::string_view::npos)
      << row.constant << " '" << looked_for << "' is no part of '" << row.host_text << "'";
  // The page looks for it inside the answer's text.
  EXPECT_NE(section.find(".includes(" + std::string(row.constant) + ")"), std::string::npos)
      << row.constant;
}

INSTANTIATE_TEST_SUITE_P(PageSections, MatchedTextTest, ::testing::ValuesIn(kMatchedTexts),
                         [](const auto& info) { return std::string(info.param.constant); });

}  // namespace
}  // namespace kovanta
