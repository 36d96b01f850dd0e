#pragma once
// The asynchronous task runtime: detached tasks on a bounded pool of worker threads. A task that
// blocks (a stalled request, a keyring prompt) does not hold up another: while every worker is
// busy a new one is started, up to the bound; past it a task waits for the next free worker.
// Idle workers are reused and end after a quiet spell.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace kovanta {

class TaskRuntime {
 public:
  // Starts a thread that runs `body` and is never joined; throws (std::system_error) when the
  // system cannot make one.
  using ThreadStarter = std::function<void(std::function<void()> body)>;

  // Every request of the service helper ends within its 15-second limit, so a worker is held up
  // that long at most; 64 is far above what the pages have in flight at once.
  static constexpr std::size_t kDefaultMaxWorkers = 64;

  explicit TaskRuntime(std::chrono::milliseconds idle_retire = std::chrono::seconds(30),
                       std::size_t max_workers = kDefaultMaxWorkers, ThreadStarter start = {});
  ~TaskRuntime();  // runs every queued task to its end and waits for every worker to end
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // Queues the task and returns at once; it runs exactly once. When the task needs a worker, no
  // worker exists and none can be started, it throws and the task is dropped: it never runs.
  // An exception a task lets out ends there and the worker goes on: a task reports through its
  // own means (a page's command answers its page from host/command_router.cpp's runner).
  void spawn(std::function<void()> task);

  // Workers alive now (busy or idle), and the idle ones; for tests and benchmarks.
  std::size_t worker_count() const;
  std::size_t idle_count() const;

 private:
  struct State;
  static void run(const std::shared_ptr<State>& state);

  // Shared with the workers: a worker's last steps (leaving the lock) may come after the
  // runtime is gone.
  std::shared_ptr<State> state_;
  ThreadStarter start_;
};

// The lanes of the program's tasks. Each is a runtime of its own, so however many tasks wait in
// one, a task of the other starts at once.
enum class TaskLane {
  page,  // what the pages start on their own, any number at once: their calls to the service
  user,  // what the user starts, one task per action, and the update check
};

// At most kPageWorkers + kUserWorkers threads in all.
class TaskLanes {
 public:
  // A page's task ends within the request helper's 15 seconds; the page lane keeps the bound.
  static constexpr std::size_t kPageWorkers = TaskRuntime::kDefaultMaxWorkers;
  // A handful of the user's actions are in flight at once; past 16 they wait in this lane alone.
  static constexpr std::size_t kUserWorkers = 16;

  explicit TaskLanes(std::chrono::milliseconds idle_retire = std::chrono::seconds(30));

  // As TaskRuntime::spawn, in the lane's runtime.
  void spawn(TaskLane lane, std::function<void()> task);
  const TaskRuntime& runtime(TaskLane lane) const;

 private:
  TaskRuntime page_;
  TaskRuntime user_;
};

}  // namespace kovanta
