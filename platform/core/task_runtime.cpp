#include "task_runtime.h"

namespace kovanta {

TaskRuntime::TaskRuntime(std::chrono::milliseconds idle_retire) : idle_retire_(idle_retire) {}

TaskRuntime::~TaskRuntime() {
  std::list<Worker> workers;
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
  }
  // Workers drain the queue before they leave; join them outside the lock.
  std::unique_lock lock(mutex_);
  while (!workers_.empty()) {
    auto it = workers_.begin();
    std::thread t = std::move(it->thread);
    workers_.erase(it);
    lock.unlock();
    if (t.joinable()) t.join();
    lock.lock();
  }
}

void TaskRuntime::spawn(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
  reap_finished_locked();
  if (idle_ >= queue_.size()) {
    wake_.notify_one();
    return;
  }
  auto it = workers_.emplace(workers_.end());
  it->thread = std::thread([this, it] { run(it); });
}

std::size_t TaskRuntime::worker_count() const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& w : workers_) n += w.finished ? 0 : 1;
  return n;
}

std::size_t TaskRuntime::idle_count() const {
  std::lock_guard lock(mutex_);
  return idle_;
}

void TaskRuntime::reap_finished_locked() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->finished) {
      it->thread.join();  // it has left run(): the join is immediate
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

void TaskRuntime::run(std::list<Worker>::iterator self) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      ++idle_;
      const bool woke = wake_.wait_for(lock, idle_retire_,
                                       [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (!woke) break;  // retire after a quiet spell
      continue;
    }
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
    }
    task = nullptr;  // release captures outside the lock
    lock.lock();
  }
  if (!stopping_) self->finished = true;
}

}  // namespace kovanta
