// pack-assets <front-end directory> <output .cpp>
// Writes the output through a temporary file, so a failed run leaves no half table behind.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tools/pack-assets/pack_assets.h"

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "pack-assets: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: pack-assets <directory> <output.cpp>");
  const std::filesystem::path output = argv[2];
  auto assets = kovanta::pack::pack_directory(argv[1]);
  if (!assets) return fail(assets.error());
  const std::string text = kovanta::pack::emit_cpp(*assets);
  const std::filesystem::path temporary = output.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) return fail("cannot write " + temporary.string());
  }
  std::error_code ec;
  std::filesystem::rename(temporary, output, ec);
  if (ec) return fail("cannot write " + output.string() + ": " + ec.message());
  return 0;
}
