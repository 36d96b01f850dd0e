#include "shell/scene_graph.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <memory>
#include <string>

#include "core/gl_renderer.h"

namespace kovanta {
namespace {

// GL_RENDERER of the contexts the web views would draw with: the one they all share when it
// exists (the web engine makes it with the application object), else one made for the question.
// Empty when no context can be made current.
std::string gl_renderer_name() {
  QOpenGLContext* context = QOpenGLContext::globalShareContext();
  std::unique_ptr<QOpenGLContext> own;
  if (!context) {
    own = std::make_unique<QOpenGLContext>();
    if (!own->create()) return {};
    context = own.get();
  }
  QOffscreenSurface surface;
  surface.setFormat(context->format());
  surface.create();
  if (!surface.isValid() || !context->makeCurrent(&surface)) return {};
  const auto* name = reinterpret_cast<const char*>(context->functions()->glGetString(GL_RENDERER));
  std::string renderer = name ? name : "";
  context->doneCurrent();
  return renderer;
}

}  // namespace

bool choose_scene_graph_renderer() {
  if (!qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") ||
      !qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND"))
    return QQuickWindow::graphicsApi() == QSGRendererInterface::Software;
  if (!is_software_rasteriser(gl_renderer_name())) return false;
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  return true;
}

}  // namespace kovanta
