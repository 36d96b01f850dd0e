#pragma once
// The running shell: the application handle over Qt, its windows, the app scheme, the bridges
// of the pages and the event hub.

#include <QObject>
#include <QPointer>
#include <QWebEngineProfile>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "core/event_hub.h"
#include "core/task_runtime.h"
#include "host/app_context.h"
#include "shell/global_shortcut.h"
#include "shell/shell.h"

namespace kovanta {

class ShellWindow;
class PageBridge;

class QtShell final : public QObject, public AppHandle {
  Q_OBJECT

 public:
  // `host_commands`: the host's own commands, which join the shell's plugin commands in one table.
  QtShell(AppContext context, CommandTable host_commands,
          ShellBuilder::WindowEventHandler on_window_event);
  // The shell lives until the process ends: tasks may still be running when the loop stops.
  ~QtShell() override = default;
  // Closes the windows and the profile once the event loop has stopped.
  void shutdown();

  // Creates the windows of the context, in order, then runs the setup hook.
  Status start(const ShellBuilder::SetupHook& setup);

  // AppHandle
  std::shared_ptr<Window> get_window(std::string_view label) override;
  Status emit(std::string_view event, const nlohmann::json& payload) override;
  // Only the subscribers on the page of window `target` receive it; a window that is gone, or
  // has no subscriber, receives nothing, as with any emission.
  void emit_to(std::string_view target, std::string_view event, const nlohmann::json& payload);
  void exit(int code) override;
  [[noreturn]] void restart(std::vector<EnvironmentEntry> handover) override;
  void spawn(TaskLane lane, std::function<void()> task) override;
  Status register_shortcut(const Shortcut& shortcut) override;
  Status build_tray(TrayIcon icon) override;
  bool tray_host_available() override;

  // The global-shortcut facility, with the handler of every shortcut event.
  void enable_global_shortcuts(ShellBuilder::ShortcutHandler handler);

  const AppContext& context() const { return context_; }
  EventHub& events() { return events_; }

  // Called by a page's bridge for every call of the page: hands it to the host's router.
  void handle_call(PageBridge& bridge, const QString& document, std::int64_t call_id,
                   const QString& command, const QString& args_json);
  void window_event(ShellWindow& window, const WindowEvent& event);
  void register_bridge(PageBridge* bridge);
  void forget_bridge(std::uint64_t page_id);
  void forget_window(const std::string& label);
  // Main thread only: the live window with this label, or null.
  ShellWindow* find_window(const std::string& label) const;

 private:
  // Main thread only: the payload's text to each listener of `event`, or to those of one page.
  void deliver(const std::string& event, const QString& payload_json,
               std::optional<std::uint64_t> only_page = std::nullopt);

  AppContext context_;
  ShellBuilder::WindowEventHandler on_window_event_;
  CommandTable commands_;     // every command a page may name; fixed once built
  std::string program_path_;  // the program file as it was named at start-up
  QWebEngineProfile* profile_ = nullptr;
  std::map<std::string, QPointer<ShellWindow>> windows_;  // main thread only
  mutable std::mutex labels_mutex_;
  std::set<std::string> live_labels_;  // what other threads may see of windows_
  std::map<std::uint64_t, QPointer<PageBridge>> bridges_;
  EventHub events_;
  TaskLanes tasks_;
  std::unique_ptr<GlobalShortcuts> shortcuts_;  // main thread only
  bool tray_built_ = false;
};

// Runs `fn` on the main thread: at once when called there, else queued in order.
void on_main_thread(std::function<void()> fn);
bool is_main_thread();

}  // namespace kovanta
