/*
 * Checks the event hub's listener bookkeeping. Each listen call registers one page for one event
 * name and returns a distinct id, and listeners(name) returns them in registration order. unlisten
 * succeeds only when page, name and id all match, and forget_page drops every listener the page
 * registered.
 */
#include "core/event_hub.h"

#include <gtest/gtest.h>

namespace kovanta {
namespace {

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
  // The right page with the wrong name also fails, so the id alone does not pick out a listener.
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
