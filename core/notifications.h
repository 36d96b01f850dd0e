#pragma once
// Desktop notifications through the freedesktop Notifications service
// (org.freedesktop.Notifications on the session bus). Calls block on the bus for at most a few
// seconds, so the shell makes them from a task, never from the main thread.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kovanta {

struct DesktopNotification {
  std::string title;
  std::string body;
};

struct ActiveNotification {
  std::uint32_t id = 0;  // the server's id
  std::string title;
  std::string body;
};

class NotificationCenter {
 public:
  // `app_name` goes with every notification. An empty `bus_address` means the session bus.
  // Nothing connects until the first call; a lost connection is made again on the next one.
  explicit NotificationCenter(std::string app_name, std::string bus_address = {});
  ~NotificationCenter();
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // True when a notification server runs on the bus or the bus can start one.
  bool server_available();
  // "granted" when a server is available, else "denied": there is no other consent to ask for.
  std::string permission_state();

  // Shows a notification and returns the server's id for it.
  std::expected<std::uint32_t, std::string> notify(const DesktopNotification& notification);
  // Withdraws a notification this centre showed.
  std::expected<void, std::string> close(std::uint32_t id);
  // The notifications shown from here that neither side has closed yet, oldest first.
  std::vector<ActiveNotification> active();

  struct Bus;  // the connection and its subscription, private to the source

 private:
  std::expected<Bus*, std::string> bus();
  void drain_signals();

  std::mutex mutex_;
  std::string app_name_;
  std::string bus_address_;
  std::unique_ptr<Bus> bus_;
  std::vector<ActiveNotification> active_;
};

}  // namespace kovanta
