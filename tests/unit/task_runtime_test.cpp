#include "core/task_runtime.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace kovanta {
namespace {

// A task that blocks must not hold up the ones spawned after it.
TEST(TaskRuntime, BlockedTaskDoesNotHoldUpOthers) {
  TaskRuntime runtime;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> done{0};
  runtime.spawn([released] { released.wait(); });
  std::promise<void> all;
  for (int i = 0; i < 8; ++i)
    runtime.spawn([&] {
      if (++done == 8) all.set_value();
    });
  all.get_future().wait();  // would hang if the blocked task held the only worker
  EXPECT_EQ(done, 8);
  release.set_value();
}

TEST(TaskRuntime, IdleWorkersAreReused) {
  TaskRuntime runtime;
  for (int i = 0; i < 20; ++i) {
    std::promise<void> p;
    runtime.spawn([&] { p.set_value(); });
    p.get_future().wait();
    // Once the worker is back to idle, the next task must go to it.
    while (runtime.idle_count() != runtime.worker_count()) std::this_thread::yield();
  }
  EXPECT_EQ(runtime.worker_count(), 1u);
}

TEST(TaskRuntime, ThrowingTaskDoesNotStopTheRuntime) {
  TaskRuntime runtime;
  runtime.spawn([] { throw std::runtime_error("boom"); });
  std::promise<void> p;
  runtime.spawn([&] { p.set_value(); });
  p.get_future().wait();
}

TEST(TaskRuntime, DestructorRunsQueuedTasks) {
  std::atomic<int> ran{0};
  {
    TaskRuntime runtime;
    for (int i = 0; i < 50; ++i) runtime.spawn([&] { ++ran; });
  }
  EXPECT_EQ(ran, 50);
}

TEST(TaskRuntime, IdleWorkersRetire) {
  TaskRuntime runtime(std::chrono::milliseconds(20));
  std::promise<void> p;
  runtime.spawn([&] { p.set_value(); });
  p.get_future().wait();
  for (int i = 0; i < 200 && runtime.worker_count() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(runtime.worker_count(), 0u);
}

// A gate that tasks wait at until the test opens it, counting how many wait at once.
class Gate {
 public:
  void pass() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    most_ = std::max(most_, waiting_);
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    --waiting_;
    ++passed_;
    changed_.notify_all();
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void wait_for_waiting(int n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiting_ >= n; });
  }
  void wait_for_passed(int n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return passed_ >= n; });
  }
  int most() {
    std::lock_guard lock(mutex_);
    return most_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0, most_ = 0, passed_ = 0;
  bool open_ = false;
};

TEST(TaskRuntime, WorkersAreBoundedAndTheRestWaitTheirTurn) {
  Gate gate;
  {
    TaskRuntime runtime(std::chrono::seconds(30), 4);
    for (int i = 0; i < 40; ++i) runtime.spawn([&] { gate.pass(); });
    gate.wait_for_waiting(4);
    EXPECT_EQ(runtime.worker_count(), 4u);
    gate.open();
    gate.wait_for_passed(40);
    EXPECT_LE(runtime.worker_count(), 4u);
  }
  EXPECT_EQ(gate.most(), 4);
}

// However many tasks wait in one lane, a task of the other starts at once; each lane keeps
// its own bound.
TEST(TaskLanes, AFullLaneHoldsUpNoTaskOfTheOther) {
  const struct {
    TaskLane full, other;
    std::size_t bound;
  } rows[] = {{TaskLane::page, TaskLane::user, TaskLanes::kPageWorkers},
              {TaskLane::user, TaskLane::page, TaskLanes::kUserWorkers}};
  for (const auto& row : rows) {
    Gate gate;
    {
      TaskLanes lanes;
      const int bound = static_cast<int>(row.bound);
      for (int i = 0; i < bound + 10; ++i) lanes.spawn(row.full, [&] { gate.pass(); });
      gate.wait_for_waiting(bound);
      std::promise<void> ran;
      lanes.spawn(row.other, [&] { ran.set_value(); });
      ran.get_future().wait();  // would hang if the task waited for a worker of the full lane
      EXPECT_EQ(lanes.runtime(row.full).worker_count(), row.bound);
      gate.open();
      gate.wait_for_passed(bound + 10);
    }
    EXPECT_EQ(gate.most(), static_cast<int>(row.bound));
  }
}

std::system_error no_thread() {
  return std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

TEST(TaskRuntime, ATaskWithoutAWorkerFailsAndNeverRuns) {
  std::atomic<int> attempts{0};
  const auto fails_once = [&](std::function<void()> body) {
    if (attempts++ == 0) throw no_thread();
    std::thread(std::move(body)).detach();
  };
  std::atomic<bool> failed_ran{false}, later_ran{false};
  {
    TaskRuntime runtime(std::chrono::seconds(30), 8, fails_once);
    EXPECT_THROW(runtime.spawn([&] { failed_ran = true; }), std::system_error);
    EXPECT_EQ(runtime.worker_count(), 0u);
    // The caller was told that it failed: the next worker must not come to it.
    std::promise<void> done;
    runtime.spawn([&] {
      later_ran = true;
      done.set_value();
    });
    done.get_future().wait();
  }
  EXPECT_TRUE(later_ran);
  EXPECT_FALSE(failed_ran);
}

TEST(TaskRuntime, WhenNoMoreThreadsCanBeMadeATaskWaitsForABusyWorker) {
  std::atomic<int> started{0};
  const auto first_only = [&](std::function<void()> body) {
    if (started++ > 0) throw no_thread();
    std::thread(std::move(body)).detach();
  };
  Gate gate;
  std::atomic<bool> second{false};
  {
    TaskRuntime runtime(std::chrono::seconds(30), 8, first_only);
    runtime.spawn([&] { gate.pass(); });
    gate.wait_for_waiting(1);
    EXPECT_NO_THROW(runtime.spawn([&] { second = true; }));
    EXPECT_FALSE(second);
    gate.open();
  }
  EXPECT_TRUE(second);
  EXPECT_EQ(started, 2);
}

// Thread stacks the process holds: mappings of the default stack size. A thread's stack stays
// until the thread has ended and is joined or was detached.
std::size_t thread_stacks() {
  pthread_attr_t attr;
  std::size_t size = 0;
  if (pthread_getattr_default_np(&attr) != 0) return 0;
  pthread_attr_getstacksize(&attr, &size);
  pthread_attr_destroy(&attr);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  std::size_t count = 0;
  while (std::getline(maps, line)) {
    unsigned long from = 0, to = 0;
    char perms[8] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %7s", &from, &to, perms) == 3 && to - from == size &&
        std::string(perms) == "rw-p")
      ++count;
  }
  return count;
}

TEST(TaskRuntime, RetiredWorkersGiveBackTheirThreads) {
  TaskRuntime runtime(std::chrono::milliseconds(20));
  const std::size_t before = thread_stacks();
  Gate gate;
  constexpr int kBurst = 48;
  for (int i = 0; i < kBurst; ++i) runtime.spawn([&] { gate.pass(); });
  gate.wait_for_waiting(kBurst);
  EXPECT_GE(thread_stacks(), std::size_t{kBurst});  // cached ones are taken first
  gate.open();
  gate.wait_for_passed(kBurst);
  // The C library keeps a few stacks for its next threads (40 MiB), and lets go of the rest
  // when a thread of its own comes or goes.
  const std::size_t allowed = before + 8;
  const auto settled = [&] {
    if (runtime.worker_count() > 0) return false;
    std::thread([] {}).join();
    return thread_stacks() <= allowed;
  };
  for (int i = 0; i < 500 && !settled(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(runtime.worker_count(), 0u);
  EXPECT_LE(thread_stacks(), allowed) << "before: " << before;
}

}  // namespace
}  // namespace kovanta
