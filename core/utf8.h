#pragma once
// UTF-8 writing and the web platform's reading of bytes as UTF-8, shared by the reply decoder
// and the asset store.

#include <string>
#include <string_view>

namespace kovanta {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Appends the code point's UTF-8 form.
void append_utf8(std::string& out, char32_t cp);

// The UTF-8 decoder of the Encoding Standard: the bytes as they are where valid, each maximal
// ill-formed subsequence replaced by one U+FFFD. A byte-order mark is kept.
std::string repair_utf8(std::string_view bytes);

}  // namespace kovanta
