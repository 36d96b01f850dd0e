#include "core/task_runtime.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace kovanta {

struct TaskRuntime::State {
  State(std::chrono::milliseconds retire, std::size_t max)
      : idle_retire(retire), max_workers(max == 0 ? 1 : max) {}

  const std::chrono::milliseconds idle_retire;
  const std::size_t max_workers;
  std::mutex mutex;
  std::condition_variable wake;   // a task was queued, or the runtime stops
  std::condition_variable ended;  // the last worker ended
  std::deque<std::function<void()>> queue;
  std::size_t workers = 0;  // alive, started or about to start
  std::size_t idle = 0;
  bool stopping = false;
};

TaskRuntime::TaskRuntime(std::chrono::milliseconds idle_retire, std::size_t max_workers,
                         ThreadStarter start)
    : state_(std::make_shared<State>(idle_retire, max_workers)), start_(std::move(start)) {
  if (!start_) start_ = [](std::function<void()> body) { std::thread(std::move(body)).detach(); };
}

TaskRuntime::~TaskRuntime() {
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  state_->wake.notify_all();
  // Workers drain the queue before they leave.
  state_->ended.wait(lock, [this] { return state_->workers == 0; });
}

void TaskRuntime::spawn(std::function<void()> task) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  s.queue.push_back(std::move(task));
  if (s.idle >= s.queue.size()) {
    s.wake.notify_one();
    return;
  }
  if (s.workers >= s.max_workers) return;  // it waits for the next free worker
  ++s.workers;
  try {
    // The new worker waits for the lock, so the task is still the last one queued below.
    start_([state = state_] { run(state); });
  } catch (...) {
    --s.workers;
    // A worker that exists will come to it; with none, the caller learns that it failed and the
    // task must never run.
    if (s.workers > 0) return;
    s.queue.pop_back();
    throw;
  }
}

std::size_t TaskRuntime::worker_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->workers;
}

std::size_t TaskRuntime::idle_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->idle;
}

TaskLanes::TaskLanes(std::chrono::milliseconds idle_retire)
    : page_(idle_retire, kPageWorkers), user_(idle_retire, kUserWorkers) {}

void TaskLanes::spawn(TaskLane lane, std::function<void()> task) {
  (lane == TaskLane::user ? user_ : page_).spawn(std::move(task));
}

const TaskRuntime& TaskLanes::runtime(TaskLane lane) const {
  return lane == TaskLane::user ? user_ : page_;
}

void TaskRuntime::run(const std::shared_ptr<State>& state) {
  State& s = *state;
  std::unique_lock lock(s.mutex);
  for (;;) {
    if (s.queue.empty()) {
      if (s.stopping) break;
      ++s.idle;
      const bool woke =
          s.wake.wait_for(lock, s.idle_retire, [&s] { return s.stopping || !s.queue.empty(); });
      --s.idle;
      if (!woke) break;  // retire after a quiet spell
      continue;
    }
    auto task = std::move(s.queue.front());
    s.queue.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
    }
    task = nullptr;  // release captures outside the lock
    lock.lock();
  }
  if (--s.workers == 0) s.ended.notify_all();
}

}  // namespace kovanta
