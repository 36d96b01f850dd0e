// UTF-8 writing, and the web platform's reading of bytes as UTF-8: each maximal ill-formed
// subsequence becomes one U+FFFD.

#include "core/utf8.h"

#include <string>

#include <gtest/gtest.h>

namespace kovanta {
namespace {

struct AppendRow {
  const char* name;
  char32_t cp;
  std::string bytes;
};

class AppendUtf8 : public ::testing::TestWithParam<AppendRow> {};

TEST_P(AppendUtf8, WritesTheShortestForm) {
  // Starting with "<" checks that append_utf8 appends to the existing string rather than
  // overwriting it.
  std::string out = "<";
  append_utf8(out, GetParam().cp);
  EXPECT_EQ(out, "<" + GetParam().bytes);
}

// Rows sit at each length boundary of the encoding: 0x7F is the last one-byte code point, 0x80 the
// first two-byte one, 0x800 the first three-byte one, 0x10000 the first four-byte one, and
// U+10FFFF the last code point.
INSTANTIATE_TEST_SUITE_P(Rows, AppendUtf8,
                         ::testing::Values(AppendRow{"nul", 0x00, std::string(1, '\0')},
                                           AppendRow{"ascii_last", 0x7F, "\x7F"},
                                           AppendRow{"two_first", 0x80, "\xC2\x80"},
                                           AppendRow{"two_last", 0x7FF, "\xDF\xBF"},
                                           AppendRow{"three_first", 0x800, "\xE0\xA0\x80"},
                                           AppendRow{"s_cedilla", 0x15F, "\xC5\x9F"},
                                           AppendRow{"replacement", 0xFFFD, "\xEF\xBF\xBD"},
                                           AppendRow{"four_first", 0x10000, "\xF0\x90\x80\x80"},
                                           AppendRow{"last", 0x10FFFF, "\xF4\x8F\xBF\xBF"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RepairRow {
  const char* name;
  std::string bytes;
  std::string repaired;
};

class RepairUtf8 : public ::testing::TestWithParam<RepairRow> {};

TEST_P(RepairUtf8, KeepsValidTextAndReplacesEachIllFormedRun) {
  EXPECT_EQ(repair_utf8(GetParam().bytes), GetParam().repaired);
}

// This holds the three UTF-8 bytes of U+FFFD, which repair_utf8 writes once for each ill-formed
// run.
const std::string kFffd = "\xEF\xBF\xBD";

// Each maximal ill-formed subsequence becomes one mark. "\xE2\x82z" is a valid prefix cut off by
// 'z', so it gives one mark and keeps the z. "\xE0\x80\xAF" gives three marks, because 0x80 cannot
// follow E0. A UTF-8 byte-order mark is valid text and is kept.
INSTANTIATE_TEST_SUITE_P(
    Rows, RepairUtf8,
    ::testing::Values(RepairRow{"empty", "", ""},
                      RepairRow{"valid_kept", "a\xC5\x9F\xE2\x82\xAC\xF0\x9F\x98\x80",
                                "a\xC5\x9F\xE2\x82\xAC\xF0\x9F\x98\x80"},
                      RepairRow{"bom_kept", "\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
                      RepairRow{"lone_continuation", "a\x80z", "a" + kFffd + "z"},
                      RepairRow{"overlong_lead", "\xC0\xAF", kFffd + kFffd},
                      RepairRow{"overlong_three", "\xE0\x80\xAF", kFffd + kFffd + kFffd},
                      RepairRow{"surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd},
                      RepairRow{"past_last", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
                      RepairRow{"invalid_lead", "\xF5z", kFffd + "z"},
                      RepairRow{"truncated_sequence_one_mark", "\xE2\x82z", kFffd + "z"},
                      RepairRow{"truncated_at_end", "a\xF0\x9F\x98", "a" + kFffd},
                      RepairRow{"broken_then_valid", "\xE2\x28\xA1", kFffd + "(" + kFffd}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kovanta
