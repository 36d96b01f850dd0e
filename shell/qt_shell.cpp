/*
 * Implements the Qt-backed application handle. Construction builds a web profile that serves the
 * app scheme and injects the bridge script into each main frame. `start` creates the windows and
 * gives each page a web channel publishing its `PageBridge`. Page calls go to the command router,
 * and their answers are serialised and posted back to the main thread. Emitted events are sent
 * through the bridges to subscribed listeners. `windows_` and `bridges_` are touched on the main
 * thread, while `live_labels_` mirrors the window labels under a mutex so that other threads can
 * ask whether a window exists. `shutdown` removes windows before the profile.
 */
#include "shell/qt_shell.h"

#include <QApplication>
#include <QFile>
#include <QThread>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include <unistd.h>

#include "core/json_read.h"
#include "host/permission_catalogue.h"
#include "shell/app_scheme.h"
#include "shell/bridge_js.h"
#include "shell/global_shortcut.h"
#include "shell/page_bridge.h"
#include "shell/plugin_commands.h"
#include "shell/restart.h"
#include "shell/shell_window.h"
#include "shell/tray.h"

namespace kovanta {
namespace {

QString json_text(nlohmann::json value) {
  // A value that already carries ready-made text is passed through as UTF-8 without being
  // serialised again.
  if (const auto* passed = passed_text(value))
    return QString::fromUtf8(reinterpret_cast<const char*>(passed->data()),
                             static_cast<qsizetype>(passed->size()));
  const std::string text = write_json(value);
  value = nullptr;  // a large reply's tree goes before its UTF-16 copy is made
  return QString::fromStdString(text);
}

QWebEngineScript bridge_script() {
  QFile channel(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  QString client;
  // If the channel resource cannot be read, the placeholder is replaced with nothing.
  if (channel.open(QIODevice::ReadOnly)) client = QString::fromUtf8(channel.readAll());
  // The bridge checks the document's origin first and only then defines the channel's client.
  QString source = QString::fromUtf8(kBridgeScript);
  source.replace(QStringLiteral("/* @QWEBCHANNEL@ */"), client);
  QWebEngineScript script;
  script.setName(QStringLiteral("kovanta-bridge"));
  script.setSourceCode(source);
  // Injected at document creation into the main world, so the bridge exists before the page's own
  // scripts run. It is kept out of subframes.
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  return script;
}

// The bridge of the page a window shows; each page has exactly one.
PageBridge* bridge_of(ShellWindow& window) {
  QWebEnginePage* page = window.page();
  // The bridge is made a direct child of its page by its constructor, which is why a
  // direct-children search finds it.
  return page ? page->findChild<PageBridge*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

PageFeature page_feature(QWebEnginePage::Feature feature) {
  switch (feature) {
    case QWebEnginePage::MediaAudioCapture:
      return PageFeature::microphone;
    case QWebEnginePage::MediaVideoCapture:
      return PageFeature::camera;
    case QWebEnginePage::MediaAudioVideoCapture:
      return PageFeature::microphone_and_camera;
    case QWebEnginePage::DesktopVideoCapture:
    // Desktop capture with or without audio is treated as one screen feature. Any feature not
    // listed maps to `other`.
    case QWebEnginePage::DesktopAudioVideoCapture:
      return PageFeature::screen;
    default:
      return PageFeature::other;
  }
}

}  // namespace

bool is_main_thread() {
  // False while no application object exists.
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
                 ShellBuilder::WindowEventHandler on_window_event)
    : context_(std::move(context)),
      on_window_event_(std::move(on_window_event)),
      program_path_(program_start_path()) {
  commands_ =
      joined_command_table(std::move(host_commands), plugin_commands(*this), context_.permissions);
  profile_ = new QWebEngineProfile(QStringLiteral("kovanta"), this);
  // The scheme handler is parented to the shell, so it lives as long as the shell.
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
    // Definitions are created in context order. Those with `create` unset get no window and no
    // label.
    if (!def.create) continue;
    auto* window = new ShellWindow(*this, def, profile_);
    QWebEnginePage* page = window->page();
    // The channel is parented to the page, and the bridge parents itself to the page, so both go
    // when the page is destroyed.
    auto* channel = new QWebChannel(page);
    channel->registerObject(QStringLiteral("kovanta"), new PageBridge(*this, page, def.label));
    page->setWebChannel(channel, QWebEngineScript::MainWorld);
    QObject::connect(
        page, &QWebEnginePage::featurePermissionRequested, page,
        [page, label = def.label](const QUrl& origin, QWebEnginePage::Feature feature) {
          // Every feature request gets an explicit grant or denial, decided by window label,
          // feature and origin.
          const bool grant =
              page_feature_granted(label, page_feature(feature), origin.toString().toStdString());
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
      if (def.focus) window->request_activation();
    } else {
      // Forces the native window to exist without showing it.
      window->winId();  // the native window exists, unmapped
    }
  }
  // The setup hook runs only after every window exists, and its status becomes `start`'s result.
  if (setup) return setup(*this);
  return {};
}

std::shared_ptr<Window> QtShell::get_window(std::string_view label) {
  const std::string name(label);
  // On the main thread `windows_` is consulted directly; other threads see only `live_labels_`
  // under the lock. The handle carries a label, not a pointer.
  if (is_main_thread()) {
    if (!find_window(name)) return nullptr;
  } else {
    std::lock_guard lock(labels_mutex_);
    if (!live_labels_.contains(name)) return nullptr;
  }
  return std::make_shared<QtWindow>(*this, name);
}

Status QtShell::emit(std::string_view event, const nlohmann::json& payload) {
  // The payload is serialised on the calling thread and delivered on the main thread. The returned
  // status is always success.
  on_main_thread(
      [this, name = std::string(event), text = json_text(payload)] { deliver(name, text); });
  return {};
}

void QtShell::emit_to(std::string_view target, std::string_view event,
                      const nlohmann::json& payload) {
  on_main_thread(
      [this, label = std::string(target), name = std::string(event), text = json_text(payload)] {
        // The target is resolved when the queued task runs, so a window closed meanwhile receives
        // nothing.
        ShellWindow* window = find_window(label);
        if (PageBridge* bridge = window ? bridge_of(*window) : nullptr)
          deliver(name, text, bridge->page_id());
      });
}

void QtShell::deliver(const std::string& event, const QString& payload_json,
                      std::optional<std::uint64_t> only_page) {
  const QString name = QString::fromStdString(event);
  for (const Listener& l : events_.listeners(event)) {
    if (only_page && l.page != *only_page) continue;
    auto it = bridges_.find(l.page);
    // A listener whose bridge is unknown or already destroyed is skipped silently.
    if (it != bridges_.end() && it->second) it->second->send_event(name, l.id, payload_json);
  }
}

void QtShell::exit(int code) {
  on_main_thread([code] { QCoreApplication::exit(code); });
}

void QtShell::restart(std::vector<EnvironmentEntry> handover) {
  // From the main thread, behind every emission queued before, and once every page has taken
  // them in: the pages get what the caller emitted last (an update's "installed") before the
  // program is replaced.
  if (!is_main_thread()) {
    // This queued call runs behind earlier queued emissions, so they reach the pages first. The
    // endless pause keeps the `[[noreturn]]` promise while the main thread replaces the program.
    on_main_thread(
        [this, handover = std::move(handover)]() mutable { restart(std::move(handover)); });
    for (;;) ::pause();  // the caller waits for the new program, which ends this one
  }
  std::vector<QPointer<QWebEnginePage>> pages;
  for (const auto& [label, window] : windows_)
    if (window) pages.emplace_back(window->page());
  restart_program(program_path_, handover, pages);
}

void QtShell::spawn(TaskLane lane, std::function<void()> task) {
  tasks_.spawn(lane, std::move(task));
}

void QtShell::enable_global_shortcuts(ShellBuilder::ShortcutHandler handler) {
  shortcuts_ = std::make_unique<GlobalShortcuts>(
      [this, handler = std::move(handler)](const Shortcut& shortcut, ShortcutState state) {
        if (handler) handler(*this, shortcut, state);
      });
}

Status QtShell::register_shortcut(const Shortcut& shortcut) {
  // Without `enable_global_shortcuts`, registration falls back to `AppHandle`'s own behaviour.
  if (!shortcuts_) return AppHandle::register_shortcut(shortcut);
  return shortcuts_->grab(shortcut);
}

Status QtShell::build_tray(TrayIcon icon) {
  if (tray_built_) return std::unexpected(std::string("the tray icon is built already"));
  auto tray = Tray::build(*this, std::move(icon), this);
  if (!tray) return std::unexpected(tray.error());
  // The flag is set only after a successful build, so a failed build may be tried again.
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
  // Removing the bridge also drops its page's event subscriptions, so `deliver` stops reaching it.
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
  // The handle is named by label and lives only for the duration of the callback.
  QtWindow handle(*this, window.label());
  on_window_event_(*this, handle, event);
}

void QtShell::handle_call(PageBridge& bridge, const QString& document, std::int64_t call_id,
                          const QString& command, const QString& args_json) {
  // `respond` may run on any thread. It serialises the result there and then posts the answer to
  // the main thread. The `QPointer` drops the answer if the bridge was destroyed in between, and
  // an error's text goes out unquoted with `ok` false.
  auto respond = [page = QPointer<PageBridge>(&bridge), document, call_id](CommandResult result) {
    const bool ok = result.has_value();
    QString text = ok ? json_text(std::move(*result)) : QString::fromStdString(result.error());
    on_main_thread([page, document, call_id, ok, text] {
      if (page) page->answer(document, call_id, ok, text);
    });
  };
  route_command(*this, commands_, context_.permissions, command.toStdString(),
                args_json.toStdString(),
                Caller{bridge.window_label(), bridge.page_id(), bridge.from_app_origin()}, respond);
}

}  // namespace kovanta
