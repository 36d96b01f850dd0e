#pragma once
// The asynchronous task runtime: detached tasks on a pool of worker threads. A task that blocks
// (a stalled request, a keyring prompt) never holds up another: when every worker is busy, a
// new one is started; idle workers are reused and retire after a quiet spell.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace kovanta {

class TaskRuntime {
 public:
  explicit TaskRuntime(std::chrono::milliseconds idle_retire = std::chrono::seconds(30));
  ~TaskRuntime();  // runs every queued task to its end, then joins the workers
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // Queues the task and returns at once. Exceptions a task lets out are swallowed: a task
  // reports through its own responder, never by throwing.
  void spawn(std::function<void()> task);

  // Workers alive now (busy or idle), and the idle ones; for tests and benchmarks.
  std::size_t worker_count() const;
  std::size_t idle_count() const;

 private:
  struct Worker {
    std::thread thread;
    bool finished = false;
  };
  void run(std::list<Worker>::iterator self);
  void reap_finished_locked();

  const std::chrono::milliseconds idle_retire_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::list<Worker> workers_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace kovanta
