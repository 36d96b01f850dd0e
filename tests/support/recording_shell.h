/*
 * Fakes of the shell's window and application handle that record instead of acting, so host tests
 * can check which operations ran and in what order. RecordingApp owns one log and one mutex and
 * passes both to each window add_window creates, so window operations and the app's shortcut and
 * tray calls land in a single ordered log. Failures are scripted through public fields such as
 * fail_with, shortcut_error and tray_error. Spawned tasks run on real threads that wait_for_tasks
 * joins.
 */
#pragma once
// Recording fakes of the shell's application handle and windows, for host tests.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/shell_api.h"

namespace kovanta::testing {

// Every operation is appended to a log shared by all windows of one app, as "label:op".
class RecordingWindow final : public Window {
 public:
  // The log and mutex come from the owning RecordingApp; shared ownership keeps them alive for a
  // window a test still holds after remove_window.
  RecordingWindow(std::string label, std::shared_ptr<std::vector<std::string>> log,
                  std::shared_ptr<std::mutex> mutex)
      : label_(std::move(label)), log_(std::move(log)), mutex_(std::move(mutex)) {}

  std::string label() const override { return label_; }
  Status show() override { return record("show"); }
  Status hide() override { return record("hide"); }
  Status close() override { return record("close"); }
  Status minimize() override { return record("minimize"); }
  // The flag changes before record runs, so it flips even when fail_with makes the call report
  // failure.
  Status maximize() override {
    maximized = true;
    return record("maximize");
  }
  Status unmaximize() override {
    maximized = false;
    return record("unmaximize");
  }
  Status unminimize() override { return record("unminimize"); }
  Status set_focus() override { return record("focus"); }
  // The question is logged before it can fail; is_maximized_error, not fail_with, decides the
  // answer, and record's Status is discarded.
  std::expected<bool, std::string> is_maximized() override {
    (void)record("is_maximized");
    if (is_maximized_error) return std::unexpected(*is_maximized_error);
    return maximized;
  }
  Status start_dragging() override { return record("start_dragging"); }

  bool maximized = false;
  std::optional<std::string> fail_with;           // every operation fails with this text
  std::optional<std::string> is_maximized_error;  // the question fails

 private:
  // Appends under the shared lock and only then checks fail_with, so a failing step still shows in
  // the order.
  Status record(const char* op) {
    std::lock_guard lock(*mutex_);
    log_->push_back(label_ + ":" + op);
    if (fail_with) return std::unexpected(*fail_with);
    return {};
  }
  std::string label_;
  std::shared_ptr<std::vector<std::string>> log_;
  std::shared_ptr<std::mutex> mutex_;
};

struct EmittedEvent {
  std::string name;
  nlohmann::json payload;
};

class RecordingApp final : public AppHandle {
 public:
  std::shared_ptr<RecordingWindow> add_window(const std::string& label) {
    auto w = std::make_shared<RecordingWindow>(label, log_, mutex_);
    windows_[label] = w;
    return w;
  }
  void remove_window(const std::string& label) { windows_.erase(label); }

  // An unknown label gives nullptr, which is what NoMainWindowIsQuiet relies on.
  std::shared_ptr<Window> get_window(std::string_view label) override {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second;
  }
  Status emit(std::string_view event, const nlohmann::json& payload) override {
    std::lock_guard lock(*mutex_);
    events_.push_back({std::string(event), payload});
    return {};
  }
  void exit(int code) override { exit_code = code; }
  // Throws Restarted carrying the handover so a test can catch it and inspect it; nothing returns
  // from this call.
  [[noreturn]] void restart(std::vector<EnvironmentEntry> handover) override {
    throw Restarted{std::move(handover)};
  }
  // Tasks run at once on a thread of their own, joined by wait_for_tasks(); their lanes are kept.
  void spawn(TaskLane lane, std::function<void()> task) override {
    std::lock_guard lock(*mutex_);
    lanes_.push_back(lane);
    // Building a std::thread from the task starts it at once; lanes_ keeps the same order as the
    // tasks.
    tasks_.emplace_back(std::move(task));
  }
  std::vector<TaskLane> spawned_lanes() const {
    std::lock_guard lock(*mutex_);
    return lanes_;
  }
  void wait_for_tasks() {
    // Loops because a task may spawn more tasks. Each pass swaps the pending threads out under the
    // lock and joins them outside it, so a task spawning meanwhile cannot deadlock. It returns
    // only when a pass finds none.
    for (;;) {
      std::vector<std::thread> batch;
      {
        std::lock_guard lock(*mutex_);
        batch.swap(tasks_);
      }
      if (batch.empty()) return;
      for (auto& t : batch) t.join();
    }
  }

  // Logged even when it fails; only a successful registration is kept in shortcuts, and build_tray
  // follows the same rule for tray.
  Status register_shortcut(const Shortcut& shortcut) override {
    std::lock_guard lock(*mutex_);
    log_->push_back("register_shortcut");
    if (shortcut_error) return std::unexpected(*shortcut_error);
    shortcuts.push_back(shortcut);
    return {};
  }
  Status build_tray(TrayIcon icon) override {
    std::lock_guard lock(*mutex_);
    log_->push_back("build_tray");
    if (tray_error) return std::unexpected(*tray_error);
    tray = std::move(icon);
    return {};
  }
  bool tray_host_available() override { return tray_host; }

  // Returns a copy taken under the lock, so the result stays consistent while task threads are
  // still appending.
  std::vector<std::string> window_log() const {
    std::lock_guard lock(*mutex_);
    return *log_;
  }
  std::vector<EmittedEvent> events() const {
    std::lock_guard lock(*mutex_);
    return events_;
  }

  struct Restarted {
    std::vector<EnvironmentEntry> handover;
  };
  std::optional<int> exit_code;
  std::vector<Shortcut> shortcuts;            // registered
  std::optional<std::string> shortcut_error;  // registration fails with this text
  std::optional<TrayIcon> tray;               // built
  std::optional<std::string> tray_error;      // building the tray fails with this text
  // What tray_host_available answers; true unless a test sets it.
  bool tray_host = true;

 private:
  std::shared_ptr<std::vector<std::string>> log_ = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::mutex> mutex_ = std::make_shared<std::mutex>();
  std::map<std::string, std::shared_ptr<RecordingWindow>> windows_;
  std::vector<EmittedEvent> events_;
  std::vector<std::thread> tasks_;
  std::vector<TaskLane> lanes_;
};

}  // namespace kovanta::testing
