#pragma once
// Tells a software rasteriser from a graphics card by the renderer name an OpenGL driver gives
// (GL_RENDERER). On a software rasteriser the web engine composites its pages on the processor
// and hands over finished bitmaps; drawing those again through OpenGL only emulates a graphics
// card on the processor once more.

#include <string_view>

namespace kovanta {

// Mesa's llvmpipe, softpipe and classic swrast, OpenSWR, SwiftShader and any renderer that calls
// itself software; an empty name counts as no graphics card as well.
bool is_software_rasteriser(std::string_view gl_renderer);

}  // namespace kovanta
