#pragma once
// A window of the context: a frameless top-level web view, and the host's handle to it.

#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <string>

#include "host/app_context.h"
#include "host/shell_api.h"

namespace kovanta {

class QtShell;

// A window's page: it never leaves the app origin. A link, a script, DevTools or a file or link
// dropped on the window may ask for another document; the page stays as it is.
class AppPage final : public QWebEnginePage {
  Q_OBJECT

 public:
  AppPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) override;
};

class ShellWindow final : public QWebEngineView {
  Q_OBJECT

 public:
  ShellWindow(QtShell& shell, const WindowDefinition& definition, QWebEngineProfile* profile);
  const std::string& label() const { return label_; }

  // Asks to become the active window. A window that is not on the screen yet asks once it is,
  // unless it was minimised or hidden before then: left to Qt, the request would be carried out
  // on the mapping whatever came after it, and the window manager would bring back a window put
  // away meanwhile.
  void request_activation();
  void minimize();
  void hide_window();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QtShell& shell_;
  std::string label_;
  bool activate_when_exposed_ = false;
};

// The host's handle. Operations from another thread are queued to the main thread in order and
// report success at once; a window that is gone reports an error.
class QtWindow final : public Window {
 public:
  QtWindow(QtShell& shell, std::string label) : shell_(shell), label_(std::move(label)) {}
  std::string label() const override { return label_; }
  Status show() override;
  Status hide() override;
  Status close() override;
  Status minimize() override;
  Status maximize() override;
  Status unmaximize() override;
  Status unminimize() override;
  Status set_focus() override;
  std::expected<bool, std::string> is_maximized() override;
  Status start_dragging() override;

 private:
  Status run(std::function<Status(ShellWindow&)> op);
  // An operation that cannot fail once the window exists.
  Status act(std::function<void(ShellWindow&)> op);
  QtShell& shell_;
  std::string label_;
};

}  // namespace kovanta
