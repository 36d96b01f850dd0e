#pragma once
// Event subscriptions of the pages. A page subscribes to an event name and gets a listener id;
// an emission goes to every listener of that name, on whichever page it lives. The hub only
// keeps the book: delivering to a page is the shell's job.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kovanta {

struct Listener {
  std::uint64_t page = 0;  // the shell's id of the subscribing page
  std::uint64_t id = 0;    // the listener id handed to the page
};

class EventHub {
 public:
  // Returns the new listener's id, unique for the hub's life.
  std::uint64_t listen(std::uint64_t page, const std::string& event);
  // Removes one listener of that page; false when it had none by that id.
  bool unlisten(std::uint64_t page, const std::string& event, std::uint64_t id);
  // Drops every listener of a page (it navigated away or closed).
  void forget_page(std::uint64_t page);
  // Listeners of an event name, in subscription order.
  std::vector<Listener> listeners(const std::string& event) const;

 private:
  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::map<std::string, std::vector<Listener>> by_event_;
};

}  // namespace kovanta
