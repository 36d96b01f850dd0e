/*
 * Checks the window helpers against a RecordingApp by reading back its shared "label:op" log.
 * show_main_window must show, unminimise and focus the window labelled main, even when steps fail,
 * and do nothing without one. continue_to_main_window shows main, then closes the updater and
 * ignores the close's error. on_window_event prevents a close request only for the window labelled
 * exactly main, hiding it with a tray host or minimising it without. put_away_window hides other
 * windows whatever the tray.
 */
#include "host/window_helpers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/recording_shell.h"

namespace kovanta {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::RecordingApp;

TEST(ShowMainWindow, ShowsUnminimisesAndFocusesInThatOrder) {
  RecordingApp app;
  app.add_window("main");
  show_main_window(app);
  EXPECT_THAT(app.window_log(), ElementsAre("main:show", "main:unminimize", "main:focus"));
}

// fail_with makes every operation fail with "denied", so an unchanged log shows that a failure
// does not stop the later steps.
TEST(ShowMainWindow, EveryStepRunsWhenTheOneBeforeFails) {
  RecordingApp app;
  app.add_window("main")->fail_with = "denied";
  show_main_window(app);
  EXPECT_THAT(app.window_log(), ElementsAre("main:show", "main:unminimize", "main:focus"));
}

TEST(ShowMainWindow, NoMainWindowIsQuiet) {
  RecordingApp app;
  app.add_window("updater");
  show_main_window(app);
  EXPECT_THAT(app.window_log(), IsEmpty());
}

// The first call logs updater:close after main's three steps; with the updater removed, the second
// call adds only main's steps.
TEST(ContinueToMainWindow, SecondCallAfterTheUpdaterIsGoneOnlyShowsMain) {
  RecordingApp app;
  app.add_window("main");
  app.add_window("updater")->fail_with = std::nullopt;
  continue_to_main_window(app);
  app.remove_window("updater");  // the event loop carried out the close
  continue_to_main_window(app);
  EXPECT_THAT(app.window_log(),
              ElementsAre("main:show", "main:unminimize", "main:focus", "updater:close",
                          "main:show", "main:unminimize", "main:focus"));
}

TEST(ContinueToMainWindow, CloseErrorIsDropped) {
  RecordingApp app;
  app.add_window("main");
  app.add_window("updater")->fail_with = "gone";
  continue_to_main_window(app);
  // Even with close failing with "gone", the call completes and close is the last logged
  // operation.
  EXPECT_EQ(app.window_log().back(), "updater:close");
}

// name becomes the test's suffix, label picks the window, and tray_host sets
// RecordingApp::tray_host; prevented and ops are the expected flag and log.
struct EventRow {
  std::string name;
  std::string label;
  WindowEventKind kind;
  bool tray_host;
  bool prevented;
  std::vector<std::string> ops;
};

class WindowEventTest : public ::testing::TestWithParam<EventRow> {};

TEST_P(WindowEventTest, OnlyMainsCloseRequestIsTurnedIntoPuttingItAway) {
  const EventRow& row = GetParam();
  RecordingApp app;
  app.tray_host = row.tray_host;
  auto window = app.add_window(row.label);
  // on_window_event reports its decision through this pointer; starting false means only a flag it
  // sets passes rows that expect true.
  bool prevent = false;
  on_window_event(app, *window, WindowEvent{row.kind, &prevent});
  EXPECT_EQ(prevent, row.prevented);
  EXPECT_EQ(app.window_log(), row.ops);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WindowEventTest,
    ::testing::Values(
        EventRow{"main_close", "main", WindowEventKind::CloseRequested, true, true, {"main:hide"}},
        // Without a tray nothing could bring a hidden window back.
        EventRow{"main_close_without_tray",
                 "main",
                 WindowEventKind::CloseRequested,
                 false,
                 true,
                 {"main:minimize"}},
        EventRow{"updater_close", "updater", WindowEventKind::CloseRequested, true, false, {}},
        EventRow{"updater_close_without_tray",
                 "updater",
                 WindowEventKind::CloseRequested,
                 false,
                 false,
                 {}},
        EventRow{"main2_close", "main2", WindowEventKind::CloseRequested, false, false, {}},
        EventRow{"main_other", "main", WindowEventKind::Other, false, false, {}}),
    [](const auto& info) { return info.param.name; });

// Both tray settings are tried, and tray_host is streamed into the message to tell a failure's
// case apart.
TEST(WindowEvent, PutAwayErrorStillPreventsTheClose) {
  for (const bool tray_host : {true, false}) {
    RecordingApp app;
    app.tray_host = tray_host;
    auto window = app.add_window("main");
    window->fail_with = "cannot hide";
    bool prevent = false;
    on_window_event(app, *window, WindowEvent{WindowEventKind::CloseRequested, &prevent});
    EXPECT_TRUE(prevent) << tray_host;
  }
}

// Unlike main's close, which minimises without a tray, an updater is hidden. A failing second call
// returns fail_with's text while hide is still logged.
TEST(PutAwayWindow, OtherWindowsAreHiddenWithOrWithoutTray) {
  RecordingApp app;
  app.tray_host = false;
  auto updater = app.add_window("updater");
  EXPECT_TRUE(put_away_window(app, *updater));
  updater->fail_with = "gone";
  EXPECT_EQ(put_away_window(app, *updater).error(), "gone");
  EXPECT_THAT(app.window_log(), ElementsAre("updater:hide", "updater:hide"));
}

}  // namespace
}  // namespace kovanta
