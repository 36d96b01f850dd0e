/*
 * Turns the bytes of a reply body into UTF-8 text. The encoding comes from a byte-order mark;
 * failing that, from the charset parameter of the Content-Type, parsed by the MIME type rules;
 * failing both, it is UTF-8. A label is matched against the lower-case label table after trimming
 * and lowering. decode_with sends each encoding to its decoder: the generated tables for
 * single-byte encodings, UTF-8 repair, hand-written UTF-16 and x-user-defined decoders, or the C
 * library's iconv converters for the East Asian encodings. The rvalue decode_reply_text hands back
 * the body's own buffer when it is already well-formed UTF-8.
 */
#include "core/text_decode.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <memory>
#include <utility>

#include "core/ascii.h"
#include "core/utf8.h"

namespace kovanta {

// Written at build time by tools/encoding-tables (one row per single-byte encoding).
extern const char16_t kSingleByteTables[][128];

namespace {

struct LabelEntry {
  std::string_view label;
  Encoding encoding;
};

using enum Encoding;

// The label table of the Encoding Standard, every label in lower case.
constexpr LabelEntry kLabels[] = {
    {"unicode-1-1-utf-8", Utf8},
    {"unicode11utf8", Utf8},
    {"unicode20utf8", Utf8},
    {"utf-8", Utf8},
    {"utf8", Utf8},
    {"x-unicode20utf8", Utf8},
    {"866", Ibm866},
    {"cp866", Ibm866},
    {"csibm866", Ibm866},
    {"ibm866", Ibm866},
    {"csisolatin2", Iso8859_2},
    {"iso-8859-2", Iso8859_2},
    {"iso-ir-101", Iso8859_2},
    {"iso8859-2", Iso8859_2},
    {"iso88592", Iso8859_2},
    {"iso_8859-2", Iso8859_2},
    {"iso_8859-2:1987", Iso8859_2},
    {"l2", Iso8859_2},
    {"latin2", Iso8859_2},
    {"csisolatin3", Iso8859_3},
    {"iso-8859-3", Iso8859_3},
    {"iso-ir-109", Iso8859_3},
    {"iso8859-3", Iso8859_3},
    {"iso88593", Iso8859_3},
    {"iso_8859-3", Iso8859_3},
    {"iso_8859-3:1988", Iso8859_3},
    {"l3", Iso8859_3},
    {"latin3", Iso8859_3},
    {"csisolatin4", Iso8859_4},
    {"iso-8859-4", Iso8859_4},
    {"iso-ir-110", Iso8859_4},
    {"iso8859-4", Iso8859_4},
    {"iso88594", Iso8859_4},
    {"iso_8859-4", Iso8859_4},
    {"iso_8859-4:1988", Iso8859_4},
    {"l4", Iso8859_4},
    {"latin4", Iso8859_4},
    {"csisolatincyrillic", Iso8859_5},
    {"cyrillic", Iso8859_5},
    {"iso-8859-5", Iso8859_5},
    {"iso-ir-144", Iso8859_5},
    {"iso8859-5", Iso8859_5},
    {"iso88595", Iso8859_5},
    {"iso_8859-5", Iso8859_5},
    {"iso_8859-5:1988", Iso8859_5},
    {"arabic", Iso8859_6},
    {"asmo-708", Iso8859_6},
    {"csiso88596e", Iso8859_6},
    {"csiso88596i", Iso8859_6},
    {"csisolatinarabic", Iso8859_6},
    {"ecma-114", Iso8859_6},
    {"iso-8859-6", Iso8859_6},
    {"iso-8859-6-e", Iso8859_6},
    {"iso-8859-6-i", Iso8859_6},
    {"iso-ir-127", Iso8859_6},
    {"iso8859-6", Iso8859_6},
    {"iso88596", Iso8859_6},
    {"iso_8859-6", Iso8859_6},
    {"iso_8859-6:1987", Iso8859_6},
    {"csisolatingreek", Iso8859_7},
    {"ecma-118", Iso8859_7},
    {"elot_928", Iso8859_7},
    {"greek", Iso8859_7},
    {"greek8", Iso8859_7},
    {"iso-8859-7", Iso8859_7},
    {"iso-ir-126", Iso8859_7},
    {"iso8859-7", Iso8859_7},
    {"iso88597", Iso8859_7},
    {"iso_8859-7", Iso8859_7},
    {"iso_8859-7:1987", Iso8859_7},
    {"sun_eu_greek", Iso8859_7},
    {"csiso88598e", Iso8859_8},
    {"csisolatinhebrew", Iso8859_8},
    {"hebrew", Iso8859_8},
    {"iso-8859-8", Iso8859_8},
    {"iso-8859-8-e", Iso8859_8},
    {"iso-ir-138", Iso8859_8},
    {"iso8859-8", Iso8859_8},
    {"iso88598", Iso8859_8},
    {"iso_8859-8", Iso8859_8},
    {"iso_8859-8:1988", Iso8859_8},
    {"visual", Iso8859_8},
    {"csiso88598i", Iso8859_8I},
    {"iso-8859-8-i", Iso8859_8I},
    {"logical", Iso8859_8I},
    {"csisolatin6", Iso8859_10},
    {"iso-8859-10", Iso8859_10},
    {"iso-ir-157", Iso8859_10},
    {"iso8859-10", Iso8859_10},
    {"iso885910", Iso8859_10},
    {"l6", Iso8859_10},
    {"latin6", Iso8859_10},
    {"iso-8859-13", Iso8859_13},
    {"iso8859-13", Iso8859_13},
    {"iso885913", Iso8859_13},
    {"iso-8859-14", Iso8859_14},
    {"iso8859-14", Iso8859_14},
    {"iso885914", Iso8859_14},
    {"csisolatin9", Iso8859_15},
    {"iso-8859-15", Iso8859_15},
    {"iso8859-15", Iso8859_15},
    {"iso885915", Iso8859_15},
    {"iso_8859-15", Iso8859_15},
    {"l9", Iso8859_15},
    {"iso-8859-16", Iso8859_16},
    {"cskoi8r", Koi8R},
    {"koi", Koi8R},
    {"koi8", Koi8R},
    {"koi8-r", Koi8R},
    {"koi8_r", Koi8R},
    {"koi8-ru", Koi8U},
    {"koi8-u", Koi8U},
    {"csmacintosh", Macintosh},
    {"mac", Macintosh},
    {"macintosh", Macintosh},
    {"x-mac-roman", Macintosh},
    {"dos-874", Windows874},
    {"iso-8859-11", Windows874},
    {"iso8859-11", Windows874},
    {"iso885911", Windows874},
    {"tis-620", Windows874},
    {"windows-874", Windows874},
    {"cp1250", Windows1250},
    {"windows-1250", Windows1250},
    {"x-cp1250", Windows1250},
    {"cp1251", Windows1251},
    {"windows-1251", Windows1251},
    {"x-cp1251", Windows1251},
    {"ansi_x3.4-1968", Windows1252},
    {"ascii", Windows1252},
    {"cp1252", Windows1252},
    {"cp819", Windows1252},
    {"csisolatin1", Windows1252},
    {"ibm819", Windows1252},
    {"iso-8859-1", Windows1252},
    {"iso-ir-100", Windows1252},
    {"iso8859-1", Windows1252},
    {"iso88591", Windows1252},
    {"iso_8859-1", Windows1252},
    {"iso_8859-1:1987", Windows1252},
    {"l1", Windows1252},
    {"latin1", Windows1252},
    {"us-ascii", Windows1252},
    {"windows-1252", Windows1252},
    {"x-cp1252", Windows1252},
    {"cp1253", Windows1253},
    {"windows-1253", Windows1253},
    {"x-cp1253", Windows1253},
    {"cp1254", Windows1254},
    {"csisolatin5", Windows1254},
    {"iso-8859-9", Windows1254},
    {"iso-ir-148", Windows1254},
    {"iso8859-9", Windows1254},
    {"iso88599", Windows1254},
    {"iso_8859-9", Windows1254},
    {"iso_8859-9:1989", Windows1254},
    {"l5", Windows1254},
    {"latin5", Windows1254},
    {"windows-1254", Windows1254},
    {"x-cp1254", Windows1254},
    {"cp1255", Windows1255},
    {"windows-1255", Windows1255},
    {"x-cp1255", Windows1255},
    {"cp1256", Windows1256},
    {"windows-1256", Windows1256},
    {"x-cp1256", Windows1256},
    {"cp1257", Windows1257},
    {"windows-1257", Windows1257},
    {"x-cp1257", Windows1257},
    {"cp1258", Windows1258},
    {"windows-1258", Windows1258},
    {"x-cp1258", Windows1258},
    {"x-mac-cyrillic", XMacCyrillic},
    {"x-mac-ukrainian", XMacCyrillic},
    {"chinese", Gbk},
    {"csgb2312", Gbk},
    {"csiso58gb231280", Gbk},
    {"gb2312", Gbk},
    {"gb_2312", Gbk},
    {"gb_2312-80", Gbk},
    {"gbk", Gbk},
    {"iso-ir-58", Gbk},
    {"x-gbk", Gbk},
    {"gb18030", Gb18030},
    {"big5", Big5},
    {"big5-hkscs", Big5},
    {"cn-big5", Big5},
    {"csbig5", Big5},
    {"x-x-big5", Big5},
    {"cseucpkdfmtjapanese", EucJp},
    {"euc-jp", EucJp},
    {"x-euc-jp", EucJp},
    {"csiso2022jp", Iso2022Jp},
    {"iso-2022-jp", Iso2022Jp},
    {"csshiftjis", ShiftJis},
    {"ms932", ShiftJis},
    {"ms_kanji", ShiftJis},
    {"shift-jis", ShiftJis},
    {"shift_jis", ShiftJis},
    {"sjis", ShiftJis},
    {"windows-31j", ShiftJis},
    {"x-sjis", ShiftJis},
    {"cseuckr", EucKr},
    {"csksc56011987", EucKr},
    {"euc-kr", EucKr},
    {"iso-ir-149", EucKr},
    {"korean", EucKr},
    {"ks_c_5601-1987", EucKr},
    {"ks_c_5601-1989", EucKr},
    {"ksc5601", EucKr},
    {"ksc_5601", EucKr},
    {"windows-949", EucKr},
    {"csiso2022kr", Replacement},
    {"hz-gb-2312", Replacement},
    {"iso-2022-cn", Replacement},
    {"iso-2022-cn-ext", Replacement},
    {"iso-2022-kr", Replacement},
    {"replacement", Replacement},
    {"unicodefffe", Utf16Be},
    {"utf-16be", Utf16Be},
    {"csunicode", Utf16Le},
    {"iso-10646-ucs-2", Utf16Le},
    {"ucs-2", Utf16Le},
    {"unicode", Utf16Le},
    {"unicodefeff", Utf16Le},
    {"utf-16", Utf16Le},
    {"utf-16le", Utf16Le},
    {"x-user-defined", XUserDefined},
};

// Indexed by the Encoding value, so the order must follow the enum; the static_assert below checks
// only the count.
constexpr std::string_view kNames[] = {
    "IBM866",       "ISO-8859-2",   "ISO-8859-3",     "ISO-8859-4",   "ISO-8859-5",
    "ISO-8859-6",   "ISO-8859-7",   "ISO-8859-8",     "ISO-8859-8-I", "ISO-8859-10",
    "ISO-8859-13",  "ISO-8859-14",  "ISO-8859-15",    "ISO-8859-16",  "KOI8-R",
    "KOI8-U",       "macintosh",    "windows-874",    "windows-1250", "windows-1251",
    "windows-1252", "windows-1253", "windows-1254",   "windows-1255", "windows-1256",
    "windows-1257", "windows-1258", "x-mac-cyrillic", "UTF-8",        "GBK",
    "gb18030",      "Big5",         "EUC-JP",         "ISO-2022-JP",  "Shift_JIS",
    "EUC-KR",       "replacement",  "UTF-16BE",       "UTF-16LE",     "x-user-defined",
};
static_assert(std::size(kNames) == static_cast<std::size_t>(XUserDefined) + 1);

// Unlike http_whitespace below, this set includes form feed, so that label trimming follows its
// own whitespace rule.
bool ascii_whitespace(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// Each pair of bytes is one code unit. A lead surrogate waits for the next unit. Example
// (little-endian) "3D D8 00 DE": lead 0xD83D and trail 0xDE00 give 0x10000 + (0x3D << 10) + 0x200
// = U+1F600.
std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size());
  char32_t lead = 0;  // a pending lead surrogate, or 0
  std::size_t i = 0;
  // Stops one byte short on odd input, leaving i at the dangling byte for the check after the
  // loop.
  for (; i + 1 < bytes.size(); i += 2) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
    const char32_t unit = big_endian ? (b0 << 8) | b1 : (b1 << 8) | b0;
    if (lead != 0) {
      const char32_t pending = std::exchange(lead, 0);
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((pending - 0xD800) << 10) + (unit - 0xDC00));
        continue;
      }
      // The unit that broke the pair is not consumed; it may itself be a new lead surrogate.
      append_utf8(out, kReplacementCharacter);  // and the unit is read afresh below
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      lead = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      append_utf8(out, kReplacementCharacter);
    } else {
      append_utf8(out, unit);
    }
  }
  // A dangling byte or lead surrogate at the end is one error, not two.
  if (lead != 0 || i < bytes.size()) append_utf8(out, kReplacementCharacter);
  return out;
}

// Bytes below 0x80 are ASCII. Each higher byte reads row entry b - 0x80, so every row must hold
// 128 code points.
std::string decode_single_byte(std::string_view bytes, const char16_t* table) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    append_utf8(out, b < 0x80 ? char32_t{b} : char32_t{table[b - 0x80]});
  }
  return out;
}

// Bytes 0x80 to 0xFF map in order onto U+F780 to U+F7FF: 0x80 becomes U+F780.
std::string decode_x_user_defined(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    append_utf8(out, b < 0x80 ? char32_t{b} : static_cast<char32_t>(0xF780 + b - 0x80));
  }
  return out;
}

bool http_whitespace(char c) {
  return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

bool http_token_char(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool http_token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!http_token_char(c)) return false;
  }
  return true;
}

// Accepts tab, printable ASCII and any byte from 0x80 up; an empty value passes.
bool quoted_string_token(std::string_view s) {
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (!(b == 0x09 || (b >= 0x20 && b <= 0x7E) || b >= 0x80)) return false;
  }
  return true;
}

// Advances `pos` to the first stop character, or to the end, and returns the span it passed. `pos`
// is left on the stop character, not past it.
std::string_view collect_until(std::string_view s, std::size_t& pos, std::string_view stops) {
  const std::size_t start = pos;
  while (pos < s.size() && stops.find(s[pos]) == std::string_view::npos) ++pos;
  return s.substr(start, pos - start);
}

std::string_view trim_trailing_http_whitespace(std::string_view s) {
  while (!s.empty() && http_whitespace(s.back())) s.remove_suffix(1);
  return s;
}

// "Collect an HTTP quoted string" with the value extracted; `pos` is at the opening quote.
std::string collect_quoted_value(std::string_view s, std::size_t& pos) {
  // A backslash takes the next character literally. A backslash as the last character is kept as
  // is, and a missing closing quote ends the value at the end of the text. Example: "a\"b" gives
  // a"b.
  std::string value;
  ++pos;
  while (true) {
    value += collect_until(s, pos, "\"\\");
    if (pos >= s.size()) break;
    const char quote_or_backslash = s[pos++];
    if (quote_or_backslash == '"') break;
    if (pos >= s.size()) {
      value.push_back('\\');
      break;
    }
    value.push_back(s[pos++]);
  }
  return value;
}

// The parameter loop of "parse a MIME type", keeping only the first valid "charset".
std::optional<std::string> charset_from_parameters(std::string_view s, std::size_t pos) {
  // `pos` is at a ';' or at the end. Example: text/html; charset="Shift_JIS"; charset=utf-8 gives
  // Shift_JIS, because later charsets are ignored.
  std::optional<std::string> charset;
  while (pos < s.size()) {
    ++pos;  // the ";"
    while (pos < s.size() && http_whitespace(s[pos])) ++pos;
    const std::string name = ascii_lowered(collect_until(s, pos, ";="));
    if (pos < s.size()) {
      // A name with no '=' before the next ';' is a parameter without a value; it is skipped.
      if (s[pos] == ';') continue;
      ++pos;  // the "="
    }
    if (pos >= s.size()) break;
    std::string value;
    if (s[pos] == '"') {
      value = collect_quoted_value(s, pos);
      // Anything after the closing quote, up to the next ';', is dropped.
      collect_until(s, pos, ";");
    } else {
      value = trim_trailing_http_whitespace(collect_until(s, pos, ";"));
      // An empty unquoted value drops the parameter, while an empty quoted one ("") is kept.
      if (value.empty()) continue;
    }
    if (name == "charset" && !charset && quoted_string_token(value)) charset = std::move(value);
  }
  return charset;
}

// Closes the converter when the handle leaves scope, on every return after a successful open.
struct IconvCloser {
  void operator()(void* cd) const noexcept { iconv_close(static_cast<iconv_t>(cd)); }
};
using IconvPtr = std::unique_ptr<void, IconvCloser>;

const char* iconv_name(Encoding encoding) {
  switch (encoding) {
    // GBK and gb18030 both go through the GB18030 converter; EUC-KR and Shift_JIS go through the
    // Windows code pages CP949 and CP932.
    case Gbk:
    case Gb18030:
      return "GB18030";
    case Big5:
      return "BIG5-HKSCS";
    case EucJp:
      return "EUC-JP";
    case Iso2022Jp:
      return "ISO-2022-JP";
    case ShiftJis:
      return "CP932";
    case EucKr:
      return "CP949";
    default:
      return nullptr;
  }
}

// The East Asian multi-byte encodings go through the C library's converters: a byte the
// converter rejects becomes U+FFFD and decoding goes on with the next byte.
std::string decode_with_iconv(std::string_view bytes, Encoding encoding) {
  // iconv_open reports failure as (iconv_t)-1, not null, hence the explicit compare.
  IconvPtr cd(iconv_open("UTF-8", iconv_name(encoding)));
  // The failed handle is released rather than passed to iconv_close by the deleter.
  if (cd.get() == reinterpret_cast<void*>(-1)) {
    (void)cd.release();
    return repair_utf8(bytes);  // the converter is missing on this system
  }
  std::string out;
  std::array<char, 4096> buffer;
  // iconv takes a non-const input pointer but only advances it.
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (true) {
    char* out_ptr = buffer.data();
    std::size_t out_left = buffer.size();
    // Once the input is used up, a call with null input flushes any shift state, such as
    // ISO-2022-JP's, into the buffer.
    const std::size_t done = iconv(static_cast<iconv_t>(cd.get()), in_left ? &in : nullptr,
                                   &in_left, &out_ptr, &out_left);
    const int error = done == static_cast<std::size_t>(-1) ? errno : 0;
    out.append(buffer.data(), buffer.size() - out_left);
    // The buffer filled up. What was converted is already appended, so converting simply resumes.
    if (error == E2BIG) continue;
    // Skips exactly one byte and converts again from the next one. Under GBK or gb18030, a
    // rejected byte 0x80 becomes U+20AC instead of U+FFFD.
    if (error == EILSEQ) {
      const bool euro =
          (encoding == Gbk || encoding == Gb18030) && static_cast<unsigned char>(*in) == 0x80;
      append_utf8(out, euro ? 0x20AC : kReplacementCharacter);
      ++in, --in_left;
      continue;
    }
    // An incomplete sequence at the end yields one U+FFFD for all its bytes. The loop then goes on
    // to flush.
    if (error == EINVAL) {  // truncated sequence at the end
      append_utf8(out, kReplacementCharacter);
      in_left = 0;
      continue;
    }
    // The loop ends only on a call that had no input and wrote nothing. A flush that did write
    // output loops once more.
    if (in_left == 0 && out_left == buffer.size()) break;  // flushed, nothing more
  }
  return out;
}

}  // namespace

// The caller must pass a valid enumerator; the value indexes kNames unchecked.
std::string_view encoding_name(Encoding encoding) {
  return kNames[static_cast<std::size_t>(encoding)];
}

// Example: " Latin1\n" trims to "latin1" and maps to Windows1252. The scan is linear and returns
// the first match. An unknown label gives nullopt.
std::optional<Encoding> encoding_for_label(std::string_view label) {
  while (!label.empty() && ascii_whitespace(label.front())) label.remove_prefix(1);
  while (!label.empty() && ascii_whitespace(label.back())) label.remove_suffix(1);
  const std::string lowered = ascii_lowered(label);
  for (const auto& entry : kLabels) {
    if (entry.label == lowered) return entry.encoding;
  }
  return std::nullopt;
}

// Any byte other than tab or printable ASCII makes the whole header yield no charset.
std::optional<std::string> charset_parameter(std::string_view content_type) {
  for (char c : content_type) {
    const auto b = static_cast<unsigned char>(c);
    if (b != 0x09 && (b < 0x20 || b > 0x7E)) return std::nullopt;
  }
  std::string_view s = content_type;
  while (!s.empty() && http_whitespace(s.front())) s.remove_prefix(1);
  s = trim_trailing_http_whitespace(s);
  std::size_t pos = 0;
  // The type must be a non-empty token followed by a '/'. "text" alone stops at the end and fails.
  if (!http_token(collect_until(s, pos, "/")) || pos >= s.size()) return std::nullopt;
  ++pos;
  // The subtype runs to the first ';' and must be a token once trailing whitespace is cut; "text/"
  // fails here.
  if (!http_token(trim_trailing_http_whitespace(collect_until(s, pos, ";")))) return std::nullopt;
  return charset_from_parameters(s, pos);
}

// Enumerators below kSingleByteEncodingCount each have a row of kSingleByteTables at the same
// index.
std::string decode_with(Encoding encoding, std::string_view bytes) {
  const int index = static_cast<int>(encoding);
  if (index < kSingleByteEncodingCount) return decode_single_byte(bytes, kSingleByteTables[index]);
  switch (encoding) {
    case Utf8:
      return repair_utf8(bytes);
    case Utf16Be:
      return decode_utf16(bytes, true);
    case Utf16Le:
      return decode_utf16(bytes, false);
    case XUserDefined:
      return decode_x_user_defined(bytes);
    case Replacement:
      // The replacement encoding turns a whole non-empty body into one U+FFFD, whatever its
      // length.
      return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
    default:
      return decode_with_iconv(bytes, encoding);
  }
}

namespace {

// The encoding a reply is decoded with, and the length of the byte-order mark that chose it.
std::pair<Encoding, std::size_t> reply_encoding(std::optional<std::string_view> content_type,
                                                std::string_view body) {
  // A byte-order mark wins over the header: FF FE with charset=latin1 still decodes as UTF-16LE,
  // skipping 2 bytes.
  if (body.starts_with("\xEF\xBB\xBF")) return {Utf8, 3};
  if (body.starts_with("\xFF\xFE")) return {Utf16Le, 2};
  if (body.starts_with("\xFE\xFF")) return {Utf16Be, 2};
  std::optional<std::string> label;
  if (content_type) label = charset_parameter(*content_type);
  // A missing, malformed or unknown charset falls back to UTF-8.
  return {encoding_for_label(label.value_or("utf-8")).value_or(Utf8), 0};
}

// Well-formed by the same rules as the decoder: no sequence of it would become U+FFFD.
bool well_formed_utf8(std::string_view bytes) {
  // Lead bytes C0, C1 and F5 to FF are never valid. Example: ED A0 80 fails, because after ED the
  // second byte must be at most 9F.
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  const auto at = [&bytes](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  while (i < n) {
    const unsigned char b = at(i);
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t needed = 0;
    unsigned char lower = 0x80, upper = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      needed = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      // After E0 the second byte must be at least A0; after ED it must be at most 9F.
      needed = 2, lower = b == 0xE0 ? 0xA0 : 0x80, upper = b == 0xED ? 0x9F : 0xBF;
    } else if (b >= 0xF0 && b <= 0xF4) {
      // After F0 the second byte must be at least 90; after F4 it must be at most 8F. This keeps
      // code points at or below U+10FFFF.
      needed = 3, lower = b == 0xF0 ? 0x90 : 0x80, upper = b == 0xF4 ? 0x8F : 0xBF;
    } else {
      return false;
    }
    // A sequence cut short by the end of the input fails here, before any byte past the end is
    // read.
    if (n - i - 1 < needed) return false;
    if (at(i + 1) < lower || at(i + 1) > upper) return false;
    for (std::size_t k = 2; k <= needed; ++k)
      if (at(i + k) < 0x80 || at(i + k) > 0xBF) return false;
    i += needed + 1;
  }
  return true;
}

}  // namespace

// Always builds a new string, since the body cannot be taken over.
std::string decode_reply_text(std::optional<std::string_view> content_type, std::string_view body) {
  const auto [encoding, mark] = reply_encoding(content_type, body);
  return decode_with(encoding, body.substr(mark));
}

std::string decode_reply_text(std::optional<std::string_view> content_type, std::string&& body) {
  const auto [encoding, mark] = reply_encoding(content_type, body);
  // Any other encoding, or UTF-8 that needs repair, is decoded into a new string.
  if (encoding != Utf8 || !well_formed_utf8(std::string_view(body).substr(mark)))
    return decode_with(encoding, std::string_view(body).substr(mark));
  // Valid UTF-8 is returned in the body's own buffer, losing only its byte-order mark, so the body
  // is not copied.
  body.erase(0, mark);
  return std::move(body);
}

}  // namespace kovanta
