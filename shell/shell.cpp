#include "shell/shell.h"

#include <QApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTimer>

#include <xcb/xcb.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "shell/app_scheme.h"
#include "shell/qt_shell.h"
#include "shell/scene_graph.h"

namespace kovanta {

struct ShellBuilder::State {
  CommandTable host_commands;
  SetupHook setup;
  WindowEventHandler on_window_event;
  std::optional<ShortcutHandler> on_shortcut;  // set: the global-shortcut facility is wanted
};

namespace {

// Whether Qt's warnings reach the standard error stream; set once, before Qt starts.
bool qt_warnings_shown = false;

// Qt's own switches that make its n-th warning or critical message fatal: Qt aborts right after
// the handler has returned from such a message, so the handler has to count the same way.
int fatal_count(const char* variable) {
  const QByteArray value = qgetenv(variable);
  if (value.isEmpty()) return 0;
  bool number = false;
  const int count = value.toInt(&number);
  return number ? count : 1;
}

bool is_fatal(QtMsgType type) {
  static std::atomic<int> criticals = fatal_count("QT_FATAL_CRITICALS");
  static std::atomic<int> warnings = fatal_count("QT_FATAL_WARNINGS");
  if (type == QtFatalMsg) return true;
  if (type == QtCriticalMsg && criticals.load() > 0 && criticals.fetch_sub(1) == 1) return true;
  if ((type == QtWarningMsg || type == QtCriticalMsg) && warnings.load() > 0 &&
      warnings.fetch_sub(1) == 1)
    return true;
  return false;
}

// A fatal message of Qt's ends the program like a failed start-up. Warnings and critical
// messages are shown by the development build for diagnosis and dropped by the release program;
// debug and information messages by both.
void on_qt_message(QtMsgType type, const QMessageLogContext& where, const QString& text) noexcept {
  const bool fatal = is_fatal(type);
  try {
    if (fatal) {
      std::fprintf(stderr, "%s\n", build_failure_text(text.toStdString()).c_str());
    } else if (qt_warnings_shown && (type == QtWarningMsg || type == QtCriticalMsg)) {
      std::fprintf(stderr, "%s\n", qFormatLogMessage(type, where, text).toLocal8Bit().constData());
    }
  } catch (...) {
  }
  if (fatal) {
    std::fflush(stderr);
    std::_Exit(101);
  }
}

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

}  // namespace

ShellBuilder::ShellBuilder() : state_(std::make_unique<State>()) {}
ShellBuilder::~ShellBuilder() = default;
ShellBuilder::ShellBuilder(ShellBuilder&&) noexcept = default;

ShellBuilder& ShellBuilder::host_commands(CommandTable table) {
  state_->host_commands = std::move(table);
  return *this;
}

ShellBuilder& ShellBuilder::global_shortcut(ShortcutHandler handler) {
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

std::expected<int, ShellFailure> ShellBuilder::run(AppContext context) && {
  auto fail = [](std::string text) {
    return std::unexpected(ShellFailure{ShellFailure::Kind::Build, std::move(text)});
  };
  // Global key grabs need X11: the xcb platform, also under XWayland.
  qputenv("QT_QPA_PLATFORM", "xcb");
  if (auto problem = display_problem()) return fail(*problem);
  qt_warnings_shown = context.development;
  qInstallMessageHandler(on_qt_message);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  register_app_scheme();

  // Qt removes the options it knows from its list, so it gets one of its own: a session
  // manager's -session, or -reverse and -style, mean nothing to this program.
  static char qt_name[] = "kovanta";
  static char* qt_argv[] = {qt_name, nullptr};
  static int qt_argc = 1;
  static QApplication app(qt_argc, qt_argv);       // lives until the process ends, like the shell
  QApplication::setQuitOnLastWindowClosed(false);  // the program lives on in the tray
  QApplication::setApplicationName(QString::fromStdString(context.identity.product_name));
  QApplication::setApplicationVersion(QString::fromStdString(context.identity.version));
  QApplication::setDesktopFileName(QString::fromStdString(context.identity.identifier));
  if (auto problem = web_engine_problem()) return fail(*problem);
  // Before the profile and its first view.
  choose_scene_graph_renderer();

  // Never destroyed: tasks on the runtime may outlive the event loop.
  auto* shell = new QtShell(std::move(context), std::move(state_->host_commands),
                            std::move(state_->on_window_event));
  if (state_->on_shortcut) shell->enable_global_shortcuts(std::move(*state_->on_shortcut));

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
