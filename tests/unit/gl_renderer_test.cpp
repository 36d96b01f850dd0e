/*
 * Table-driven check of is_software_rasteriser: each row pairs a renderer name with whether it
 * should count as a software rasteriser, and the parameterised test runs the function on every
 * row.
 */
#include "core/gl_renderer.h"

#include <gtest/gtest.h>

#include <string>

namespace kovanta {
namespace {

struct RendererCase {
  const char* name;
  bool software;
};

class GlRendererTest : public testing::TestWithParam<RendererCase> {};

TEST_P(GlRendererTest, TellsSoftwareFromAGraphicsCard) {
  EXPECT_EQ(is_software_rasteriser(GetParam().name), GetParam().software) << GetParam().name;
}

// Empty and blank names count as software, and case does not matter. A card's name that merely
// contains such a word, like LLVM in a driver string or SWR inside another word, is not software.
constexpr RendererCase kRenderers[] = {
    {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
    {"LLVMPIPE (LLVM 11.0.1, 128 bits)", true},
    {"softpipe", true},
    {"Software Rasterizer", true},
    {"Mesa X11 swrast", true},
    {"SWR (LLVM 10.0.0, 256 bits)", true},
    {"Google SwiftShader", true},
    {"", true},
    {"  ", true},
    {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
    {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0)", false},
    {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
    {"virgl (Intel(R) Iris(R) Xe Graphics)", false},
    {"Apple M1 (SWRAPPED)", false},
};

INSTANTIATE_TEST_SUITE_P(Names, GlRendererTest, testing::ValuesIn(kRenderers));

}  // namespace
}  // namespace kovanta
