/*
 * Writes code points as UTF-8 and decodes byte strings as UTF-8, replacing ill-formed input.
 * repair_utf8 is a byte-at-a-time state machine: a lead byte sets how many continuation bytes are
 * still needed and the allowed range for the next one, each continuation adds six bits to the code
 * point, and the finished code point is written back through append_utf8.
 */
#include "core/utf8.h"

namespace kovanta {

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string repair_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  char32_t cp = 0;
  int needed = 0, seen = 0;
  unsigned char lower = 0x80, upper = 0xBF;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (needed == 0) {
      if (b < 0x80) {
        out.push_back(static_cast<char>(b));
      } else if (b >= 0xC2 && b <= 0xDF) {
        // For example, E2 82 AC builds cp = 0x2, then 0x82, then 0x20AC.
        needed = 1, cp = b & 0x1F;
      } else if (b >= 0xE0 && b <= 0xEF) {
        // E0 must be followed by A0 or more, which rules out overlong forms; ED must be followed
        // by 9F or less, which rules out surrogates.
        lower = b == 0xE0 ? 0xA0 : 0x80, upper = b == 0xED ? 0x9F : 0xBF;
        needed = 2, cp = b & 0x0F;
      } else if (b >= 0xF0 && b <= 0xF4) {
        // F0 needs at least 90 to rule out overlong forms; F4 allows at most 8F, which keeps the
        // code point at or below U+10FFFF.
        lower = b == 0xF0 ? 0x90 : 0x80, upper = b == 0xF4 ? 0x8F : 0xBF;
        needed = 3, cp = b & 0x07;
      } else {
        append_utf8(out, kReplacementCharacter);
      }
      continue;
    }
    if (b < lower || b > upper) {
      cp = 0, needed = 0, seen = 0, lower = 0x80, upper = 0xBF;
      append_utf8(out, kReplacementCharacter);
      // After the loop's ++i, the rejected byte is read again as a possible lead byte, so C3 41
      // gives U+FFFD followed by "A".
      --i;  // the byte starts afresh
      continue;
    }
    // The narrowed range applies only to the first continuation byte.
    lower = 0x80, upper = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    if (++seen == needed) {
      append_utf8(out, cp);
      cp = 0, needed = 0, seen = 0;
    }
  }
  // A sequence cut off at the end of the input yields a single U+FFFD.
  if (needed != 0) append_utf8(out, kReplacementCharacter);
  return out;
}

}  // namespace kovanta
