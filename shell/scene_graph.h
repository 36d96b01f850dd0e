#pragma once
// The renderer Qt Quick draws the web views with, chosen once before the first of them exists.

namespace kovanta {

// With OpenGL on a software rasteriser, or with no OpenGL at all, the web engine composites its
// pages on the processor already; the views then take Qt Quick's software renderer, which puts
// those frames on the screen as they are instead of emulating a graphics card for them on the
// main thread (the web engine's own UI thread, which serves every page request and bridge
// call). A renderer named in the environment (QT_QUICK_BACKEND, QSG_RHI_BACKEND) is left to Qt.
// Needs the application object; tells whether the software renderer was chosen.
bool choose_scene_graph_renderer();

}  // namespace kovanta
