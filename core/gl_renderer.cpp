#include "core/gl_renderer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace kovanta {

bool is_software_rasteriser(std::string_view gl_renderer) {
  std::string name(gl_renderer);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (name.find_first_not_of(" \t") == std::string::npos) return true;
  // "swr" only as a word: OpenSWR names itself "SWR (…)"; other names may hold the letters.
  if (name.rfind("swr ", 0) == 0 || name == "swr") return true;
  constexpr std::array<std::string_view, 5> kNames = {"llvmpipe", "softpipe", "software", "swrast",
                                                      "swiftshader"};
  return std::any_of(kNames.begin(), kNames.end(),
                     [&](std::string_view word) { return name.find(word) != std::string::npos; });
}

}  // namespace kovanta
