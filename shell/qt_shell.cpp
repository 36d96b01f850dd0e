#include "shell/qt_shell.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include <linux/close_range.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "core/json_read.h"
#include "host/window_helpers.h"
#include "shell/app_scheme.h"
#include "shell/bridge_js.h"
#include "shell/global_shortcut.h"
#include "shell/page_bridge.h"
#include "shell/plugin_commands.h"
#include "shell/shell_window.h"
#include "shell/tray.h"

namespace kovanta {
namespace {

constexpr int kRestartGraceMs = 300;

QString json_text(nlohmann::json value) {
  // Invalid UTF-8 in a string must not stop the answer: replace it.
  const std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  value = nullptr;  // a large reply's tree goes before its UTF-16 copy is made
  return QString::fromStdString(text);
}

QWebEngineScript bridge_script() {
  QFile channel(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  QString client;
  if (channel.open(QIODevice::ReadOnly)) client = QString::fromUtf8(channel.readAll());
  // The bridge checks the document's origin first and only then defines the channel's client.
  QString source = QString::fromUtf8(kBridgeScript);
  source.replace(QStringLiteral("/* @QWEBCHANNEL@ */"), client);
  QWebEngineScript script;
  script.setName(QStringLiteral("kovanta-bridge"));
  script.setSourceCode(source);
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  return script;
}

}  // namespace

bool is_main_thread() {
  return qApp && QThread::currentThread() == qApp->thread();
}

void on_main_thread(std::function<void()> fn) {
  if (is_main_thread()) {
    fn();
    return;
  }
  if (QCoreApplication* app = QCoreApplication::instance())
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

QtShell::QtShell(AppContext context, CommandTable host_commands,
                 ShellBuilder::WindowEventHandler on_window_event,
                 std::shared_ptr<SessionState> session)
    : context_(std::move(context)),
      commands_(std::move(host_commands)),
      on_window_event_(std::move(on_window_event)),
      session_(std::move(session)) {
  // Every plugin command of the catalogue is known; the ones this shell carries out have a
  // handler. A plugin name the catalogue lacks is no command at all.
  CommandTable plugins = plugin_commands(*this);
  for (const auto& [name, permissions] : context_.permissions.associated) {
    auto found = plugins.find(name);
    commands_.emplace(name, found == plugins.end() ? CommandEntry{} : std::move(found->second));
  }
  std::error_code error;
  program_path_ = std::filesystem::read_symlink("/proc/self/exe", error).string();
  if (error) program_path_ = "/proc/self/exe";
  profile_ = new QWebEngineProfile(QStringLiteral("kovanta"), this);
  profile_->installUrlSchemeHandler(kAppScheme,
                                    new AppSchemeHandler(context_.assets, context_.policy, this));
  profile_->scripts()->insert(bridge_script());
}

void QtShell::shutdown() {
  // Pages go before their profile.
  for (auto& [label, window] : windows_) delete window.data();
  windows_.clear();
  {
    std::lock_guard lock(labels_mutex_);
    live_labels_.clear();
  }
  delete profile_;
  profile_ = nullptr;
}

ShellWindow* QtShell::find_window(const std::string& label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.data();
}

Status QtShell::start(const ShellBuilder::SetupHook& setup) {
  for (const WindowDefinition& def : context_.windows) {
    if (!def.create) continue;
    auto* window = new ShellWindow(*this, def, profile_);
    QWebEnginePage* page = window->page();
    auto* channel = new QWebChannel(page);
    channel->registerObject(QStringLiteral("kovanta"), new PageBridge(*this, page, def.label));
    page->setWebChannel(channel, QWebEngineScript::MainWorld);
    // The microphone is for the voice rooms of the main page alone; a frame of another origin
    // (its own origin arrives here), the updater page, a camera or a screen get nothing.
    const bool voice_page = def.label == kMainWindow;
    QObject::connect(page, &QWebEnginePage::featurePermissionRequested, page,
                     [page, voice_page](const QUrl& origin, QWebEnginePage::Feature feature) {
                       const bool grant = voice_page &&
                                          feature == QWebEnginePage::MediaAudioCapture &&
                                          is_app_url(origin);
                       page->setFeaturePermission(origin, feature,
                                                  grant ? QWebEnginePage::PermissionGrantedByUser
                                                        : QWebEnginePage::PermissionDeniedByUser);
                     });
    windows_[def.label] = window;
    {
      std::lock_guard lock(labels_mutex_);
      live_labels_.insert(def.label);
    }
    window->setUrl(QUrl(QStringLiteral("kovanta://app/") + QString::fromStdString(def.page)));
    if (def.visible) {
      window->show();
      if (def.focus) window->activateWindow();
    } else {
      window->winId();  // the native window exists, unmapped
    }
  }
  if (setup) return setup(*this);
  return {};
}

std::shared_ptr<Window> QtShell::get_window(std::string_view label) {
  const std::string name(label);
  if (is_main_thread()) {
    if (!find_window(name)) return nullptr;
  } else {
    std::lock_guard lock(labels_mutex_);
    if (!live_labels_.contains(name)) return nullptr;
  }
  return std::make_shared<QtWindow>(*this, name);
}

Status QtShell::emit(std::string_view event, const nlohmann::json& payload) {
  on_main_thread(
      [this, name = std::string(event), text = json_text(payload)] { deliver(name, text); });
  return {};
}

void QtShell::deliver(const std::string& event, const QString& payload_json) {
  const QString name = QString::fromStdString(event);
  for (const Listener& l : events_.listeners(event)) {
    auto it = bridges_.find(l.page);
    if (it != bridges_.end() && it->second) it->second->send_event(name, l.id, payload_json);
  }
}

void QtShell::exit(int code) {
  on_main_thread([code] { QCoreApplication::exit(code); });
}

void QtShell::restart() {
  // From the main thread, behind every emission queued before: the pages get what the caller
  // emitted last (an update's "installed") before the program is replaced.
  if (!is_main_thread()) {
    on_main_thread([this] { restart(); });
    for (;;) ::pause();  // the caller waits for the new program, which ends this one
  }
  // The last messages to the pages leave through the web engine's own queues; give them a moment.
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < kRestartGraceMs)
    QCoreApplication::processEvents(QEventLoop::AllEvents, kRestartGraceMs);
  // The program reads no arguments, so the new run gets none either.
  std::vector<char*> args{program_path_.data(), nullptr};
  // Nothing of the old run may leak into the new one: its X connection (and with it any key
  // grab), its listening sockets, its files.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  // By name, not through /proc/self/exe: that names the file this run was started from, which an
  // update has just replaced.
  ::execv(program_path_.c_str(), args.data());
  // The installed program cannot be started (not a program, no longer there): this run was
  // already handed over to it, so it ends like a start-up that failed, and says why.
  const std::string reason = std::strerror(errno);
  std::fprintf(
      stderr, "%s\n",
      build_failure_text("cannot start the installed update " + program_path_ + ": " + reason)
          .c_str());
  std::fflush(stderr);
  ::_exit(101);
}

void QtShell::spawn(std::function<void()> task) {
  tasks_.spawn(std::move(task));
}

void QtShell::enable_global_shortcuts(ShellBuilder::ShortcutHandler handler) {
  shortcuts_ = std::make_unique<GlobalShortcuts>(
      [this, handler = std::move(handler)](const Shortcut& shortcut, ShortcutState state) {
        if (handler) handler(*this, shortcut, state);
      });
}

Status QtShell::register_shortcut(const Shortcut& shortcut) {
  if (!shortcuts_) return AppHandle::register_shortcut(shortcut);
  return shortcuts_->grab(shortcut);
}

Status QtShell::build_tray(TrayIcon icon) {
  if (tray_built_) return std::unexpected(std::string("the tray icon is built already"));
  auto tray = Tray::build(*this, std::move(icon), this);
  if (!tray) return std::unexpected(tray.error());
  tray_built_ = true;
  return {};
}

bool QtShell::tray_host_available() {
  return QSystemTrayIcon::isSystemTrayAvailable();
}

void QtShell::register_bridge(PageBridge* bridge) {
  bridges_[bridge->page_id()] = bridge;
}

void QtShell::forget_bridge(std::uint64_t page_id) {
  bridges_.erase(page_id);
  events_.forget_page(page_id);
}

void QtShell::forget_window(const std::string& label) {
  windows_.erase(label);
  std::lock_guard lock(labels_mutex_);
  live_labels_.erase(label);
}

void QtShell::window_event(ShellWindow& window, const WindowEvent& event) {
  if (!on_window_event_) return;
  QtWindow handle(*this, window.label());
  on_window_event_(*this, handle, event);
}

void QtShell::handle_call(PageBridge& bridge, const QString& document, std::int64_t call_id,
                          const QString& command, const QString& args_json) {
  auto answered = std::make_shared<std::atomic_bool>(false);
  auto respond = [page = QPointer<PageBridge>(&bridge), document, call_id,
                  answered](CommandResult result) {
    if (answered->exchange(true)) return;
    const bool ok = result.has_value();
    QString text = ok ? json_text(std::move(*result)) : QString::fromStdString(result.error());
    on_main_thread([page, document, call_id, ok, text] {
      if (page) page->answer(document, call_id, ok, text);
    });
  };

  const std::string name = command.toStdString();
  // Called from Qt: nothing may escape, and a call that failed in any way is still answered.
  try {
    route_call(bridge, name, args_json, respond);
  } catch (const std::exception& e) {
    respond(std::unexpected("command " + name + " failed: " + e.what()));
  } catch (...) {
    respond(std::unexpected("command " + name + " failed"));
  }
}

void QtShell::route_call(PageBridge& bridge, const std::string& name, const QString& args_json,
                         const std::function<void(CommandResult)>& respond) {
  route_command(*this, commands_, context_.permissions, name, args_json.toStdString(),
                Caller{bridge.window_label(), bridge.page_id(), bridge.from_app_origin()}, respond);
}

}  // namespace kovanta
