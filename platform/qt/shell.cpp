#include "shell.h"

#include <QApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTimer>

#include <xcb/xcb.h>

#include <optional>

#include "app_scheme.h"
#include "qt_shell.h"

namespace kovanta {

struct ShellBuilder::State {
  std::shared_ptr<SessionState> session;
  Dispatcher dispatcher;
  std::vector<std::string> facilities;
  SetupHook setup;
  WindowEventHandler on_window_event;
  ShortcutHandler on_shortcut;
};

namespace {

// The host writes no log; Qt's own diagnostics are dropped too.
void silent(QtMsgType, const QMessageLogContext&, const QString&) {}

std::optional<std::string> display_problem() {
  int screen = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen);
  const int error = xcb_connection_has_error(c);
  xcb_disconnect(c);
  if (error) return "cannot open the X display (xcb error " + std::to_string(error) + ")";
  return std::nullopt;
}

// The web view runtime's helper process: where Qt WebEngine will look for it.
std::optional<std::string> web_engine_problem() {
  QString helper = qEnvironmentVariable("QTWEBENGINEPROCESS_PATH");
  if (helper.isEmpty())
    helper = QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) +
             QStringLiteral("/QtWebEngineProcess");
  if (!QFileInfo(helper).isExecutable())
    return "the web view runtime is missing: " + helper.toStdString() + " not found";
  return std::nullopt;
}

bool known_facility(const std::string& name) {
  return name == "notification" || name == "updater" || name == "global-shortcut";
}

}  // namespace

ShellBuilder::ShellBuilder() : state_(std::make_unique<State>()) {}
ShellBuilder::~ShellBuilder() = default;
ShellBuilder::ShellBuilder(ShellBuilder&&) noexcept = default;

ShellBuilder& ShellBuilder::manage(std::shared_ptr<SessionState> session) {
  state_->session = std::move(session);
  return *this;
}

ShellBuilder& ShellBuilder::invoke_handler(Dispatcher dispatcher) {
  state_->dispatcher = std::move(dispatcher);
  return *this;
}

ShellBuilder& ShellBuilder::facility(std::string name) {
  state_->facilities.push_back(std::move(name));
  return *this;
}

ShellBuilder& ShellBuilder::global_shortcut(ShortcutHandler handler) {
  state_->facilities.push_back("global-shortcut");
  state_->on_shortcut = std::move(handler);
  return *this;
}

ShellBuilder& ShellBuilder::setup(SetupHook hook) {
  state_->setup = std::move(hook);
  return *this;
}

ShellBuilder& ShellBuilder::on_window_event(WindowEventHandler handler) {
  state_->on_window_event = std::move(handler);
  return *this;
}

std::expected<int, ShellFailure> ShellBuilder::run(AppContext context, int argc, char** argv) && {
  auto fail = [](std::string text) {
    return std::unexpected(ShellFailure{ShellFailure::Kind::Build, std::move(text)});
  };
  for (const auto& name : state_->facilities)
    if (!known_facility(name)) return fail("unknown facility \"" + name + "\"");

  // Global key grabs need X11: the xcb platform, also under XWayland.
  qputenv("QT_QPA_PLATFORM", "xcb");
  if (auto problem = display_problem()) return fail(*problem);
  qInstallMessageHandler(silent);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  register_app_scheme();

  static int qt_argc = argc;
  static QApplication app(qt_argc, argv);  // lives until the process ends, like the shell
  QApplication::setQuitOnLastWindowClosed(false);  // the program lives on in the tray
  QApplication::setApplicationName(QString::fromStdString(context.identity.product_name));
  QApplication::setApplicationVersion(QString::fromStdString(context.identity.version));
  QApplication::setDesktopFileName(QString::fromStdString(context.identity.identifier));
  if (auto problem = web_engine_problem()) return fail(*problem);

  std::vector<std::string> args(argv, argv + argc);
  // Never destroyed: tasks on the runtime may outlive the event loop.
  auto* shell = new QtShell(std::move(context), std::move(state_->dispatcher),
                            std::move(state_->on_window_event), state_->session, std::move(args));
  for (const auto& name : state_->facilities)
    if (name == "global-shortcut") shell->enable_global_shortcuts(std::move(state_->on_shortcut));

  std::optional<ShellFailure> failure;
  QTimer::singleShot(0, shell, [&] {
    Status started = Status{};
    try {
      started = shell->start(state_->setup);
    } catch (const std::exception& e) {
      started = std::unexpected(std::string(e.what()));
    }
    if (!started) {
      failure = ShellFailure{ShellFailure::Kind::Setup, started.error()};
      QCoreApplication::exit(101);
    }
  });
  const int code = QApplication::exec();
  shell->shutdown();
  if (failure) return std::unexpected(*failure);
  return code;
}

}  // namespace kovanta
