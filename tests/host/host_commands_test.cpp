/*
 * Routes page calls through `route_command` and the table `host_command_table` builds, as the
 * shell does, against a `RecordingApp` that has a "main" and an "updater" window. The session
 * runner and the update flow in `env_` are swapped for recorders, so the tests see which session
 * command ran, with what arguments, and whether the check was manual. `dispatch` rebuilds the
 * table from `env_` on every call, waits for the spawned tasks, and reports whether the answer
 * callback ran and what it got. The session commands are checked for their arguments, their lanes
 * and their errors. The window commands are checked through the window operations that
 * `window_log` shows, in order.
 */
#include "host/host_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdexcept>

#include "host/permission_catalogue.h"
#include "tests/support/recording_shell.h"
#include "tests/support/session_command_name.h"

namespace kovanta {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::RecordingApp;
using testing::session_command_name;

// What the answer callback saw. `count` lets a test demand exactly one answer per call, and
// `result` holds the last answer given.
struct Answer {
  int count = 0;
  std::optional<CommandResult> result;
};

// The windows, session, environment and recorders of one test. Each test gets a fresh fixture, so
// logs and recorded calls start empty.
class HostCommandsTest : public ::testing::Test {
 protected:
  HostCommandsTest() {
    main_ = app_.add_window("main");
    updater_ = app_.add_window("updater");
    env_.session = &session_;
    // Stands in for the real session commands. It records the command's name and its arguments
    // under `mutex_`, since it runs inside a spawned task. It answers `{"ran": name}`, so a test
    // can tell from the answer alone which command ran.
    env_.run_session = [this](SessionCommand command, const nlohmann::json& args, SessionState&,
                              const SessionEnv&) {
      const char* name = session_command_name(command);
      std::lock_guard lock(mutex_);
      session_calls_.push_back({name, args});
      return CommandResult(nlohmann::json{{"ran", name}});
    };
    // Records only the `manual` flag of each run, and starts no check.
    env_.update_flow = [this](AppHandle&, bool manual) { update_runs_.push_back(manual); };
  }

  // Routes a call as the shell does, through the table the program installs, from a page of
  // the app in the given window ("" for no window), and waits for spawned tasks. True when the
  // call was answered.
  std::pair<bool, Answer> dispatch(const std::string& name,
                                   nlohmann::json args = nlohmann::json::object(),
                                   const std::string& from = "main", bool app_origin = true) {
    // `{}` in a call here is JSON null; a page always sends a record.
    if (args.is_null()) args = nlohmann::json::object();
    // The callback holds the answer by shared pointer, so it can write to it whenever the task
    // answers.
    auto answer = std::make_shared<Answer>();
    // The table is built from `env_` on every dispatch, so a test that replaces `env_.run_session`
    // after construction still has its runner used. The caller is the given window label, with the
    // app origin unless `app_origin` is false.
    route_command(app_, host_command_table(env_), permissions_, name, args.dump(),
                  Caller{from, 1, app_origin}, [answer](CommandResult r) {
                    answer->count++;
                    answer->result = std::move(r);
                  });
    // Session commands answer from spawned tasks, so the answer is read only after every task has
    // run. Without this wait, a call that is still running would look unanswered.
    app_.wait_for_tasks();
    return {answer->count > 0, *answer};
  }

  // The real table, so commands the catalogue refuses or the caller's window lacks are refused
  // here as they are in the program.
  const ResolvedPermissions permissions_ = build_permission_table();

  RecordingApp app_;
  // Tests set the recording windows' state through these, for example `maximized`,
  // `is_maximized_error` and `fail_with`.
  std::shared_ptr<testing::RecordingWindow> main_, updater_;
  SessionState session_;
  HostEnv env_;
  std::mutex mutex_;
  // Each session call as (command name, arguments), in the order the tasks ran.
  std::vector<std::pair<std::string, nlohmann::json>> session_calls_;
  // The `manual` flag of each update flow run.
  std::vector<bool> update_runs_;
};

// Each session command is given the same `{"channelId": "7"}`, whatever it would need, because the
// stub runner ignores the content. The checks are that exactly one answer comes, that it is the
// stub's own `{"ran": ...}`, and that the arguments reach the runner unchanged.
TEST_F(HostCommandsTest, SessionCommandsRunAsTasksWithTheirArguments) {
  const std::pair<const char*, const char*> rows[] = {{"desktop_login", "login"},
                                                      {"desktop_logout", "logout"},
                                                      {"desktop_restore", "restore"},
                                                      {"desktop_api", "api"},
                                                      {"desktop_livekit_token", "livekit"}};
  for (auto [command, ran] : rows) {
    auto [handled, answer] = dispatch(command, {{"channelId", "7"}});
    ASSERT_TRUE(handled) << command;
    EXPECT_EQ(answer.count, 1) << command;
    EXPECT_EQ(answer.result->value(), (nlohmann::json{{"ran", ran}})) << command;
    EXPECT_EQ(session_calls_.back().second["channelId"], "7");
  }
}

// The page's proxied calls have a lane of their own; the user's own actions, a voice join among
// them, and the update task another, so that no number of the first holds up the second.
TEST_F(HostCommandsTest, EachTaskRunsInItsLane) {
  // `retry_update` is a user action and goes to the user lane. Only `desktop_api`, the page's
  // proxied call, goes to the page lane.
  const std::pair<const char*, TaskLane> rows[] = {
      {"desktop_login", TaskLane::user},   {"desktop_logout", TaskLane::user},
      {"desktop_restore", TaskLane::user}, {"desktop_livekit_token", TaskLane::user},
      {"retry_update", TaskLane::user},    {"desktop_api", TaskLane::page}};
  for (auto [command, lane] : rows) {
    // The count before the dispatch, so each row proves its command spawned exactly one task, and
    // the last lane recorded is that task's.
    const std::size_t before = app_.spawned_lanes().size();
    ASSERT_TRUE(dispatch(command).first) << command;
    const auto lanes = app_.spawned_lanes();
    ASSERT_EQ(lanes.size(), before + 1) << command;
    EXPECT_EQ(lanes.back(), lane) << command;
  }
}

// A throw from the runner must still give exactly one answer, an error one, and never none or two.
// This holds both for a `std::exception` and for a thrown `int`, which is no exception type at
// all.
TEST_F(HostCommandsTest, ASessionCommandThatThrowsIsAnsweredOnceWithAnError) {
  // The wrapper keeps the recorder for the other commands, so only the two named commands throw.
  const auto run_session = env_.run_session;
  env_.run_session = [run_session](SessionCommand command, const nlohmann::json& args,
                                   SessionState& session, const SessionEnv& env) -> CommandResult {
    if (command == desktop_restore) throw std::runtime_error("keyring exploded");
    if (command == desktop_api) throw 42;  // not an exception type at all
    return run_session(command, args, session, env);
  };
  for (const char* name : {"desktop_restore", "desktop_api"}) {
    auto [handled, answer] = dispatch(name);
    EXPECT_TRUE(handled) << name;
    ASSERT_EQ(answer.count, 1) << name;
    EXPECT_FALSE(answer.result->has_value()) << name;
  }
}

// Session commands have no window gate. A call from the updater and a call with no window (empty
// label) both reach the runner, which gives two recorded calls.
TEST_F(HostCommandsTest, SessionCommandFromAnyWindowOrNone) {
  EXPECT_TRUE(dispatch("desktop_restore", {}, "updater").first);
  EXPECT_TRUE(dispatch("desktop_restore", {}, "").first);
  EXPECT_EQ(session_calls_.size(), 2u);
}

// Two calls give two separate runs of the flow, each answered `null` at once. Both are recorded as
// not manual (`false`), though the user pressed retry.
TEST_F(HostCommandsTest, RetryUpdateAnswersNullAndStartsAnIndependentCheckEachTime) {
  for (int i = 0; i < 2; ++i) {
    auto [handled, answer] = dispatch("retry_update", {}, "updater");
    EXPECT_TRUE(handled);
    EXPECT_EQ(answer.count, 1);
    EXPECT_EQ(answer.result->value(), nullptr);
  }
  EXPECT_THAT(update_runs_, ElementsAre(false, false));
}

// The main window is shown, unminimized and focused before the updater closes, in exactly that
// order.
TEST_F(HostCommandsTest, StartupContinueShowsMainAndClosesUpdater) {
  auto [handled, answer] = dispatch("startup_continue", {}, "updater");
  EXPECT_TRUE(handled);
  EXPECT_EQ(answer.result->value(), nullptr);
  EXPECT_THAT(app_.window_log(),
              ElementsAre("main:show", "main:unminimize", "main:focus", "updater:close"));
}

// With no updater window, the missing window is no error: the answer is still `null` and only the
// main window's three steps are logged.
TEST_F(HostCommandsTest, StartupContinueWithoutUpdaterWindowOnlyShowsMain) {
  app_.remove_window("updater");
  auto [handled, answer] = dispatch("startup_continue", {}, "main");
  EXPECT_TRUE(handled);
  EXPECT_EQ(answer.result->value(), nullptr);
  EXPECT_THAT(app_.window_log(), ElementsAre("main:show", "main:unminimize", "main:focus"));
}

// One `window_action` case. `ops` is the exact expected `window_log`, and `error` is a substring
// of the rejection text, or none when the answer must be `null`.
struct ActionRow {
  std::string name;
  nlohmann::json args;
  bool maximized;
  std::vector<std::string> ops;
  std::optional<std::string> error;  // substring of the rejection, none for null
};

class WindowActionTest : public HostCommandsTest,
                         public ::testing::WithParamInterface<ActionRow> {};

// `maximized` is the state the recording window reports when asked `is_maximized`. It decides
// between maximize and unmaximize.
TEST_P(WindowActionTest, Acts) {
  const ActionRow& row = GetParam();
  main_->maximized = row.maximized;
  auto [handled, answer] = dispatch("window_action", row.args);
  ASSERT_TRUE(handled);
  ASSERT_EQ(answer.count, 1);
  EXPECT_EQ(app_.window_log(), row.ops);
  if (row.error) {
    ASSERT_FALSE(answer.result->has_value());
    EXPECT_THAT(answer.result->error(), ::testing::HasSubstr(*row.error));
  } else {
    ASSERT_TRUE(answer.result->has_value()) << answer.result->error();
    EXPECT_EQ(answer.result->value(), nullptr);
  }
}

// The action must match exactly. A capital letter, a leading space or an empty string gets the
// same rejection text, a missing `action` gets an error naming the key, and a number or null gets
// a type error. Rejected rows expect an empty log, so the argument is checked before any window is
// touched. Maximize asks the state first and then toggles.
INSTANTIATE_TEST_SUITE_P(
    Table, WindowActionTest,
    ::testing::Values(
        ActionRow{"close_hides", {{"action", "close"}}, false, {"main:hide"}, std::nullopt},
        ActionRow{"minimize", {{"action", "minimize"}}, false, {"main:minimize"}, std::nullopt},
        ActionRow{"maximize_when_normal",
                  {{"action", "maximize"}},
                  false,
                  {"main:is_maximized", "main:maximize"},
                  std::nullopt},
        ActionRow{"maximize_when_maximized_restores",
                  {{"action", "maximize"}},
                  true,
                  {"main:is_maximized", "main:unmaximize"},
                  std::nullopt},
        ActionRow{"capital_close", {{"action", "Close"}}, false, {}, "Geçersiz pencere işlemi"},
        ActionRow{"leading_space", {{"action", " close"}}, false, {}, "Geçersiz pencere işlemi"},
        ActionRow{"empty", {{"action", ""}}, false, {}, "Geçersiz pencere işlemi"},
        ActionRow{"missing", nlohmann::json::object(), false, {}, "`action`"},
        ActionRow{"number", {{"action", 3}}, false, {}, "invalid type"},
        ActionRow{"null", {{"action", nullptr}}, false, {}, "invalid type"}),
    [](const auto& info) { return info.param.name; });

// The second maximize sees the state the first one left, so the same action maximizes and then
// restores.
TEST_F(HostCommandsTest, MaximizeTwiceMaximisesThenRestores) {
  dispatch("window_action", {{"action", "maximize"}});
  dispatch("window_action", {{"action", "maximize"}});
  EXPECT_THAT(app_.window_log(), ElementsAre("main:is_maximized", "main:maximize",
                                             "main:is_maximized", "main:unmaximize"));
}

// When the window cannot say whether it is maximized, the question's error does not become the
// answer. The action is taken as "not maximized", so it maximizes and answers `null`.
TEST_F(HostCommandsTest, FailedMaximisedQuestionMaximises) {
  main_->is_maximized_error = "no state";
  auto [handled, answer] = dispatch("window_action", {{"action", "maximize"}});
  EXPECT_EQ(answer.result->value(), nullptr);
  EXPECT_THAT(app_.window_log(), ElementsAre("main:is_maximized", "main:maximize"));
}

// A failing window operation's own error text is the whole answer, word for word, for
// `window_action` and for `start_dragging` alike.
TEST_F(HostCommandsTest, WindowOperationErrorIsTheAnswer) {
  main_->fail_with = "window system refused";
  auto [h1, hide] = dispatch("window_action", {{"action", "close"}});
  EXPECT_EQ(hide.result->error(), "window system refused");
  auto [h2, drag] = dispatch("start_dragging");
  EXPECT_EQ(drag.result->error(), "window system refused");
}

// Close acts on the calling window: from the updater it hides the updater and leaves main
// untouched.
TEST_F(HostCommandsTest, CloseFromUpdaterHidesIt) {
  auto [handled, answer] = dispatch("window_action", {{"action", "close"}}, "updater");
  EXPECT_EQ(answer.result->value(), nullptr);
  EXPECT_THAT(app_.window_log(), ElementsAre("updater:hide"));
}

// With no tray to bring it back, closing the main window minimizes it instead of hiding it. The
// updater is hidden either way.
TEST_F(HostCommandsTest, CloseWithoutATrayMinimisesMainOnly) {
  app_.tray_host = false;
  dispatch("window_action", {{"action", "close"}}, "main");
  dispatch("window_action", {{"action", "close"}}, "updater");
  EXPECT_THAT(app_.window_log(), ElementsAre("main:minimize", "updater:hide"));
}

// With no calling window (empty label), both window commands are answered once with an error, and
// no window operation is logged.
TEST_F(HostCommandsTest, WindowCommandsWithoutACallingWindowAreRejected) {
  for (const char* name : {"window_action", "start_dragging"}) {
    auto [handled, answer] = dispatch(name, {{"action", "close"}}, "");
    EXPECT_TRUE(handled);
    ASSERT_EQ(answer.count, 1);
    EXPECT_FALSE(answer.result->has_value());
  }
  EXPECT_THAT(app_.window_log(), IsEmpty());
}

// Dragging acts on the calling window and answers `null`.
TEST_F(HostCommandsTest, StartDraggingMovesTheCallingWindow) {
  auto [handled, answer] = dispatch("start_dragging", {}, "main");
  EXPECT_EQ(answer.result->value(), nullptr);
  EXPECT_THAT(app_.window_log(), ElementsAre("main:start_dragging"));
}

}  // namespace
}  // namespace kovanta
