// The command table's tasks against a service that has stalled: however many of the page's
// proxied calls wait on it, the user's own actions and the update task send their requests at
// once. The real session commands and update task, the task lanes as the shell holds them, a
// loopback server that answers nothing, and for the sign-out's stored session the real keyring
// of a private D-Bus session (tests/keyring-session.sh).

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/credential_store.h"
#include "core/task_runtime.h"
#include "host/command_router.h"
#include "host/host_commands.h"
#include "host/permission_catalogue.h"
#include "host/session_commands.h"
#include "host/tray.h"
#include "host/update_task.h"
#include "tests/support/loopback_servers.h"

namespace kovanta {
namespace {

using nlohmann::json;

// More than the page lane's workers, so that some of them wait in its queue too.
constexpr std::size_t kStalledCalls = TaskLanes::kPageWorkers + 36;
constexpr std::string_view kMessagesPath = "/api/desktop/channels/c1/messages";
constexpr std::string_view kManifestPath = "/updates/latest.json";

// The application handle as the shell's, for what these commands use: tasks in the program's
// lanes, no windows.
class LanedApp final : public AppHandle {
 public:
  std::shared_ptr<Window> get_window(std::string_view) override { return nullptr; }
  Status emit(std::string_view, const json&) override { return {}; }
  void exit(int) override {}
  [[noreturn]] void restart(std::vector<EnvironmentEntry>) override { std::abort(); }
  void spawn(TaskLane lane, std::function<void()> task) override {
    lanes_.spawn(lane, std::move(task));
  }

 private:
  TaskLanes lanes_;
};

// The calls answered so far: the stalled ones, and the action's.
class Answers {
 public:
  void stalled_answered() { bump(stalled_); }
  void action_answered() { bump(action_); }
  std::size_t stalled() {
    std::lock_guard lock(mutex_);
    return stalled_;
  }
  void wait_for(std::size_t stalled, std::size_t action) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stalled_ >= stalled && action_ >= action; });
  }

 private:
  void bump(std::size_t& count) {
    std::lock_guard lock(mutex_);
    ++count;
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t stalled_ = 0, action_ = 0;
};

class ActionsUnderLoad;

// What a row needs besides the loopback server.
enum class Needs { nothing, stored_session, update_key };

struct ActionRow {
  std::string name;
  std::string request_line;  // how the action's request begins on the wire
  bool answers_the_page;     // false: the tray's update check, which answers nobody
  Needs needs;
  std::function<void(ActionsUnderLoad&)> start;
};

void PrintTo(const ActionRow& row, std::ostream* os) {
  *os << row.name;
}

class ActionsUnderLoad : public ::testing::TestWithParam<ActionRow> {
 public:
  // A page's call from the main window, as the shell routes it.
  void call(const std::string& name, const json& args, bool stalled) {
    route_command(app_, table_, permissions_, name, args.dump(), Caller{"main", 1, true},
                  [answers = answers_, stalled](const CommandResult&) {
                    stalled ? answers->stalled_answered() : answers->action_answered();
                  });
  }
  LanedApp& app() { return app_; }
  const UpdateFlow& update_flow() const { return env_.update_flow; }

 protected:
  ActionsUnderLoad() {
    env_.session = &session_;
    env_.session_env = {server_->origin(), store_.get(), ReplyForm::text};
    env_.update_flow = [this](AppHandle& app, bool manual) {
      run_configured_update_flow(
          app, {{origin_ + std::string(kManifestPath)}, KOVANTA_TEST_PUBKEY, "passive"},
          {"0.3.5", "linux-x86_64", "/nonexistent/kovanta"}, manual);
    };
    table_ = host_command_table(env_);
    // A session restored earlier: the page's calls find the token in memory.
    (void)session_.locked([](std::optional<std::string>& token) { token = "session-token"; });
  }

  // Keeps a session in the keyring for the sign-out to end; false when there is no keyring.
  bool store_a_session() {
    const char* keyring = std::getenv("KOVANTA_TEST_KEYRING");
    if (keyring == nullptr || std::string(keyring) == "on-demand") return false;
    auto entry = store_->open(kSessionService, kSessionUser);
    return entry && (*entry)->set_secret("stored-token").has_value();
  }

  // Fills every worker of the page's lane with a call the service never answers, and its queue
  // with more.
  void stall_the_page() {
    for (std::size_t i = 0; i < kStalledCalls; ++i)
      call("desktop_api", {{"method", "GET"}, {"path", kMessagesPath}, {"body", nullptr}}, true);
    server_->wait_for("GET " + std::string(kMessagesPath) + " ", TaskLanes::kPageWorkers);
  }

  const ResolvedPermissions permissions_ = build_permission_table();
  std::unique_ptr<CredentialStore> store_ = make_secret_service_store();
  SessionState session_;
  HostEnv env_;
  CommandTable table_;
  std::shared_ptr<Answers> answers_ = std::make_shared<Answers>();
  // The tasks use everything above; the lanes wait for them when they go.
  LanedApp app_;
  // Destroyed first, which fails every request still waiting, so that every task ends.
  std::optional<testing::SilentServer> server_{std::in_place};
  const std::string origin_ = server_->origin();
};

TEST_P(ActionsUnderLoad, ReachesTheServiceAtOnce) {
  const ActionRow& row = GetParam();
  if (row.needs == Needs::stored_session && !store_a_session())
    GTEST_SKIP() << "needs the throwaway keyring: run through tests/keyring-session.sh";
  if (row.needs == Needs::update_key && std::string_view(KOVANTA_TEST_PUBKEY).empty())
    GTEST_SKIP() << "the build has no update key of the development variant";
  stall_the_page();
  row.start(*this);
  server_->wait_for(row.request_line);
  // The service has answered nothing, and every stalled call waits the helper's 15 seconds
  // for it: had the action waited for a worker of theirs, some would have ended first.
  EXPECT_EQ(answers_->stalled(), 0u);

  // The service goes away: every call, the action's included, is answered.
  server_.reset();
  answers_->wait_for(kStalledCalls, row.answers_the_page ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ActionsUnderLoad,
    ::testing::Values(
        ActionRow{"sign_out", "POST /api/desktop/auth/logout ", true, Needs::stored_session,
                  [](ActionsUnderLoad& t) { t.call("desktop_logout", json::object(), false); }},
        ActionRow{"sign_in", "POST /api/desktop/auth/login ", true, Needs::nothing,
                  [](ActionsUnderLoad& t) {
                    t.call("desktop_login",
                           {{"input", {{"email", "demo@kovanta.test"}, {"password", "x"}}}}, false);
                  }},
        ActionRow{"restore", "GET /api/desktop/bootstrap ", true, Needs::nothing,
                  [](ActionsUnderLoad& t) { t.call("desktop_restore", json::object(), false); }},
        ActionRow{"voice_join", "GET /api/livekit?room=v1 ", true, Needs::nothing,
                  [](ActionsUnderLoad& t) {
                    t.call("desktop_livekit_token", {{"channelId", "v1"}}, false);
                  }},
        ActionRow{"update_check_of_the_updater_page", "GET /updates/latest.json ", true,
                  Needs::update_key,
                  [](ActionsUnderLoad& t) { t.call("retry_update", json::object(), false); }},
        ActionRow{"update_check_of_the_tray", "GET /updates/latest.json ", false, Needs::update_key,
                  [](ActionsUnderLoad& t) {
                    on_tray_menu_event(t.app(), TrayMenuEvent{"update"}, t.update_flow());
                  }}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kovanta
