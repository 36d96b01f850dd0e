/*
 * Keeps, under one mutex, a map from event name to listeners in subscription order. Ids come from
 * a single counter that only grows, so an id is never handed out twice.
 */
#include "core/event_hub.h"

#include <algorithm>

namespace kovanta {

std::uint64_t EventHub::listen(std::uint64_t page, const std::string& event) {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = next_id_++;
  by_event_[event].push_back({page, id});
  return id;
}

bool EventHub::unlisten(std::uint64_t page, const std::string& event, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = by_event_.find(event);
  if (it == by_event_.end()) return false;
  auto& list = it->second;
  const auto old = list.size();
  // Both the page and the id must match, so one page cannot remove another page's listener.
  std::erase_if(list, [&](const Listener& l) { return l.page == page && l.id == id; });
  return list.size() != old;
}

void EventHub::forget_page(std::uint64_t page) {
  std::lock_guard lock(mutex_);
  for (auto& [name, list] : by_event_) {
    // Emptied lists stay in the map as empty entries.
    std::erase_if(list, [&](const Listener& l) { return l.page == page; });
  }
}

std::vector<Listener> EventHub::listeners(const std::string& event) const {
  std::lock_guard lock(mutex_);
  auto it = by_event_.find(event);
  // Returns a copy, so the caller can deliver after the lock is released.
  return it == by_event_.end() ? std::vector<Listener>{} : it->second;
}

}  // namespace kovanta
