// The push-to-talk handler against the recording shell.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/push_to_talk.h"
#include "tests/support/recording_shell.h"

namespace kovanta {
namespace {

using ::testing::IsEmpty;
using testing::RecordingApp;

// Each matching press or release becomes one "ptt-state" event, true for Pressed and false for
// Released, so three calls must give three events in call order.
TEST(PushToTalk, PressAndReleaseOfTheShortcutEmitTrueThenFalse) {
  RecordingApp app;
  const Shortcut ptt = push_to_talk_shortcut();
  // The first and third arguments are the same shortcut here, so each call matches; the second
  // test varies only the third.
  on_ptt_shortcut(ptt, app, ptt, ShortcutState::Pressed);
  on_ptt_shortcut(ptt, app, ptt, ShortcutState::Released);
  // No state: a second release is passed on as well.
  on_ptt_shortcut(ptt, app, ptt, ShortcutState::Released);
  const auto events = app.events();
  ASSERT_EQ(events.size(), 3u);
  for (const auto& e : events) EXPECT_EQ(e.name, "ptt-state");
  EXPECT_EQ(events[0].payload, nlohmann::json(true));
  EXPECT_EQ(events[1].payload, nlohmann::json(false));
  EXPECT_EQ(events[2].payload, nlohmann::json(false));
}

TEST(PushToTalk, OtherShortcutsAreIgnored) {
  RecordingApp app;
  const Shortcut ptt = push_to_talk_shortcut();
  // The emptiness check holds only while push_to_talk_shortcut() equals none of these three, which
  // vary the modifiers and the key.
  for (const Shortcut& other :
       {Shortcut{Shortcut::Control | Shortcut::Shift | Shortcut::Alt, "Space"},
        Shortcut{Shortcut::Control, "Space"},
        Shortcut{Shortcut::Control | Shortcut::Shift, "KeyA"}})
    on_ptt_shortcut(ptt, app, other, ShortcutState::Pressed);
  EXPECT_THAT(app.events(), IsEmpty());
}

}  // namespace
}  // namespace kovanta
