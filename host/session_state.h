#pragma once
// The process-wide session: one lock around the token in memory and the failed mark.

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace kovanta {

inline constexpr const char* kSessionMemoryError = "Oturum belleğine erişilemedi.";

class SessionState {
 public:
  // Runs `fn(std::optional<std::string>& token)` under the lock. Rejects with the memory error
  // when the mark is set. An exception that leaves `fn` sets the mark (the lock is released on
  // the way out) and the call rejects with the memory error as well.
  template <typename Fn>
  auto locked(Fn&& fn)
      -> std::expected<decltype(fn(std::declval<std::optional<std::string>&>())), std::string>;

 private:
  std::mutex mutex_;
  std::optional<std::string> token_;
  bool failed_ = false;
};

template <typename Fn>
auto SessionState::locked(Fn&& fn)
    -> std::expected<decltype(fn(std::declval<std::optional<std::string>&>())), std::string> {
  using R = decltype(fn(std::declval<std::optional<std::string>&>()));
  std::lock_guard lock(mutex_);
  if (failed_) return std::unexpected(std::string(kSessionMemoryError));
  try {
    if constexpr (std::is_void_v<R>) {
      fn(token_);
      return {};
    } else {
      return fn(token_);
    }
  } catch (...) {
    failed_ = true;
    return std::unexpected(std::string(kSessionMemoryError));
  }
}

}  // namespace kovanta
