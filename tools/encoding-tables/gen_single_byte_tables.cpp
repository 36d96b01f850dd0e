// Build-time generator of the single-byte decoding tables (bytes 0x80 to 0xFF) of the web's
// legacy encodings. The mappings come from the C library's converters on the build machine;
// the few places where the web's tables differ from those converters are corrected here.
// Writes one C++ source; 0xFFFD marks a byte without a mapping.

#include <iconv.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Fix {
  unsigned byte;
  char16_t code_point;
};

struct Source {
  const char* name;       // the web's name, for the comment
  const char* converter;  // the C library's converter
  bool c1_fill;           // unmapped 0x80-0x9F decode to the C1 control of the same value
  std::vector<Fix> fixes;
};

// Same order as the single-byte members of kovanta::Encoding.
std::vector<Source> sources() {
  return {
      {"IBM866", "IBM866", false, {}},
      {"ISO-8859-2", "ISO-8859-2", false, {}},
      {"ISO-8859-3", "ISO-8859-3", false, {}},
      {"ISO-8859-4", "ISO-8859-4", false, {}},
      {"ISO-8859-5", "ISO-8859-5", false, {}},
      {"ISO-8859-6", "ISO-8859-6", false, {}},
      {"ISO-8859-7", "ISO-8859-7", false, {}},
      {"ISO-8859-8", "ISO-8859-8", false, {}},
      {"ISO-8859-8-I", "ISO-8859-8", false, {}},
      {"ISO-8859-10", "ISO-8859-10", false, {}},
      {"ISO-8859-13", "ISO-8859-13", false, {}},
      {"ISO-8859-14", "ISO-8859-14", false, {}},
      {"ISO-8859-15", "ISO-8859-15", false, {}},
      {"ISO-8859-16", "ISO-8859-16", false, {}},
      {"KOI8-R", "KOI8-R", false, {}},
      // The web's KOI8-U also has the Belarusian short u in place of two box-drawing signs.
      {"KOI8-U", "KOI8-U", false, {{0xAE, 0x045E}, {0xBE, 0x040E}}},
      // The web follows the maker's current table: INCREMENT for 0xC6, and the logo in the
      // private use area at U+F8FF.
      {"macintosh", "MACINTOSH", false, {{0xC6, 0x2206}, {0xF0, 0xF8FF}}},
      {"windows-874", "CP874", true, {}},
      {"windows-1250", "CP1250", true, {}},
      {"windows-1251", "CP1251", true, {}},
      {"windows-1252", "CP1252", true, {}},
      {"windows-1253", "CP1253", true, {}},
      {"windows-1254", "CP1254", true, {}},
      {"windows-1255", "CP1255", true, {{0xCA, 0x05BA}}},
      {"windows-1256", "CP1256", true, {}},
      {"windows-1257", "CP1257", true, {}},
      {"windows-1258", "CP1258", true, {}},
      // The euro sign replaced the currency sign in the web's table.
      {"x-mac-cyrillic", "MAC-CYRILLIC", false, {{0xFF, 0x20AC}}},
  };
}

// Decodes one byte on its own; converters that hold back a base letter for a following
// combining mark give it up on the flush.
bool decode_byte(const char* converter, unsigned byte, char32_t& out) {
  iconv_t cd = iconv_open("UTF-32LE", converter);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  char in[1] = {static_cast<char>(byte)};
  unsigned char buffer[16] = {};
  char* in_ptr = in;
  std::size_t in_left = 1;
  char* out_ptr = reinterpret_cast<char*>(buffer);
  std::size_t out_left = sizeof buffer;
  const std::size_t done = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
  if (done != static_cast<std::size_t>(-1)) iconv(cd, nullptr, nullptr, &out_ptr, &out_left);
  iconv_close(cd);
  const std::size_t written = sizeof buffer - out_left;
  if (done == static_cast<std::size_t>(-1) || written != 4) {
    out = 0xFFFD;
    return true;
  }
  out = buffer[0] | (buffer[1] << 8) | (buffer[2] << 16) | (static_cast<char32_t>(buffer[3]) << 24);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.cpp\n", argv[0]);
    return 2;
  }
  std::string text =
      "// Generated at build time by gen_single_byte_tables; do not edit.\n"
      "namespace kovanta {\nextern const char16_t kSingleByteTables[][128];\n"
      "const char16_t kSingleByteTables[][128] = {\n";
  for (const auto& source : sources()) {
    std::array<char32_t, 128> table{};
    for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
      if (!decode_byte(source.converter, byte, table[byte - 0x80])) {
        std::fprintf(stderr, "converter %s is missing\n", source.converter);
        return 1;
      }
      if (source.c1_fill && byte < 0xA0 && table[byte - 0x80] == 0xFFFD) table[byte - 0x80] = byte;
    }
    for (const auto& fix : source.fixes) table[fix.byte - 0x80] = fix.code_point;
    text += "  // " + std::string(source.name) + "\n  {";
    for (unsigned i = 0; i < 128; ++i) {
      if (table[i] > 0xFFFF) {
        std::fprintf(stderr, "%s: byte %x maps outside the BMP\n", source.name, i + 0x80);
        return 1;
      }
      char cell[16];
      std::snprintf(cell, sizeof cell, "%s0x%04X", i % 8 == 0 ? "\n   " : " ",
                    static_cast<unsigned>(table[i]));
      text += cell;
      text += ',';
    }
    text += "},\n";
  }
  text += "};\n}  // namespace kovanta\n";
  std::FILE* file = std::fopen(argv[1], "w");
  if (file == nullptr) return 1;
  const bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && ok ? 0 : 1;
}
