#include "task_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include "event_hub.h"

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

TEST(EventHub, EmissionReachesOnlyListenersOfThatName) {
  EventHub hub;
  const auto a = hub.listen(1, "updater-status");
  const auto b = hub.listen(2, "updater-status");
  hub.listen(2, "ptt-state");
  auto listeners = hub.listeners("updater-status");
  ASSERT_EQ(listeners.size(), 2u);
  EXPECT_EQ(listeners[0].id, a);
  EXPECT_EQ(listeners[1].id, b);
  EXPECT_NE(a, b);
  EXPECT_TRUE(hub.listeners("updater-error").empty());
}

TEST(EventHub, UnlistenTakesOnlyThatPagesListener) {
  EventHub hub;
  const auto a = hub.listen(1, "x");
  EXPECT_FALSE(hub.unlisten(2, "x", a));  // another page cannot take it away
  EXPECT_FALSE(hub.unlisten(1, "y", a));
  EXPECT_TRUE(hub.unlisten(1, "x", a));
  EXPECT_TRUE(hub.listeners("x").empty());
}

TEST(EventHub, ForgetPageDropsAllItsListeners) {
  EventHub hub;
  hub.listen(1, "x");
  hub.listen(1, "y");
  const auto kept = hub.listen(2, "x");
  hub.forget_page(1);
  ASSERT_EQ(hub.listeners("x").size(), 1u);
  EXPECT_EQ(hub.listeners("x")[0].id, kept);
  EXPECT_TRUE(hub.listeners("y").empty());
}

}  // namespace
}  // namespace kovanta
