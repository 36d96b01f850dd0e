// text_decode: the Content-Type rule, labels, byte-order marks and each decoder, then against
// Node's TextDecoder (tests/unit/differential/decode_oracle.mjs).

#include "core/text_decode.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

#include "tests/unit/differential/run_node.h"

namespace kovanta {
namespace {

// ---- the charset parameter of a Content-Type ----------------------------------------------

struct CharsetCase {
  // Name becomes the gtest test-name suffix through the lambda at the end of the instantiation, so
  // it must be unique and use only letters, digits and underscores.
  std::string name;
  std::string content_type;
  // std::nullopt means no usable charset was found. This differs from an empty string, which the
  // quoted_empty row expects for charset="".
  std::optional<std::string> expected;
};

class CharsetParameter : public ::testing::TestWithParam<CharsetCase> {};

// Comparing the optionals checks both whether a charset was found and its exact text, so "" and
// nullopt never pass for each other.
TEST_P(CharsetParameter, FollowsTheMimeTypeParser) {
  EXPECT_EQ(charset_parameter(GetParam().content_type), GetParam().expected);
}

// If the type or subtype fails to parse, or the string holds a control, DEL or non-ASCII byte, the
// whole result is nullopt. A bad parameter is only skipped, and later ones are still searched:
// "ch@rset=x; charset=y" gives "y". The first non-empty charset wins. A backslash in a quoted
// value takes the next byte literally, so "u\tf\"8" gives utf"8. Text after the closing quote, up
// to the next semicolon, is dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, CharsetParameter,
    ::testing::Values(
        CharsetCase{"plain", "application/json; charset=utf-8", "utf-8"},
        CharsetCase{"no_space", "application/json;charset=ISO-8859-9", "ISO-8859-9"},
        CharsetCase{"no_charset", "application/json", std::nullopt},
        CharsetCase{"other_parameter", "text/html; q=1", std::nullopt},
        CharsetCase{"upper_case_name", "text/html; CHARSET=latin1", "latin1"},
        CharsetCase{"first_wins", "text/html; charset=a; charset=b", "a"},
        CharsetCase{"empty_first_is_skipped", "text/html; charset=; charset=b", "b"},
        CharsetCase{"quoted", "text/html; charset=\"utf-16\"", "utf-16"},
        CharsetCase{"quoted_with_escape", "text/html; charset=\"u\\tf\\\"8\"", "utf\"8"},
        CharsetCase{"quoted_unterminated", "text/html; charset=\"koi8-r", "koi8-r"},
        CharsetCase{"quoted_then_junk", "text/html; charset=\"gbk\"junk; x=y", "gbk"},
        CharsetCase{"quoted_empty", "text/html; charset=\"\"", ""},
        CharsetCase{"trailing_space_trimmed", "text/html; charset=utf-8  ", "utf-8"},
        CharsetCase{"space_inside_kept", "text/html; charset=utf -8", "utf -8"},
        CharsetCase{"space_before_equals", "text/html; charset =utf-8", std::nullopt},
        CharsetCase{"surrounding_whitespace", " \ttext/html;charset=utf-8 \t", "utf-8"},
        CharsetCase{"name_without_value", "text/html; charset", std::nullopt},
        CharsetCase{"name_then_semicolon", "text/html; charset; charset=x", "x"},
        CharsetCase{"no_subtype", "text/; charset=utf-8", std::nullopt},
        CharsetCase{"no_slash", "text; charset=utf-8", std::nullopt},
        CharsetCase{"empty_type", "/html; charset=utf-8", std::nullopt},
        CharsetCase{"bad_type_token", "te(xt/html; charset=utf-8", std::nullopt},
        CharsetCase{"bad_subtype_token", "text/ht ml; charset=utf-8", std::nullopt},
        CharsetCase{"subtype_trailing_space", "text/html ; charset=latin1", "latin1"},
        CharsetCase{"bad_parameter_name", "text/html; ch@rset=x; charset=y", "y"},
        CharsetCase{"empty", "", std::nullopt},
        CharsetCase{"control_byte", "text/html; charset=utf-8\x01", std::nullopt},
        CharsetCase{"newline_byte", "text/html;\ncharset=latin1", std::nullopt},
        CharsetCase{"delete_byte", "text/html; charset=latin1\x7f", std::nullopt},
        CharsetCase{"non_ascii_byte", "text/html; charset=latin1\xC3\xA7", std::nullopt},
        CharsetCase{"tab_allowed", "text/html;\tcharset=latin1", "latin1"}),
    [](const auto& info) { return info.param.name; });

// ---- labels ---------------------------------------------------------------------------------

struct LabelCase {
  // The label is passed as it stands. Rows show that surrounding spaces and newlines are trimmed,
  // but a leading vertical tab makes the label unknown.
  std::string label;
  std::optional<std::string> expected;
};

class Labels : public ::testing::TestWithParam<LabelCase> {};

// encoding_name gives the canonical name, and it is compared with exact case, such as
// "ISO-8859-16" or "windows-1254".
TEST_P(Labels, MapToTheirEncoding) {
  const auto encoding = encoding_for_label(GetParam().label);
  // Turning a missing encoding into nullopt lets the unknown-label row compare directly with its
  // expected nullopt.
  EXPECT_EQ(encoding ? std::optional<std::string>(encoding_name(*encoding)) : std::nullopt,
            GetParam().expected);
}

// Node lacks three of these; the differential test below covers the rest.
INSTANTIATE_TEST_SUITE_P(Cases, Labels,
                         ::testing::Values(LabelCase{"iso-8859-16", "ISO-8859-16"},
                                           LabelCase{"x-user-defined", "x-user-defined"},
                                           LabelCase{"replacement", "replacement"},
                                           LabelCase{"iso-2022-kr", "replacement"},
                                           LabelCase{"HZ-GB-2312", "replacement"},
                                           LabelCase{" iso-8859-9\n", "windows-1254"},
                                           LabelCase{"\x0butf-8", std::nullopt}),
                         [](const auto& info) {
                           // Labels hold spaces, hyphens and control bytes that gtest rejects in
                           // test names. Each character that is not alphanumeric becomes '_', so "
                           // iso-8859-9\n" becomes "_iso_8859_9_" and "\x0butf-8" becomes
                           // "_utf_8".
                           std::string name;
                           for (char c : info.param.label)
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

// ---- the reply rule ------------------------------------------------------------------------

struct ReplyCase {
  std::string name;
  // std::nullopt stands for a reply with no Content-Type header at all, which is a different case
  // from a header that is present but cannot be used.
  std::optional<std::string> content_type;
  std::string body;
  // Expected output is always UTF-8 text, whatever the encoding of the body.
  std::string expected;
};

class DecodeReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(DecodeReply, AppliesLabelAndMark) {
  const auto& row = GetParam();
  // This builds a string_view over the row's own string. The row is a suite parameter that
  // outlives both calls below, so the view stays valid.
  const std::optional<std::string_view> type =
      row.content_type ? std::optional<std::string_view>(*row.content_type) : std::nullopt;
  // Here the body is passed as the row's lvalue string. The call below passes a temporary copy,
  // and both must yield identical text.
  EXPECT_EQ(decode_reply_text(type, row.body), row.expected);
  // The body handed over gives the same text.
  EXPECT_EQ(decode_reply_text(type, std::string(row.body)), row.expected);
}

// A byte-order mark overrides the header's label: a UTF-16LE mark wins over charset=utf-8. Only
// the first mark is removed. The label latin1 resolves to windows-1252, so 0x80 gives €. The
// replacement label turns a non-empty body into one U+FFFD and an empty body into "". In
// "\xC0\xAF\xE0\x80\xAF" each byte is its own ill-formed run, so it gives five marks: C0 can never
// start a sequence, and 80 cannot follow E0. In big5, lead A4 followed by 0x20 gives U+FFFD, and
// the 0x20 is read again as a space.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeReply,
    ::testing::Values(
        ReplyCase{"no_header_is_utf8", std::nullopt, "ş", "ş"},
        ReplyCase{"unknown_label_is_utf8", "text/plain; charset=nope", "ş", "ş"},
        ReplyCase{"unparsable_type_is_utf8", "text; charset=latin1", "ş", "ş"},
        ReplyCase{"bad_byte_is_utf8", "text/plain; charset=latin1\x01", "ş", "ş"},
        ReplyCase{"latin1_is_windows_1252", "text/plain; charset=latin1", "\x80\xE9", "€é"},
        ReplyCase{"iso_8859_9", "text/plain; charset=iso-8859-9", "\x80\xD0\xDD\xDE", "€ĞİŞ"},
        ReplyCase{"utf8_bom_removed", std::nullopt, "\xEF\xBB\xBF{}", "{}"},
        ReplyCase{"utf8_bom_over_label", "text/plain; charset=latin1", "\xEF\xBB\xBFş", "ş"},
        ReplyCase{"utf16le_bom", "text/plain; charset=utf-8", std::string("\xFF\xFEx\0", 4), "x"},
        ReplyCase{"utf16be_bom", std::nullopt, std::string("\xFE\xFF\0x", 4), "x"},
        ReplyCase{"only_first_bom_removed", std::nullopt, "\xEF\xBB\xBF\xEF\xBB\xBF",
                  "\xEF\xBB\xBF"},
        ReplyCase{"utf16_label_without_bom", "text/plain; charset=utf-16", std::string("x\0", 2),
                  "x"},
        ReplyCase{"replacement_label", "text/plain; charset=iso-2022-kr", "abc", "\uFFFD"},
        ReplyCase{"replacement_label_empty", "text/plain; charset=iso-2022-kr", "", ""},
        ReplyCase{"replacement_label_bom", "text/plain; charset=iso-2022-kr", "\xEF\xBB\xBFok",
                  "ok"},
        ReplyCase{"x_user_defined", "text/plain; charset=x-user-defined", "a\x80\xFF",
                  "a\uF780\uF7FF"},
        ReplyCase{"iso_8859_16", "text/plain; charset=iso-8859-16", "\xA4\xAA", "€Ș"},
        ReplyCase{"gbk_euro", "text/plain; charset=gbk", "\x80", "€"},
        ReplyCase{"shift_jis", "text/plain; charset=sjis", "\x93\xFA\x96\x7B", "日本"},
        ReplyCase{"euc_kr_cut_short", "text/plain; charset=euc-kr", "A\xC7", "A\uFFFD"},
        ReplyCase{"big5_bad_trail_then_ascii", "text/plain; charset=big5", "\xA4\x20x", "\uFFFD x"},
        ReplyCase{"utf8_four_bytes_kept", std::nullopt, "a\xF0\x9F\x98\x80", "a\U0001F600"},
        ReplyCase{"utf8_overlong_replaced", std::nullopt, "\xC0\xAF\xE0\x80\xAF",
                  "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
        ReplyCase{"utf8_surrogate_replaced", std::nullopt, "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
        ReplyCase{"utf8_past_max_replaced", std::nullopt, "\xF4\x90\x80\x80",
                  "\uFFFD\uFFFD\uFFFD\uFFFD"},
        ReplyCase{"utf8_cut_short", "application/json", "x\xE2\x82", "x\uFFFD"},
        ReplyCase{"utf8_bad_continuation", std::nullopt, "\xE2\x28\xA1", "\uFFFD(\uFFFD"}),
    [](const auto& info) { return info.param.name; });

// ---- the differential test -----------------------------------------------------------------

std::string from_hex(const std::string& hex) {
  // Two hex digits make one byte, so "41e9" gives 0x41 0xE9. The bound i + 1 < size drops an odd
  // final digit.
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::string lower(std::string_view s) {
  // Casting to unsigned char before std::tolower matters because a negative char value is
  // undefined behaviour for tolower. The lowered name is compared with the oracle's names, so a
  // difference only in case is not counted as a mismatch.
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Bytes where Node's decoders (built on ICU's tables) differ from the web's tables, which
// ours follow; each is pinned to the web's value in WebTableWhereNodeDiffers below.
struct NodeDifference {
  std::string encoding;
  // Both ends are inclusive, so {0xDB, 0xDE} covers four byte values.
  unsigned first, last;  // byte range
};
// The function-local static is built once, on the first call, and the same vector is returned by
// reference after that.
const std::vector<NodeDifference>& node_differences() {
  static const std::vector<NodeDifference> list = {
      {"ibm866", 0x1A, 0x1A},
      {"ibm866", 0x1C, 0x1C},
      {"ibm866", 0x7F, 0x7F},
      {"koi8-u", 0xAE, 0xAE},
      {"koi8-u", 0xBE, 0xBE},
      {"windows-874", 0xDB, 0xDE},
      {"windows-874", 0xFC, 0xFF},
      {"windows-1252", 0x80, 0x9F},  // Node decodes windows-1252 as
                                     // ISO-8859-1
      {"windows-1252", 0xFF, 0xFF},  // and a lone 0xFF to nothing
      {"windows-1253", 0xAA, 0xAA},
      {"windows-1255", 0xCA, 0xCA},
  };
  return list;
}

// This returns true if any byte of the sample falls in any range listed for this encoding. The
// whole sample is then skipped, not just the bytes that differ: for windows-1252, "41 85" is
// skipped because 0x85 lies in 0x80–0x9F. The encoding is matched by exact string, so the oracle's
// name must be spelled as in the list.
bool node_differs(const std::string& encoding, std::string_view bytes) {
  for (const auto& d : node_differences()) {
    if (d.encoding != encoding) continue;
    for (char c : bytes) {
      const auto b = static_cast<unsigned char>(c);
      if (b >= d.first && b <= d.last) return true;
    }
  }
  return false;
}

struct WebCase {
  std::string name;
  Encoding encoding;
  std::string bytes;
  // Expected output is UTF-8 text.
  std::string expected;
};

class WebTableWhereNodeDiffers : public ::testing::TestWithParam<WebCase> {};

TEST_P(WebTableWhereNodeDiffers, DecodesAsTheWebDoes) {
  // decode_with is called with the enum directly, so labels and byte-order marks play no part
  // here.
  EXPECT_EQ(decode_with(GetParam().encoding, GetParam().bytes), GetParam().expected);
}

// Rows pin the listed ranges to the web's tables. In windows-1252, the C1 bytes with no mapping
// decode to the same code point (0x81 gives U+0081). In windows-874 and windows-1253, bytes with
// no mapping decode to U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Cases, WebTableWhereNodeDiffers,
    ::testing::Values(
        WebCase{"ibm866_ascii_controls", Encoding::Ibm866, "\x1A\x1C\x7F", "\x1A\x1C\x7F"},
        WebCase{"koi8u_short_u", Encoding::Koi8U, "\xAE\xBE", "ўЎ"},
        WebCase{"windows874_unmapped", Encoding::Windows874, "\xDB\xFF", "\uFFFD\uFFFD"},
        WebCase{"windows874_c1", Encoding::Windows874, "\x81", "\u0081"},
        WebCase{"windows1252_specials", Encoding::Windows1252, "\x80\x92\x9F", "€’Ÿ"},
        WebCase{"windows1252_lone_ff", Encoding::Windows1252, "\xFF", "ÿ"},
        WebCase{"windows1252_c1", Encoding::Windows1252, "\x81\x8D\x8F\x90\x9D",
                "\u0081\u008D\u008F\u0090\u009D"},
        WebCase{"windows1253_unmapped", Encoding::Windows1253, "\xAA\xD2\xFF",
                "\uFFFD\uFFFD\uFFFD"},
        WebCase{"windows1255_holam", Encoding::Windows1255, "\xCA", "\u05BA"},
        WebCase{"macintosh_increment_and_logo", Encoding::Macintosh, "\xC6\xF0\xDB",
                "\u2206\uF8FF€"},
        WebCase{"x_mac_cyrillic_euro", Encoding::XMacCyrillic, "\xFF", "€"}),
    [](const auto& info) { return info.param.name; });

class DecodeDifferential : public ::testing::Test {
 protected:
  // This runs once, before the suite's first test, so all tests share one oracle run. If
  // run_oracle returns nothing, oracle_ stays null and SetUp fails every test instead of letting
  // them pass vacuously. nlohmann::json::parse throws if the output is not valid JSON.
  static void SetUpTestSuite() {
    const auto output = testing::run_oracle("decode_oracle.mjs", "20240611");
    if (output) oracle_ = nlohmann::json::parse(*output);
  }
  void SetUp() override {
    // An ASSERT that fails in SetUp stops the test body from running, so the bodies below never
    // call at() on a null json.
    ASSERT_FALSE(oracle_.is_null())
        << "the Node oracle did not run (KOVANTA_DIFFERENTIAL_DIR, node on PATH)";
  }
  // This is a static member so that the single parse in SetUpTestSuite reaches every test. Being a
  // non-inline static, it needs the definition that follows the class.
  static nlohmann::json oracle_;
};
nlohmann::json DecodeDifferential::oracle_;

TEST_F(DecodeDifferential, LabelsAgreeWithNode) {
  // All mismatches are counted, but only the first ten are reported. This keeps the output short,
  // while the final EXPECT_EQ still reports the total.
  std::size_t mismatches = 0;
  for (const auto& c : oracle_.at("labels")) {
    const std::string label = c.at("label");
    const auto encoding = encoding_for_label(label);
    // The "<unknown>" sentinel lets a label rejected on both sides compare as equal.
    const std::string got = encoding ? lower(encoding_name(*encoding)) : "<unknown>";
    const std::string want = c.at("expected").is_null() ? "<unknown>" : c.at("expected");
    if (got != want && ++mismatches <= 10) {
      // Printing the label as JSON shows control bytes and whitespace as escapes.
      ADD_FAILURE() << "label " << nlohmann::json(label) << ": got " << got << ", Node " << want;
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

TEST_F(DecodeDifferential, DecodingsAgreeWithNode) {
  std::size_t mismatches = 0;
  for (const auto& c : oracle_.at("decodes")) {
    const std::string name = c.at("encoding");
    // Each encoding name from the oracle must also be a label this code knows. The ASSERT stops
    // the test at the first one it does not know.
    const auto encoding = encoding_for_label(name);
    ASSERT_TRUE(encoding) << name;
    const std::string bytes = from_hex(c.at("hex"));
    // Samples that contain a byte where Node follows different tables are skipped here. Those
    // bytes are checked by WebTableWhereNodeDiffers instead.
    if (node_differs(name, bytes)) continue;
    const std::string got = decode_with(*encoding, bytes);
    const std::string want = c.at("expected");
    // This is the same count-and-cap pattern, with a higher cap of 40 because there are far more
    // decode samples than labels.
    if (got != want && ++mismatches <= 40) {
      ADD_FAILURE() << name << " bytes " << c.at("hex").get<std::string>() << ": got "
                    << nlohmann::json(got) << ", Node " << nlohmann::json(want);
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

}  // namespace
}  // namespace kovanta
