#include "shell/shell_window.h"

#include <QtGui/qguiapplication_platform.h>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QWebEnginePage>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

#include "shell/app_scheme.h"
#include "shell/qt_shell.h"

namespace kovanta {
namespace {

Qt::WindowFlags flags_for(const WindowDefinition& d) {
  Qt::WindowFlags f = Qt::Window;
  if (!d.decorations) f |= Qt::FramelessWindowHint;
  if (d.always_on_top) f |= Qt::WindowStaysOnTopHint;
  if (d.always_on_bottom) f |= Qt::WindowStaysOnBottomHint;
  if (d.skip_taskbar) f |= Qt::Tool;
  if (d.minimizable) f |= Qt::WindowMinimizeButtonHint;
  if (d.maximizable) f |= Qt::WindowMaximizeButtonHint;
  if (d.closable) f |= Qt::WindowCloseButtonHint;
  return f;
}

// Asks the X server: Qt's own button state lags behind it while events wait in the queue, and a
// quick click has often been released there already.
bool left_button_held(ShellWindow& w) {
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->connection()) return QGuiApplication::mouseButtons().testFlag(Qt::LeftButton);
  xcb_connection_t* c = x11->connection();
  const auto cookie = xcb_query_pointer(c, static_cast<xcb_window_t>(w.winId()));
  std::unique_ptr<xcb_query_pointer_reply_t, decltype(&std::free)> reply(
      xcb_query_pointer_reply(c, cookie, nullptr), &std::free);
  return reply && (reply->mask & XCB_BUTTON_MASK_1) != 0;
}

Status gone(const std::string& label) {
  return std::unexpected("window \"" + label + "\" no longer exists");
}

}  // namespace

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) {
  return is_app_url(url);
}

ShellWindow::ShellWindow(QtShell& shell, const WindowDefinition& d, QWebEngineProfile* profile)
    : QWebEngineView(profile, nullptr), shell_(shell), label_(d.label) {
  setPage(new AppPage(profile, this));
  setWindowFlags(flags_for(d));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QString::fromStdString(d.title));
  setAcceptDrops(d.drag_drop);
  setFocusPolicy(d.focusable ? Qt::StrongFocus : Qt::NoFocus);
  if (const IconPixels* icon = shell.context().default_window_icon) {
    QImage image(icon->data(), kIconSize, kIconSize, QImage::Format_RGBA8888);
    setWindowIcon(QIcon(QPixmap::fromImage(image.copy())));
  }
  if (d.min_size) setMinimumSize(d.min_size->width, d.min_size->height);
  if (d.max_size) setMaximumSize(d.max_size->width, d.max_size->height);
  if (!d.resizable) setFixedSize(d.size.width, d.size.height);
  resize(d.size.width, d.size.height);
  if (d.center) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect area = screen->availableGeometry();
      move(area.x() + (area.width() - d.size.width) / 2,
           area.y() + (area.height() - d.size.height) / 2);
    }
  }
}

void ShellWindow::request_activation() {
  QWindow* handle = windowHandle();
  if (!handle || handle->isExposed()) {
    activate_when_exposed_ = false;
    activateWindow();
    return;
  }
  // Watched until its next exposure only; installed again, a filter is not added twice.
  handle->installEventFilter(this);
  activate_when_exposed_ = true;
}

void ShellWindow::minimize() {
  activate_when_exposed_ = false;
  showMinimized();
}

void ShellWindow::hide_window() {
  activate_when_exposed_ = false;
  hide();
}

bool ShellWindow::eventFilter(QObject* watched, QEvent* event) {
  // The window's exposure is already updated when its expose event is delivered.
  QWindow* handle = windowHandle();
  if (event->type() == QEvent::Expose && watched == handle && handle->isExposed()) {
    handle->removeEventFilter(this);
    if (activate_when_exposed_ && isVisible() && !isMinimized()) activateWindow();
    activate_when_exposed_ = false;
  }
  return QWebEngineView::eventFilter(watched, event);
}

void ShellWindow::closeEvent(QCloseEvent* event) {
  bool prevent = false;
  shell_.window_event(*this, WindowEvent{WindowEventKind::CloseRequested, &prevent});
  if (prevent) {
    event->ignore();
    return;
  }
  shell_.forget_window(label_);
  event->accept();
}

Status QtWindow::run(std::function<Status(ShellWindow&)> op) {
  if (is_main_thread()) {
    ShellWindow* w = shell_.find_window(label_);
    if (!w) return gone(label_);
    return op(*w);
  }
  on_main_thread([&shell = shell_, label = label_, op = std::move(op)] {
    if (ShellWindow* w = shell.find_window(label)) (void)op(*w);
  });
  return {};
}

Status QtWindow::act(std::function<void(ShellWindow&)> op) {
  return run([op = std::move(op)](ShellWindow& w) -> Status {
    op(w);
    return {};
  });
}

Status QtWindow::show() {
  return act([](ShellWindow& w) { w.show(); });
}

Status QtWindow::hide() {
  return act([](ShellWindow& w) { w.hide_window(); });
}

Status QtWindow::close() {
  // Always left to the event loop, also from the main thread.
  if (is_main_thread() && !shell_.find_window(label_)) return gone(label_);
  QMetaObject::invokeMethod(
      qApp,
      [&shell = shell_, label = label_] {
        if (ShellWindow* w = shell.find_window(label)) w->close();
      },
      Qt::QueuedConnection);
  return {};
}

Status QtWindow::minimize() {
  return act([](ShellWindow& w) { w.minimize(); });
}

Status QtWindow::maximize() {
  return act([](ShellWindow& w) { w.showMaximized(); });
}

Status QtWindow::unmaximize() {
  return act([](ShellWindow& w) {
    if (w.isMaximized()) w.showNormal();
  });
}

Status QtWindow::unminimize() {
  return act([](ShellWindow& w) {
    if (w.isMinimized()) w.setWindowState(w.windowState() & ~Qt::WindowMinimized);
  });
}

Status QtWindow::set_focus() {
  return act([](ShellWindow& w) {
    w.raise();
    w.request_activation();
    w.setFocus(Qt::ActiveWindowFocusReason);
  });
}

std::expected<bool, std::string> QtWindow::is_maximized() {
  if (!is_main_thread())
    return std::unexpected(std::string("window state is read on the main thread only"));
  ShellWindow* w = shell_.find_window(label_);
  if (!w) return std::unexpected(gone(label_).error());
  return w->isMaximized();
}

Status QtWindow::start_dragging() {
  return run([](ShellWindow& w) -> Status {
    // A press already released is a click: a move started now would follow the pointer until
    // the next press, which the window manager then takes.
    if (!left_button_held(w)) return {};
    QWindow* handle = w.windowHandle();
    if (!handle || !handle->startSystemMove())
      return std::unexpected(std::string("the window system cannot move this window"));
    return {};
  });
}

}  // namespace kovanta
