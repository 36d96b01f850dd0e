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

INSTANTIATE_TEST_SUITE_P(
    Names, GlRendererTest,
    testing::Values(RendererCase{"llvmpipe (LLVM 15.0.6, 256 bits)", true},
                    RendererCase{"LLVMPIPE (LLVM 11.0.1, 128 bits)", true},
                    RendererCase{"softpipe", true},
                    RendererCase{"Software Rasterizer", true},
                    RendererCase{"Mesa X11 swrast", true},
                    RendererCase{"SWR (LLVM 10.0.0, 256 bits)", true},
                    RendererCase{"Google SwiftShader", true},
                    RendererCase{"", true},
                    RendererCase{"  ", true},
                    RendererCase{"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
                    RendererCase{"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0)", false},
                    RendererCase{"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
                    RendererCase{"virgl (Intel(R) Iris(R) Xe Graphics)", false},
                    RendererCase{"Apple M1 (SWRAPPED)", false}));

}  // namespace
}  // namespace kovanta
