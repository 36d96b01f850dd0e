// The setup hook: push-to-talk first, then the tray.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "host/app_setup.h"
#include "host/push_to_talk.h"
#include "tests/support/recording_shell.h"

namespace kovanta {
namespace {

using ::testing::ElementsAre;
using testing::RecordingApp;
using K = TrayIconEvent::Kind;
using B = TrayIconEvent::Button;
using S = TrayIconEvent::ButtonState;

// A 1024-byte RGBA buffer whose byte i holds i*7 cut to eight bits, e.g. byte 40 holds 280 mod 256
// = 24, so a tray that copied the pixels out of order compares unequal.
std::vector<std::uint8_t> icon_pixels() {
  std::vector<std::uint8_t> rgba(16 * 16 * 4);
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 7);
  return rgba;
}

// The update flow counts only manual runs, and only when a counter is given; with the default null
// pointer it does nothing.
SetupEnv setup_env(std::atomic<int>* manual_runs = nullptr) {
  SetupEnv env;
  env.push_to_talk = push_to_talk_shortcut();
  env.icon_rgba = icon_pixels();
  env.icon_size = 16;
  env.update_flow = [manual_runs](AppHandle&, bool manual) {
    if (manual_runs && manual) ++*manual_runs;
  };
  return env;
}

TEST(AppSetup, RegistersTheShortcutThenBuildsTheTray) {
  RecordingApp app;
  std::atomic<int> manual_runs = 0;
  ASSERT_TRUE(app_setup(app, setup_env(&manual_runs)));
  // The log order shows the shortcut is registered before the tray is built.
  EXPECT_THAT(app.window_log(), ElementsAre("register_shortcut", "build_tray"));
  ASSERT_EQ(app.shortcuts.size(), 1u);
  EXPECT_EQ(app.shortcuts[0], push_to_talk_shortcut());
  ASSERT_TRUE(app.tray);
  const TrayIcon& tray = *app.tray;
  EXPECT_EQ(tray.tooltip, "Kovanta");
  EXPECT_EQ(tray.width, 16);
  EXPECT_EQ(tray.height, 16);
  EXPECT_EQ(tray.rgba, icon_pixels());
  EXPECT_EQ(tray.menu.size(), 3u);
  EXPECT_TRUE(tray.menu_on_left_click);
  EXPECT_TRUE(tray.menu_on_right_click);

  // The handlers it installed are the tray's.
  app.add_window("main");
  // Together the click, the "update" item and the "quit" item must give exactly one manual update
  // run and exit code 0.
  tray.on_icon_event(app, {K::Click, B::Left, S::Up});
  tray.on_menu_event(app, {"update"});
  tray.on_menu_event(app, {"quit"});
  // Handlers may hand work to tasks, so the checks wait for all of them first.
  app.wait_for_tasks();
  EXPECT_EQ(manual_runs, 1);
  EXPECT_EQ(app.exit_code, 0);
}

TEST(AppSetup, RefusedShortcutStopsBeforeTheTray) {
  RecordingApp app;
  app.shortcut_error = "Control+Shift+Space is already registered by another program";
  const Status status = app_setup(app, setup_env());
  // On a refused registration the hook returns the shell's text unchanged, and the log shows it
  // never reached the tray.
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), *app.shortcut_error);
  EXPECT_THAT(app.window_log(), ElementsAre("register_shortcut"));
  EXPECT_FALSE(app.tray);
}

TEST(AppSetup, MissingIconFailsWithAppIcon) {
  RecordingApp app;
  SetupEnv env = setup_env();
  // An empty pixel buffer makes the hook fail with the text "app icon", and no tray is built.
  env.icon_rgba.clear();
  const Status status = app_setup(app, env);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "app icon");
  EXPECT_FALSE(app.tray);
}

TEST(AppSetup, TrayFailureIsTheHooksFailure) {
  RecordingApp app;
  app.tray_error = "no tray";
  const Status status = app_setup(app, setup_env());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "no tray");
}

}  // namespace
}  // namespace kovanta
