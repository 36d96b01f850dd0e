/*
 * Drives route_command through a table of RouteRow cases, each a page call (command name, raw
 * argument text, calling window, origin) with the single answer, handler log and window operations
 * it must produce. RouteTest builds a table like the program's: host_command_table with recording
 * session and update hooks, test commands that answer, return an error or throw, at once or as
 * tasks, all joined with a few shell commands against the permission table. Every handler appends
 * to ran_ under a mutex and marks whether it ran on the test's thread. Each row then waits for
 * tasks and compares its one answer, the log and the window log.
 */
#include "host/command_router.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/json_read.h"
#include "host/host_commands.h"
#include "host/permission_catalogue.h"
#include "tests/support/recording_shell.h"
#include "tests/support/session_command_name.h"

namespace kovanta {
namespace {

using testing::RecordingApp;

// One call of a page and what the router must make of it.
struct RouteRow {
  // Becomes the test's name through the instantiation's name generator, so each must be unique and
  // a valid test name.
  std::string name;  // of the row
  std::string command;
  // Raw text, not JSON, so rows can send malformed or non-object arguments.
  std::string args = "{}";  // as the page sent them
  std::string from = "main";
  // False stands for a page outside the app's origin; every such row in the table expects a
  // refusal.
  bool app_origin = true;
  // Rows marked task skip the check that the answer arrived before route_command returned.
  bool task = false;  // the answer may come after route_command has returned
  // The answer: a value; or the refusal text of the permission table; or this error text.
  std::optional<nlohmann::json> value = std::nullopt;
  // When set, the expected error is not_allowed_text for the command; with neither value nor
  // refused set, the error field is expected.
  bool refused = false;
  std::string error = {};
  // The handlers that ran, each as "what args thread" (thread: "here" or "task").
  std::vector<std::string> ran = {};
  std::vector<std::string> window_ops = {};
};

// nested(2) gives "[[]]": depth arrays, one inside another.
std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// deep_member(2) gives {"deep":[[]]}, which puts the nesting under a member named "deep".
std::string deep_member(std::size_t depth) {
  return R"({"deep":)" + nested(depth) + "}";
}

// Routes against the table the program builds: the host's nine commands (with recording session
// commands and update flow), test commands of either kind, and shell commands joined to the
// permission catalogue.
class RouteTest : public ::testing::TestWithParam<RouteRow> {
 protected:
  // Both windows exist so window commands from "updater" can show, focus and close them and the
  // window log can record it.
  RouteTest() {
    app_.add_window("main");
    app_.add_window("updater");
    env_.session = &session_;
    // Session commands are recorded under their name and answer {"ran": name} instead of touching
    // the session state.
    env_.run_session = [this](SessionCommand command, const nlohmann::json& args, SessionState&,
                              const SessionEnv&) {
      const std::string what = testing::session_command_name(command);
      record(what, args);
      return CommandResult(nlohmann::json{{"ran", what}});
    };
    // Records "manual update" or "update" with empty arguments, depending on the flag.
    env_.update_flow = [this](AppHandle&, bool manual) {
      record(manual ? "manual update" : "update", {});
    };
    CommandTable host = host_command_table(env_);
    host.emplace("test_at_once", entry(CommandRun::at_once, "at_once"));
    host.emplace("test_task", entry(CommandRun::task, "task"));
    host.emplace("test_at_once_error", failing(CommandRun::at_once, [] {
                   return CommandResult(std::unexpected(std::string("refused by the handler")));
                 }));
    host.emplace("test_task_error", failing(CommandRun::task, [] {
                   return CommandResult(std::unexpected(std::string("refused by the handler")));
                 }));
    host.emplace("test_at_once_throws", failing(CommandRun::at_once, []() -> CommandResult {
                   throw std::runtime_error("boom");
                 }));
    host.emplace("test_task_throws", failing(CommandRun::task, []() -> CommandResult {
                   throw std::runtime_error("boom");
                 }));
    // Not an exception type at all.
    host.emplace("test_at_once_throws_other",
                 failing(CommandRun::at_once, []() -> CommandResult { throw 42; }));
    host.emplace("test_task_throws_other",
                 failing(CommandRun::task, []() -> CommandResult { throw 42; }));
    // Shell commands are matched against the permission catalogue: "plugin:nothing|at_all" has a
    // handler here but no catalogue entry, and its rows expect "not found" from the app's origin
    // and a refusal from another origin.
    CommandTable shell{
        {"plugin:event|listen", plugin(CommandRun::at_once, "listen")},
        {"plugin:notification|notify", plugin(CommandRun::task, "notify")},
        // Outside the catalogue: no command at all.
        {"plugin:nothing|at_all", plugin(CommandRun::at_once, "nothing")},
    };
    // Runs in the constructor body, after every member, permissions_ included, is initialised.
    table_ = joined_command_table(std::move(host), std::move(shell), permissions_);
  }

  void record(const std::string& what, const nlohmann::json& args) {
    // The fixture is built on the test's thread, so equality with test_thread_ means the handler
    // ran inline rather than as a task.
    const bool here = std::this_thread::get_id() == test_thread_;
    std::lock_guard lock(mutex_);
    // Locked because task handlers append from other threads while the test thread may read.
    ran_.push_back(what + " " + args.dump() + (here ? " here" : " task"));
  }

  // The handler records its label and the call's arguments and answers {"ran": label}; check
  // defaults to host, so only plugin() asks the permission table.
  CommandEntry entry(CommandRun run, std::string what, CommandCheck check = CommandCheck::host) {
    return {.check = check,
            .run = run,
            .handler = [this, what](AppHandle&, const CommandCall& call) -> CommandResult {
              record(what, call.args);
              return nlohmann::json{{"ran", what}};
            }};
  }

  // Same recording handler, but admitted by the permission table rather than as a host command.
  CommandEntry plugin(CommandRun run, std::string what) {
    return entry(run, std::move(what), CommandCheck::permission);
  }

  // Records the command's own name rather than a label, then returns whatever fail gives or lets
  // its throw reach the router.
  template <typename Fn>
  CommandEntry failing(CommandRun run, Fn fail) {
    return {.check = CommandCheck::host,
            .run = run,
            .handler = [this, fail](AppHandle&, const CommandCall& call) -> CommandResult {
              record(call.command, call.args);
              return fail();
            }};
  }

  // The same table is passed to joined_command_table and route_command and used by
  // not_allowed_text, so expected refusal texts match what the router produced.
  const ResolvedPermissions permissions_ = build_permission_table();
  // Captured during fixture construction, on the test's thread.
  const std::thread::id test_thread_ = std::this_thread::get_id();
  RecordingApp app_;
  SessionState session_;
  HostEnv env_;
  CommandTable table_;
  std::mutex mutex_;
  std::vector<std::string> ran_;
};

TEST_P(RouteTest, AnswersOnce) {
  const RouteRow& row = GetParam();
  // Held through a shared_ptr so the callback copy keeps it alive; the mutex guards pushes made
  // from task threads.
  struct Answers {
    std::mutex mutex;
    std::vector<CommandResult> results;
    std::size_t count() {
      std::lock_guard lock(mutex);
      return results.size();
    }
  };
  auto answers = std::make_shared<Answers>();
  route_command(app_, table_, permissions_, row.command, row.args,
                Caller{row.from, 7, row.app_origin}, [answers](CommandResult result) {
                  std::lock_guard lock(answers->mutex);
                  answers->results.push_back(std::move(result));
                });
  // An at-once row must already be answered when route_command returns.
  if (!row.task) {
    EXPECT_EQ(answers->count(), 1u) << "answered before route_command returned";
  }
  // After every task has finished there must be exactly one answer: never none, never two.
  app_.wait_for_tasks();
  ASSERT_EQ(answers->count(), 1u);
  const CommandResult& answer = answers->results.front();
  if (row.value) {
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, *row.value);
  } else {
    ASSERT_FALSE(answer.has_value()) << answer->dump();
    // Refused rows build their expected text from the same permission table the router used.
    EXPECT_EQ(answer.error(),
              row.refused ? not_allowed_text(permissions_, row.command) : row.error);
  }
  // Comparing the whole log also proves nothing else ran: refused, not-found and bad-argument rows
  // expect an empty log.
  EXPECT_EQ(ran_, row.ran);
  EXPECT_EQ(app_.window_log(), row.window_ops);
}

nlohmann::json ran(const char* what) {
  return nlohmann::json{{"ran", what}};
}

// not_found("x") gives "Command x not found".
std::string not_found(const std::string& name) {
  return "Command " + name + " not found";
}

std::string not_an_object(const std::string& name) {
  return "invalid arguments of command " + name + ": expected a JSON object";
}

// The member is named by invalid_argument_text; the empty string stands for the arguments as a
// whole.
std::string too_deep(const std::string& name, const std::string& member) {
  return invalid_argument_text(
      name, member, "nested more than " + std::to_string(kMaxJsonDepth) + " levels deep");
}

// Names are exact: a near miss of a host command is no command.
RouteRow near_miss(std::string row, std::string name) {
  return {.name = std::move(row), .command = name, .error = not_found(name)};
}

// Rows pin the order of checks: the origin and, for plugins, the window's grants are checked
// first, so another origin is refused even for unknown names or malformed arguments; then
// arguments must parse as an object, so "[]" fails even for an unknown name from the app's origin.
// Depth is bounded by kMaxJsonDepth: deep_member at that depth runs, one more fails naming "deep",
// and nested at kMaxJsonDepth + 2 fails naming no member. A throw from an at-once handler yields
// "command NAME failed: boom", while a task handler's throw yields just "boom".
INSTANTIATE_TEST_SUITE_P(
    Table, RouteTest,
    ::testing::Values(
        // ---- names of no command ----
        RouteRow{.name = "unknown_from_app_origin",
                 .command = "desktop_nothing",
                 .error = not_found("desktop_nothing")},
        near_miss("near_miss_capital", "Desktop_login"),
        near_miss("near_miss_trailing_space", "desktop_login "),
        near_miss("near_miss_leading_space", " desktop_api"),
        near_miss("near_miss_upper_case", "RETRY_UPDATE"),
        near_miss("near_miss_hyphen", "window-action"), near_miss("near_miss_empty", ""),
        near_miss("near_miss_prefix", "desktop_"),
        near_miss("shell_command_outside_the_catalogue", "plugin:nothing|at_all"),
        near_miss("plugin_name_outside_the_catalogue", "plugin:event|nothing"),
        // A page of another origin learns nothing of which names exist.
        RouteRow{.name = "unknown_from_other_origin",
                 .command = "desktop_nothing",
                 .app_origin = false,
                 .refused = true},
        RouteRow{.name = "shell_command_outside_the_catalogue_from_other_origin",
                 .command = "plugin:nothing|at_all",
                 .app_origin = false,
                 .refused = true},
        // ---- host commands ----
        RouteRow{.name = "host_command_from_app_origin",
                 .command = "desktop_restore",
                 .args = R"({"channelId":"7"})",
                 .task = true,
                 .value = ran("restore"),
                 .ran = {R"(restore {"channelId":"7"} task)"}},
        RouteRow{.name = "host_command_from_no_window",
                 .command = "desktop_restore",
                 .from = "",
                 .task = true,
                 .value = ran("restore"),
                 .ran = {"restore {} task"}},
        RouteRow{.name = "host_command_from_other_origin",
                 .command = "desktop_restore",
                 .app_origin = false,
                 .refused = true},
        RouteRow{.name = "host_window_command_from_other_origin",
                 .command = "startup_continue",
                 .from = "updater",
                 .app_origin = false,
                 .refused = true},
        RouteRow{.name = "host_window_command_from_app_origin",
                 .command = "startup_continue",
                 .from = "updater",
                 .value = nlohmann::json(nullptr),
                 .window_ops = {"main:show", "main:unminimize", "main:focus", "updater:close"}},
        // ---- plugin commands, by the permission table ----
        RouteRow{.name = "plugin_granted_to_main",
                 .command = "plugin:event|listen",
                 .value = ran("listen"),
                 .ran = {"listen {} here"}},
        RouteRow{.name = "plugin_granted_to_updater",
                 .command = "plugin:event|listen",
                 .from = "updater",
                 .value = ran("listen"),
                 .ran = {"listen {} here"}},
        RouteRow{.name = "plugin_task_granted_to_main",
                 .command = "plugin:notification|notify",
                 .args = R"({"title":"t"})",
                 .task = true,
                 .value = ran("notify"),
                 .ran = {R"(notify {"title":"t"} task)"}},
        RouteRow{.name = "plugin_refused_to_updater",
                 .command = "plugin:notification|notify",
                 .from = "updater",
                 .refused = true},
        RouteRow{.name = "plugin_refused_to_another_window",
                 .command = "plugin:event|listen",
                 .from = "settings",
                 .refused = true},
        RouteRow{.name = "plugin_refused_without_a_window",
                 .command = "plugin:event|listen",
                 .from = "",
                 .refused = true},
        RouteRow{.name = "plugin_refused_to_other_origin",
                 .command = "plugin:event|listen",
                 .app_origin = false,
                 .refused = true},
        // ---- a command of the catalogue without a handler ----
        RouteRow{.name = "not_implemented",
                 .command = "plugin:app|bundle_type",
                 .error = "plugin command plugin:app|bundle_type is not implemented by this shell"},
        RouteRow{.name = "not_implemented_and_not_granted",
                 .command = "plugin:app|bundle_type",
                 .from = "updater",
                 .refused = true},
        // ---- arguments of an admitted call, read before anything runs ----
        RouteRow{.name = "args_an_array",
                 .command = "test_at_once",
                 .args = "[]",
                 .error = not_an_object("test_at_once")},
        RouteRow{.name = "args_a_string",
                 .command = "test_at_once",
                 .args = R"("x")",
                 .error = not_an_object("test_at_once")},
        RouteRow{.name = "args_malformed",
                 .command = "test_at_once",
                 .args = "{",
                 .error = not_an_object("test_at_once")},
        RouteRow{.name = "args_empty_text",
                 .command = "test_at_once",
                 .args = "",
                 .error = not_an_object("test_at_once")},
        RouteRow{.name = "args_not_an_object_for_no_command",
                 .command = "desktop_nothing",
                 .args = "[]",
                 .error = not_an_object("desktop_nothing")},
        // ---- the caller, checked before the arguments are read ----
        RouteRow{.name = "args_not_an_object_from_other_origin",
                 .command = "desktop_restore",
                 .args = "[]",
                 .app_origin = false,
                 .refused = true},
        RouteRow{.name = "args_malformed_from_other_origin",
                 .command = "window_action",
                 .args = "{",
                 .app_origin = false,
                 .refused = true},
        RouteRow{.name = "args_too_deep_from_other_origin",
                 .command = "desktop_api",
                 .args = deep_member(kMaxJsonDepth + 1),
                 .app_origin = false,
                 .refused = true},
        RouteRow{.name = "args_malformed_for_no_command_from_other_origin",
                 .command = "desktop_nothing",
                 .args = "[",
                 .app_origin = false,
                 .refused = true},
        RouteRow{.name = "args_malformed_for_a_plugin_refused_to_updater",
                 .command = "plugin:notification|notify",
                 .args = "{",
                 .from = "updater",
                 .refused = true},
        RouteRow{.name = "args_not_an_object_for_a_plugin_without_a_window",
                 .command = "plugin:event|listen",
                 .args = "[]",
                 .from = "",
                 .refused = true},
        RouteRow{.name = "args_member_too_deep",
                 .command = "test_at_once",
                 .args = deep_member(kMaxJsonDepth + 1),
                 .error = too_deep("test_at_once", "deep")},
        RouteRow{.name = "args_too_deep",
                 .command = "test_at_once",
                 .args = nested(kMaxJsonDepth + 2),
                 .error = too_deep("test_at_once", "")},
        RouteRow{.name = "args_member_as_deep_as_allowed",
                 .command = "test_at_once",
                 .args = deep_member(kMaxJsonDepth),
                 .value = ran("at_once"),
                 .ran = {"at_once " + deep_member(kMaxJsonDepth) + " here"}},
        // ---- handlers: at once on the calling thread, or as a task ----
        RouteRow{.name = "at_once_value",
                 .command = "test_at_once",
                 .args = R"({"x":1})",
                 .value = ran("at_once"),
                 .ran = {R"(at_once {"x":1} here)"}},
        RouteRow{.name = "at_once_error",
                 .command = "test_at_once_error",
                 .error = "refused by the handler",
                 .ran = {"test_at_once_error {} here"}},
        RouteRow{.name = "at_once_throws",
                 .command = "test_at_once_throws",
                 .error = "command test_at_once_throws failed: boom",
                 .ran = {"test_at_once_throws {} here"}},
        RouteRow{.name = "at_once_throws_no_exception",
                 .command = "test_at_once_throws_other",
                 .error = "command test_at_once_throws_other failed",
                 .ran = {"test_at_once_throws_other {} here"}},
        RouteRow{.name = "task_value",
                 .command = "test_task",
                 .args = R"({"x":1})",
                 .task = true,
                 .value = ran("task"),
                 .ran = {R"(task {"x":1} task)"}},
        RouteRow{.name = "task_error",
                 .command = "test_task_error",
                 .task = true,
                 .error = "refused by the handler",
                 .ran = {"test_task_error {} task"}},
        RouteRow{.name = "task_throws",
                 .command = "test_task_throws",
                 .task = true,
                 .error = "boom",
                 .ran = {"test_task_throws {} task"}},
        RouteRow{.name = "task_throws_no_exception",
                 .command = "test_task_throws_other",
                 .task = true,
                 .error = "command test_task_throws_other failed",
                 .ran = {"test_task_throws_other {} task"}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kovanta
