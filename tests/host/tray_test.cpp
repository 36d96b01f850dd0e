// The tray's menu and its handlers against the recording shell.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "host/tray.h"
#include "tests/support/recording_shell.h"

namespace kovanta {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::RecordingApp;

// Opening brings up the main window in a fixed order: show, unminimize, focus. The update flow
// passed as nullptr is not called for this id.
TEST(TrayMenuEvent, OpenShowsTheMainWindow) {
  RecordingApp app;
  app.add_window("main");
  on_tray_menu_event(app, {"open"}, nullptr);
  EXPECT_THAT(app.window_log(), ElementsAre("main:show", "main:unminimize", "main:focus"));
}

TEST(TrayMenuEvent, UpdateStartsAManualTaskEachTime) {
  RecordingApp app;
  // Atomic because the flow runs inside tasks that the app spawns, not on the test's own thread.
  std::atomic<int> manual_runs = 0;
  // Only calls flagged manual are counted, so a run without the flag would leave the count below
  // 2.
  const UpdateFlow flow = [&](AppHandle&, bool manual) {
    if (manual) ++manual_runs;
  };
  on_tray_menu_event(app, {"update"}, flow);
  on_tray_menu_event(app, {"update"}, flow);
  // Waits until both spawned tasks have finished before reading the count. Two clicks must give
  // two runs, not one.
  app.wait_for_tasks();
  EXPECT_EQ(manual_runs, 2);
  EXPECT_THAT(app.window_log(), IsEmpty());
}

TEST(TrayMenuEvent, QuitExitsWithZero) {
  RecordingApp app;
  app.add_window("main");
  // Quitting asks the app to exit with code 0 and touches no window.
  on_tray_menu_event(app, {"quit"}, nullptr);
  EXPECT_EQ(app.exit_code, 0);
  EXPECT_THAT(app.window_log(), IsEmpty());
}

TEST(TrayMenuEvent, UnknownIdsDoNothing) {
  RecordingApp app;
  app.add_window("main");
  // Ids must match exactly: an empty id, a different case, a trailing space or a different word
  // all fall through with no effect.
  for (const char* id : {"", "Open", "quit ", "exit"}) on_tray_menu_event(app, {id}, nullptr);
  // Lets any task a handler might have spawned finish, so its effects would show in the checks
  // below.
  app.wait_for_tasks();
  EXPECT_FALSE(app.exit_code);
  EXPECT_THAT(app.window_log(), IsEmpty());
}

// One row of the table: the test-name suffix, the icon event to deliver, and whether the main
// window should come up.
struct IconRow {
  std::string name;
  TrayIconEvent event;
  bool shows;
};

class TrayIconEventTest : public ::testing::TestWithParam<IconRow> {};

TEST_P(TrayIconEventTest, OnlyALeftReleaseShowsTheMainWindow) {
  RecordingApp app;
  app.add_window("main");
  on_tray_icon_event(app, GetParam().event);
  if (GetParam().shows)
    EXPECT_THAT(app.window_log(), ElementsAre("main:show", "main:unminimize", "main:focus"));
  else
    EXPECT_THAT(app.window_log(), IsEmpty());
}

using K = TrayIconEvent::Kind;
using B = TrayIconEvent::Button;
using S = TrayIconEvent::ButtonState;

// Only a left-button release on a plain click shows the window. A press, other buttons, a double
// click, and pointer enter, move or leave do nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, TrayIconEventTest,
    ::testing::Values(IconRow{"left_up", {K::Click, B::Left, S::Up}, true},
                      IconRow{"left_down", {K::Click, B::Left, S::Down}, false},
                      IconRow{"right_up", {K::Click, B::Right, S::Up}, false},
                      IconRow{"middle_up", {K::Click, B::Middle, S::Up}, false},
                      IconRow{"double_click", {K::DoubleClick, B::Left, S::Up}, false},
                      IconRow{"enter", {K::Enter, B::Left, S::Up}, false},
                      IconRow{"move", {K::Move, B::Left, S::Up}, false},
                      IconRow{"leave", {K::Leave, B::Left, S::Up}, false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kovanta
