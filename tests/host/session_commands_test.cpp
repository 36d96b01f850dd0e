// The five session commands against the stand-in service on loopback and the real keyring of a
// private D-Bus session (tests/keyring-session.sh). A wrapping store injects the keyring
// failures that a real keyring cannot produce on demand.

#include "host/session_commands.h"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/credential_store.h"
#include "core/json_read.h"
#include "core/task_runtime.h"
#include "host/command_router.h"
#include "host/session_state.h"
#include "tests/support/keyring_control.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/stand_in_service.h"

namespace kovanta {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// These texts are compared for exact equality with what the commands return: kMemoryError is what
// every command gives once the session state's failed mark is set, kNoStored what a lookup gives
// when neither memory nor keyring holds a usable token, and kUnreachable what a request to a
// closed origin gives.
constexpr const char* kMemoryError = "Oturum belleğine erişilemedi.";
constexpr const char* kNoStored = "Kayıtlı oturum yok.";
constexpr const char* kUnreachable = "Kovanta sunucusuna ulaşılamıyor.";
// Credentials the test service accepts; the signed-in user comes back with username "demo" and
// with this email in the bootstrap reply.
constexpr const char* kDemoEmail = "demo@kovanta.test";
constexpr const char* kDemoPassword = "kovanta123";

// The arguments of a sign-in as the demo user, without a device name.
json demo_login_args() {
  // Leaving deviceName out makes the login body carry deviceName null, as the
  // ObjectWithoutDeviceName row checks.
  return {{"input", {{"email", kDemoEmail}, {"password", kDemoPassword}}}};
}

// ---- the stand-in service -------------------------------------------------------------------

// The suite's one stand-in, with its control endpoints as calls.
const testing::StandInService& service() {
  // One service instance is shared by every test, so SetUp resets it and tests clear its request
  // log before counting what a command sent.
  return testing::shared_stand_in(KOVANTA_FAKE_SERVICE_JS);
}

using testing::closed_origin;

// ---- a store that fails on demand ---------------------------------------------------------

struct Faults {
  // Each error field, when set, makes the matching call return that text without reaching the real
  // keyring; the wrappers read these fields on every call, so a test can set or clear a fault
  // between two commands, as AFailureInTheApiStoreReadLeavesTheMemoryUsable does.
  std::optional<std::string> open_error;
  std::optional<std::string> set_error;
  std::optional<std::string> get_error;
  std::optional<std::string> delete_error;
  // Makes get_secret throw instead of returning an error, to check that an exception from the
  // store does not set the session's failed mark.
  bool throw_in_get = false;
  std::function<void()> during_get;     // runs inside get, before the real read
  std::function<void()> during_delete;  // runs inside delete, before the real removal
  // Counts every open call, failed ones included; being atomic, it may be bumped from several
  // threads.
  std::atomic<int> opens = 0;
};

// Each call first runs its hook, then the injected failure, then the real entry; with the hook
// first, a test can poison the session or block a thread even in a call that then fails.
class FaultyEntry final : public CredentialEntry {
 public:
  FaultyEntry(std::unique_ptr<CredentialEntry> real, Faults& faults)
      : real_(std::move(real)), faults_(faults) {}
  std::expected<void, std::string> set_secret(const std::string& secret) override {
    if (faults_.set_error) return std::unexpected(*faults_.set_error);
    return real_->set_secret(secret);
  }
  // With throw_in_get and get_error both set the throw wins, and during_get runs either way.
  std::expected<std::optional<std::string>, std::string> get_secret() override {
    if (faults_.during_get) faults_.during_get();
    if (faults_.throw_in_get) throw std::runtime_error("keyring exploded");
    if (faults_.get_error) return std::unexpected(*faults_.get_error);
    return real_->get_secret();
  }
  std::expected<void, std::string> delete_secret() override {
    if (faults_.during_delete) faults_.during_delete();
    if (faults_.delete_error) return std::unexpected(*faults_.delete_error);
    return real_->delete_secret();
  }

 private:
  std::unique_ptr<CredentialEntry> real_;
  // Refers to the fixture's Faults, so an entry must not outlive the test that opened it.
  Faults& faults_;
};

// Wraps the fixture's real store: open_error answers before the real store is touched, real open
// errors pass through unchanged, and each opened entry comes back wrapped in a FaultyEntry sharing
// the same Faults.
class FaultyStore final : public CredentialStore {
 public:
  FaultyStore(CredentialStore& real, Faults& faults) : real_(real), faults_(faults) {}
  std::expected<std::unique_ptr<CredentialEntry>, std::string> open(
      std::string_view service, std::string_view user) override {
    ++faults_.opens;
    if (faults_.open_error) return std::unexpected(*faults_.open_error);
    auto entry = real_.open(service, user);
    if (!entry) return std::unexpected(entry.error());
    return std::make_unique<FaultyEntry>(std::move(*entry), faults_);
  }

 private:
  CredentialStore& real_;
  Faults& faults_;
};

// Rows print as their names in test output.
template <typename Row>
requires requires(const Row& row) {
  row.name;
}
// Found by argument-dependent lookup because the row types live in this namespace; the
// requires-clause limits it to types with a name member, so gtest shows such a row by its name
// instead of by its bytes.
void PrintTo(const Row& row, std::ostream* out) {
  *out << row.name;
}

// The rejection text, or a marker that fails every comparison with one.
std::string rejection(const CommandResult& result) {
  // A resolved result becomes text starting with '<', such as "<resolved with null>" for a null
  // reply; no expected rejection text begins that way, so EXPECT_EQ fails and prints what came
  // back.
  return result ? "<resolved with " + result->dump() + ">" : result.error();
}

// ---- fixture --------------------------------------------------------------------------------

class SessionTest : public ::testing::Test {
 protected:
  // Each test starts with no stored token, the service reset and a fresh fault wrapper over the
  // real Secret Service store; the test is skipped rather than failed when the throwaway keyring
  // or a Secret Service is absent.
  void SetUp() override {
    const char* keyring = std::getenv("KOVANTA_TEST_KEYRING");
    // The "on-demand" session has no login keyring; there only OnDemandKeyringTest runs and every
    // fixture test skips.
    if (keyring == nullptr || std::string(keyring) == "on-demand")
      GTEST_SKIP() << "needs the throwaway keyring: run through tests/keyring-session.sh";
    real_ = make_secret_service_store();
    auto entry = real_->open(kSessionService, kSessionUser);
    if (!entry) GTEST_SKIP() << "no Secret Service on the bus: " << entry.error();
    (void)(*entry)->delete_secret();
    service().reset();
    // Built per test: faults_ is a fresh member of each fixture object, and the wrapper keeps a
    // reference to it.
    faulty_ = std::make_unique<FaultyStore>(*real_, faults_);
  }

  // env talks to the keyring directly, faulty_env goes through the wrapper, which behaves like the
  // real store while no fault is set, and unreachable_env sends requests to closed_origin(), which
  // tests expect to end in kUnreachable.
  SessionEnv env() const { return {service().origin(), real_.get()}; }
  SessionEnv faulty_env() const { return {service().origin(), faulty_.get()}; }
  SessionEnv unreachable_env() const { return {closed_origin(), real_.get()}; }

  // Reads the real keyring around the wrapper, so injected faults never change what a test sees
  // here; a failed open or read gives nullopt just like an absent entry.
  std::optional<std::string> stored() const {
    auto entry = real_->open(kSessionService, kSessionUser);
    if (!entry) return std::nullopt;
    auto secret = (*entry)->get_secret();
    return secret ? *secret : std::nullopt;
  }
  // A failed ASSERT here returns only from this helper; the calling test goes on, marked as
  // failed.
  void store(const std::string& token) const {
    ASSERT_TRUE((*real_->open(kSessionService, kSessionUser))->set_secret(token));
  }
  void remove_stored() const {
    (void)(*real_->open(kSessionService, kSessionUser))->delete_secret();
  }

  // locked gives back an empty result when the failed mark is set and the held token otherwise; an
  // empty token slot and a set mark both read as nullopt here.
  static std::optional<std::string> memory(SessionState& session) {
    auto held = session.locked([](std::optional<std::string>& token) { return token; });
    return held ? *held : std::nullopt;
  }
  // A callback that throws inside locked sets the failed mark: from then on every command on the
  // state rejects with kMemoryError, as FailedMarkTest checks.
  static void poison(SessionState& session) {
    (void)session.locked([](std::optional<std::string>&) { throw std::runtime_error("boom"); });
  }

  // Signs in as the demo user and returns the token the service issued.
  std::string sign_in(SessionState& session, const SessionEnv& e) const {
    // Unlike demo_login_args this names a device; each successful sign-in yields a new token,
    // which SecondSignInReplacesStoreAndMemory relies on.
    auto reply = desktop_login(
        {{"input", {{"email", kDemoEmail}, {"password", kDemoPassword}, {"deviceName", "test"}}}},
        session, e);
    EXPECT_TRUE(reply.has_value()) << reply.error();
    // On failure the expectation above is recorded and an empty string returned, so callers go on
    // and compare against an empty token.
    return reply ? reply->at("token").get<std::string>() : std::string();
  }
  std::string sign_in(SessionState& session) const { return sign_in(session, env()); }

  // Every lookup finds no session, keeps nothing in memory and sends nothing.
  void expect_no_session(SessionState& session) const {
    // Restore runs before the memory check because it is the one lookup that would load a stored
    // token into memory; the api and voice lookups follow.
    EXPECT_EQ(rejection(desktop_restore(json::object(), session, env())), kNoStored);
    EXPECT_EQ(memory(session), std::nullopt);
    EXPECT_EQ(rejection(desktop_api({{"method", "GET"}, {"path", "/api/desktop/bootstrap"}},
                                    session, env())),
              kNoStored);
    EXPECT_EQ(rejection(desktop_livekit_token({{"channelId", "ch-sohbet"}}, session, env())),
              kNoStored);
    // Callers must call this while the request log is still empty, before any sign-in in the test.
    EXPECT_TRUE(requests().empty());
  }

  // The log is a JSON array with one object per request carrying method, path, headers under
  // lower-case names, and the body text.
  static json requests() { return service().log(); }
  static std::vector<json> requests_to(const std::string& path) {
    std::vector<json> found;
    for (const auto& r : requests())
      if (r.at("path") == path) found.push_back(r);
    return found;
  }
  // Gives the whole header value, such as "Bearer " followed by the token, or an empty string when
  // the request carried none.
  static std::string bearer_of(const json& request) {
    const auto& headers = request.at("headers");
    return headers.contains("authorization") ? headers.at("authorization").get<std::string>()
                                             : std::string();
  }

  // faulty_ refers to *real_ and to faults_, and members are destroyed in reverse order, so it is
  // declared last to be destroyed first.
  std::unique_ptr<CredentialStore> real_;
  Faults faults_;
  std::unique_ptr<FaultyStore> faulty_;
};

// ---- the token store --------------------------------------------------------------------

TEST_F(SessionTest, FirstStartRejectsEveryLookupAndSendsNothing) {
  // SetUp removed any stored token, so this state has nowhere to find one.
  SessionState session;
  expect_no_session(session);
  EXPECT_EQ(memory(session), std::nullopt);
}

TEST_F(SessionTest, SignInWritesTheSameTokenToStoreAndMemory) {
  SessionState session;
  // The real keyring is used here, so stored() reads exactly what the login wrote.
  const std::string token = sign_in(session);
  EXPECT_FALSE(token.empty());
  EXPECT_EQ(stored(), token);
  EXPECT_EQ(memory(session), token);
}

TEST_F(SessionTest, RestoreAfterRestartKeepsTheStoredTokenAndLaterCallsUseMemory) {
  // The inner block stands for an earlier run of the program: its memory ends with the block while
  // the keyring keeps the token.
  std::string token;
  {
    SessionState earlier_run;
    token = sign_in(earlier_run);
  }
  SessionState session;
  // Restore reads the keyring, checks the token with one bootstrap request and keeps it in memory.
  auto restored = desktop_restore(json::object(), session, env());
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(restored->at("user").at("username"), "demo");
  EXPECT_EQ(memory(session), token);
  // The earlier sign-in went to the login path only, so the single bootstrap request here is the
  // restore's own.
  ASSERT_EQ(requests_to("/api/desktop/bootstrap").size(), 1u);
  EXPECT_EQ(bearer_of(requests_to("/api/desktop/bootstrap")[0]), "Bearer " + token);

  // With the entry gone from the store, only memory can still give the token.
  remove_stored();
  // All three succeed although the keyring is now empty, so once restore has loaded the token
  // every lookup takes it from memory first.
  EXPECT_TRUE(desktop_restore(json::object(), session, env()));
  EXPECT_TRUE(desktop_api({{"method", "GET"}, {"path", "/api/desktop/bootstrap"}}, session, env()));
  EXPECT_TRUE(desktop_livekit_token({{"channelId", "ch-sohbet"}}, session, env()));
}

// On a fresh state the api and voice lookups use the stored token without caching it; only restore
// and sign-in fill the memory.
TEST_F(SessionTest, ApiAfterRestartReadsTheStoreOnEachCallAndKeepsNothing) {
  {
    SessionState earlier_run;
    sign_in(earlier_run);
  }
  SessionState session;
  const json call = {{"method", "GET"}, {"path", "/api/desktop/bootstrap"}};
  EXPECT_TRUE(desktop_api(call, session, env()));
  EXPECT_EQ(memory(session), std::nullopt);
  EXPECT_TRUE(desktop_livekit_token({{"channelId", "ch-sohbet"}}, session, env()));
  EXPECT_EQ(memory(session), std::nullopt);
  // With the entry gone the next calls find nothing, which shows that each call read the keyring
  // again.
  remove_stored();
  EXPECT_EQ(rejection(desktop_api(call, session, env())), kNoStored);
  EXPECT_EQ(rejection(desktop_livekit_token({{"channelId", "ch-sohbet"}}, session, env())),
            kNoStored);
}

TEST_F(SessionTest, SignOutThenRestoreRejectsAlsoAfterRestart) {
  SessionState session;
  sign_in(session);
  // Sign-out resolves with JSON null and clears both places, so neither this state nor a new one
  // finds a session.
  EXPECT_EQ(desktop_logout(json::object(), session, env()), json(nullptr));
  EXPECT_EQ(rejection(desktop_restore(json::object(), session, env())), kNoStored);
  SessionState next_run;
  EXPECT_EQ(rejection(desktop_restore(json::object(), next_run, env())), kNoStored);
}

TEST_F(SessionTest, EntryRemovedFromOutsideKeepsMemoryWorkingUntilRestart) {
  SessionState session;
  sign_in(session);
  // Memory alone keeps this state signed in; next_run has only the emptied keyring to read.
  remove_stored();
  EXPECT_TRUE(desktop_api({{"method", "GET"}, {"path", "/api/desktop/bootstrap"}}, session, env()));
  EXPECT_TRUE(desktop_restore(json::object(), session, env()));
  SessionState next_run;
  EXPECT_EQ(rejection(desktop_restore(json::object(), next_run, env())), kNoStored);
}

TEST_F(SessionTest, SecondSignInReplacesStoreAndMemory) {
  SessionState session;
  const std::string first = sign_in(session);
  // The service issues a new token on each sign-in; the ASSERT guards the premise that the two can
  // be told apart.
  const std::string second = sign_in(session);
  ASSERT_NE(first, second);
  EXPECT_EQ(stored(), second);
  EXPECT_EQ(memory(session), second);
}

// ---- the shared table of answers -----------------------------------------------------------

// The cases of tests/support/host_commands.json, which the page harness's emulation of the host
// runs too.
std::vector<json> host_command_cases() {
  // json::parse throws if the file is missing or is not JSON, so a broken table fails loudly
  // instead of giving zero rows.
  std::ifstream in(KOVANTA_HOST_COMMANDS_JSON);
  return json::parse(in).at("cases").get<std::vector<json>>();
}

// Whether `actual` holds every member of `expected`, recursively.
bool holds(const json& actual, const json& expected) {
  // Anything but an object, arrays included, must be equal as a whole, while an object matches
  // when every expected key is present and matches recursively; for example expected
  // {"user":{"username":"demo"}} matches a reply with more keys, but expected [1] does not match
  // [1,2].
  if (!expected.is_object()) return actual == expected;
  if (!actual.is_object()) return false;
  for (const auto& [key, value] : expected.items())
    if (!actual.contains(key) || !holds(actual.at(key), value)) return false;
  return true;
}

class SharedTableTest : public SessionTest, public ::testing::WithParamInterface<json> {
 protected:
  // Signs in as the row says and runs its command.
  CommandResult run_row(const json& row, SessionState& session, const SessionEnv& e);
  // The token given to the row's session, shown as "session" in the sent list; nullopt for any
  // other session kind.
  std::optional<std::string> token;
};

CommandResult SharedTableTest::run_row(const json& row, SessionState& session,
                                       const SessionEnv& e) {
  // A "demo" row signs in for real; "empty" and "unknown" put "" or a token the service never
  // issued straight into memory, leaving the keyring empty; any other kind leaves the state fresh.
  const std::string kind = row.at("session");
  if (kind == "demo") {
    token = sign_in(session);
  } else if (kind == "empty" || kind == "unknown") {
    token = kind == "empty" ? "" : "kovanta-never-issued";
    // Checks that locked ran its callback, which holds while the failed mark is not set.
    EXPECT_TRUE(session.locked([&](std::optional<std::string>& held) { held = token; }));
  }
  // The log is cleared after the sign-in so the row's sent list covers only its command, and a
  // queued change then affects that command's request.
  service().clear_log();
  if (row.contains("next")) service().next(row.at("next"));
  const std::string command = row.at("command");
  const json& args = row.at("args");
  // Starts as a rejection naming the command, so a row whose command matches none of the four
  // checks below fails with that text.
  CommandResult result = std::unexpected(std::string("no such command in the table: ") + command);
  if (command == "desktop_restore") result = desktop_restore(args, session, e);
  if (command == "desktop_api") result = desktop_api(args, session, e);
  if (command == "desktop_livekit_token") result = desktop_livekit_token(args, session, e);
  if (command == "desktop_login") result = desktop_login(args, session, e);
  return result;
}

TEST_P(SharedTableTest, AnswersAsTheTableSays) {
  const json& row = GetParam();
  SessionState session;

  const CommandResult result = run_row(row, session, env());
  // A rejection must match the table's text exactly, while an answer need only hold the members
  // the table lists; the dump is cut to 300 characters to keep failure output short.
  if (row.contains("reject")) {
    EXPECT_EQ(rejection(result), row.at("reject").get<std::string>());
  } else {
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(holds(*result, row.at("answer"))) << result->dump().substr(0, 300);
  }

  // Each request becomes {method, path, bearer}: bearer is null with no authorization header,
  // "session" when the credential equals this row's token, and the raw credential otherwise; with
  // token "abc", the header "Bearer abc" gives "session" and "Bearer xyz" gives "xyz".
  json sent = json::array();
  for (const auto& request : requests()) {
    // The server drops the blank after an empty token.
    const auto& headers = request.at("headers");
    json bearer = nullptr;
    if (headers.contains("authorization")) {
      const std::string text = headers.at("authorization");
      // substr(7) drops the seven characters of "Bearer "; a header of seven characters or fewer,
      // such as "Bearer" sent for an empty token, gives an empty credential.
      const std::string value = text.size() > 7 ? text.substr(7) : std::string();
      // An empty credential never maps to "session", so the "empty" row's table shows "" rather
      // than "session".
      bearer = !value.empty() && token && value == *token ? "session" : value;
    }
    sent.push_back(
        {{"method", request.at("method")}, {"path", request.at("path")}, {"bearer", bearer}});
  }
  EXPECT_EQ(sent, row.at("sent"));
}

// The program's form: a reply whose text the page reads as the tree comes as that text, and
// reads as the answer the table gives.
TEST_P(SharedTableTest, AnswersTheSameAsText) {
  const json& row = GetParam();
  SessionState session;
  SessionEnv e = env();
  // In text form a command may pass the reply as raw text instead of a parsed tree; rejections
  // stay texts and must match in both forms.
  e.replies = ReplyForm::text;
  CommandResult result = run_row(row, session, e);
  if (row.contains("reject")) {
    EXPECT_EQ(rejection(result), row.at("reject").get<std::string>());
    return;
  }
  ASSERT_TRUE(result) << result.error();
  // passed_text gives the text when the reply came in that form and nullptr otherwise; the text is
  // parsed so the same holds check applies.
  if (const auto* text = passed_text(*result)) {
    auto read =
        read_json(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
    ASSERT_TRUE(read.has_value());
    result = std::move(*read);
  }
  EXPECT_TRUE(holds(*result, row.at("answer"))) << result->dump().substr(0, 300);
}

INSTANTIATE_TEST_SUITE_P(HostCommands, SharedTableTest, ::testing::ValuesIn(host_command_cases()),
                         [](const auto& info) {
                           // gtest names allow only letters, digits and underscores, so every
                           // other byte, each byte of a UTF-8 letter included, becomes '_'; the
                           // index prefix keeps names unique, so row 3 named "no token" becomes
                           // "3_no_token". The cast keeps a negative char out of isalnum.
                           std::string name;
                           for (const char c : info.param.at("name").template get<std::string>())
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return std::to_string(info.index) + "_" + name;
                         });

// ---- the failed mark ----------------------------------------------------------------------

struct CommandRow {
  std::string name;
  // Runs one command with fixed valid arguments on the given state and environment.
  std::function<CommandResult(SessionState&, const SessionEnv&)> run;
};

std::vector<CommandRow> all_five() {
  // Valid arguments for all five commands, so a rejection can only come from the session state or
  // the keyring.
  return {
      {"login",
       [](SessionState& s, const SessionEnv& e) { return desktop_login(demo_login_args(), s, e); }},
      {"logout", [](SessionState& s, const SessionEnv& e) { return desktop_logout({}, s, e); }},
      {"restore", [](SessionState& s, const SessionEnv& e) { return desktop_restore({}, s, e); }},
      {"api",
       [](SessionState& s, const SessionEnv& e) {
         return desktop_api({{"method", "GET"}, {"path", "/api/desktop/bootstrap"}}, s, e);
       }},
      {"livekit",
       [](SessionState& s, const SessionEnv& e) {
         return desktop_livekit_token({{"channelId", "ch-sohbet"}}, s, e);
       }},
  };
}

class FailedMarkTest : public SessionTest, public ::testing::WithParamInterface<CommandRow> {};

// The mark stays set once set, so both calls reject; only sign-in still reaches the service and
// the keyring before it fails on memory.
TEST_P(FailedMarkTest, RejectsWithTheMemoryError) {
  SessionState session;
  const std::string token = sign_in(session);
  // Poisoning after a sign-in means a valid token sits in both places, so the memory error cannot
  // be a missing-token case.
  poison(session);
  service().clear_log();
  EXPECT_EQ(rejection(GetParam().run(session, env())), kMemoryError);
  EXPECT_EQ(rejection(GetParam().run(session, env())), kMemoryError);
  // The store is not affected by the mark; sign-in alone has written its new token there.
  if (GetParam().name != "login") {
    EXPECT_EQ(stored(), token);
    EXPECT_TRUE(requests().empty());
  } else {
    // Sign-in wrote a newer token to the keyring, so the stored value differs from the first.
    EXPECT_NE(stored(), token);
  }
}

INSTANTIATE_TEST_SUITE_P(AllFive, FailedMarkTest, ::testing::ValuesIn(all_five()),
                         [](const auto& info) { return info.param.name; });

TEST_F(SessionTest, AFailureInTheApiStoreReadLeavesTheMemoryUsable) {
  {
    SessionState earlier_run;
    sign_in(earlier_run);
  }
  SessionState session;
  // The fresh state has no token in memory, so desktop_api must read the store and meets the
  // throw.
  faults_.throw_in_get = true;
  // The store is read outside the lock: what it throws is no failure of the memory.
  EXPECT_ANY_THROW((void)desktop_api({{"method", "GET"}, {"path", "/api/desktop/bootstrap"}},
                                     session, faulty_env()));
  faults_.throw_in_get = false;
  // Restore succeeding against the real keyring shows the throw did not set the failed mark.
  EXPECT_TRUE(desktop_restore({}, session, env()));
}

TEST_F(SessionTest, ASlowStoreReadHoldsUpNoOtherSessionCommand) {
  {
    SessionState earlier_run;
    sign_in(earlier_run);
  }
  SessionState session;  // no token in memory: every lookup reads the store
  std::mutex mutex;
  std::condition_variable changed;
  // reading tells the main thread that the api thread is inside the store read; released lets that
  // read go on. Both are guarded by mutex.
  bool reading = false;
  bool released = false;
  // The keyring waits for its unlock prompt.
  faults_.during_get = [&] {
    std::unique_lock lock(mutex);
    reading = true;
    changed.notify_all();
    // The predicate covers spurious wakeups and a release that comes before the wait starts.
    changed.wait(lock, [&] { return released; });
  };
  std::thread api([&] {
    (void)desktop_api({{"method", "GET"}, {"path", "/api/desktop/bootstrap"}}, session,
                      faulty_env());
  });
  {
    std::unique_lock lock(mutex);
    // The others start only once the read is under way, so they really overlap the blocked read.
    changed.wait(lock, [&] { return reading; });
  }
  // Sign-in and sign-out both take the lock; neither waits for the prompt.
  auto others = std::async(std::launch::async, [&] {
    sign_in(session);
    return desktop_logout({}, session, env());
  });
  // A bounded wait turns a blocked command into a failure instead of a hang; released is set
  // either way, so the api thread ends and join returns.
  const bool finished = others.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  {
    std::lock_guard lock(mutex);
    // Set under the mutex so the waiting predicate cannot miss it.
    released = true;
  }
  changed.notify_all();
  api.join();
  EXPECT_TRUE(finished) << "a session command waited for the store read of another";
  // Sign-in then sign-out on the same state ends with the JSON null of a sign-out.
  EXPECT_EQ(others.get(), json(nullptr));
}

TEST_F(SessionTest, RestoreRejectsWhenTheMarkIsSetBetweenItsTwoLockedSteps) {
  {
    SessionState earlier_run;
    sign_in(earlier_run);
  }
  SessionState session;
  // The poison lands while restore reads the keyring, after its first locked step has found no
  // token in memory.
  faults_.during_get = [&session] { poison(session); };
  // No bootstrap request is sent, so restore's second locked step comes before its request to the
  // service.
  EXPECT_EQ(rejection(desktop_restore({}, session, faulty_env())), kMemoryError);
  EXPECT_TRUE(requests_to("/api/desktop/bootstrap").empty());
}

// ---- sign-in -------------------------------------------------------------------------------

struct LoginRow {
  std::string name;
  json args;
  // Accepted: the deviceName the service must receive. Rejected: the reader's message.
  std::optional<json> sent_device_name;
  std::string reader_message;
};

std::vector<LoginRow> login_rows() {
  // with() merges extra keys into the demo object, replacing keys it shares, so
  // with({{"deviceName", "x"}}) gives {"input": {email, password, "deviceName": "x"}}.
  const json demo = {{"email", kDemoEmail}, {"password", kDemoPassword}};
  auto with = [&demo](const json& extra) {
    json input = demo;
    input.update(extra);
    return json{{"input", input}};
  };
  return {
      {"ObjectWithoutDeviceName", {{"input", demo}}, json(nullptr), ""},
      {"ObjectDeviceNameNull", with({{"deviceName", nullptr}}), json(nullptr), ""},
      {"ObjectDeviceNameEmpty", with({{"deviceName", ""}}), json(""), ""},
      {"ObjectDeviceNameText", with({{"deviceName", "Kovanta Linux"}}), json("Kovanta Linux"), ""},
      {"ObjectOtherKeysIgnored", with({{"remember", true}, {"Password", 5}}), json(nullptr), ""},
      {"ArrayThreeStrings",
       {{"input", {kDemoEmail, kDemoPassword, "masaüstü"}}},
       json("masaüstü"),
       ""},
      {"ArrayTwoStringsAndNull",
       {{"input", {kDemoEmail, kDemoPassword, nullptr}}},
       json(nullptr),
       ""},
      {"EmailWithCapital",
       {{"input", {{"Email", kDemoEmail}, {"password", kDemoPassword}}}},
       std::nullopt,
       "missing field `email`"},
      {"PasswordMissing",
       {{"input", {{"email", kDemoEmail}}}},
       std::nullopt,
       "missing field `password`"},
      {"EmptyObject", {{"input", json::object()}}, std::nullopt, "missing field `email`"},
      {"EmailNumber",
       {{"input", {{"email", 5}, {"password", kDemoPassword}}}},
       std::nullopt,
       "invalid type: number, expected a string"},
      {"PasswordNull",
       {{"input", {{"email", kDemoEmail}, {"password", nullptr}}}},
       std::nullopt,
       "invalid type: null, expected a string"},
      {"DeviceNameNumber", with({{"deviceName", 7}}), std::nullopt,
       "invalid type: number, expected a string or null"},
      {"DeviceNameObject", with({{"deviceName", json::object()}}), std::nullopt,
       "invalid type: object, expected a string or null"},
      {"ArrayTwoStrings",
       {{"input", {kDemoEmail, kDemoPassword}}},
       std::nullopt,
       "invalid length 2, expected struct LoginInput with 3 elements (email, password, "
       "deviceName)"},
      {"ArrayEmpty",
       {{"input", json::array()}},
       std::nullopt,
       "invalid length 0, expected struct LoginInput with 3 elements (email, password, "
       "deviceName)"},
      {"ArrayFourElements",
       {{"input", {kDemoEmail, kDemoPassword, nullptr, "x"}}},
       std::nullopt,
       "invalid length 4, expected fewer elements in array"},
      {"ArrayEmailNumber",
       {{"input", {1, kDemoPassword, nullptr}}},
       std::nullopt,
       "invalid type: number, expected a string"},
      {"ArrayDeviceNameBoolean",
       {{"input", {kDemoEmail, kDemoPassword, false}}},
       std::nullopt,
       "invalid type: boolean, expected a string or null"},
      {"String",
       {{"input", "demo"}},
       std::nullopt,
       "invalid type: string, expected struct LoginInput"},
      {"Null",
       {{"input", nullptr}},
       std::nullopt,
       "invalid type: null, expected struct LoginInput"},
      {"Number", {{"input", 3}}, std::nullopt, "invalid type: number, expected struct LoginInput"},
  };
}

class LoginInputTest : public SessionTest, public ::testing::WithParamInterface<LoginRow> {};

TEST_P(LoginInputTest, ReadsOrRejects) {
  const LoginRow& row = GetParam();
  SessionState session;
  auto result = desktop_login(row.args, session, env());
  // A rejected input sends nothing and leaves keyring and memory empty.
  if (!row.sent_device_name) {
    EXPECT_EQ(rejection(result),
              invalid_argument_text("desktop_login", "input", row.reader_message));
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(stored(), std::nullopt);
    EXPECT_EQ(memory(session), std::nullopt);
    return;
  }
  ASSERT_TRUE(result) << result.error();
  const auto sent = requests_to("/api/desktop/auth/login");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].at("method"), "POST");
  // The login request carries no authorization header, and its body always names deviceName.
  EXPECT_FALSE(sent[0].at("headers").contains("authorization"));
  // Compared after parsing, so key order and spacing in the body text do not matter.
  EXPECT_EQ(json::parse(sent[0].at("body").get<std::string>()),
            (json{{"email", kDemoEmail},
                  {"password", kDemoPassword},
                  {"deviceName", *row.sent_device_name}}));
}

INSTANTIATE_TEST_SUITE_P(Rows, LoginInputTest, ::testing::ValuesIn(login_rows()),
                         [](const auto& info) { return info.param.name; });

TEST_F(SessionTest, LoginWithoutInputIsTheMissingArgumentText) {
  SessionState session;
  // A missing input key gets the missing-argument text, while an input that is null gets the
  // invalid-type text of the Null row.
  EXPECT_EQ(rejection(desktop_login(json::object(), session, env())),
            missing_argument_text("desktop_login", "input"));
  EXPECT_TRUE(requests().empty());
}

TEST_F(SessionTest, LoginPassesEmptyStringsToTheService) {
  SessionState session;
  // Empty strings are not refused locally: the request goes out and the service's own rejection
  // text comes back.
  auto result = desktop_login({{"input", {{"email", ""}, {"password", ""}}}}, session, env());
  EXPECT_EQ(rejection(result), "E-posta adresi veya şifre hatalı.");
  EXPECT_EQ(requests_to("/api/desktop/auth/login").size(), 1u);
}

struct ReplyRow {
  std::string name;
  json reply;
};

class LoginReplyWithoutTokenTest : public SessionTest,
                                   public ::testing::WithParamInterface<ReplyRow> {};

TEST_P(LoginReplyWithoutTokenTest, RejectsAndStoresNothing) {
  SessionState session;
  // The earlier sign-in gives a session that the failed sign-in must leave untouched.
  const std::string earlier = sign_in(session);
  // match limits the queued JSON reply to the next request to the login path.
  service().next({{"match", "/api/desktop/auth/login"}, {"json", GetParam().reply}});
  EXPECT_EQ(rejection(desktop_login(demo_login_args(), session, env())),
            "Oturum anahtarı alınamadı.");
  EXPECT_EQ(stored(), earlier);
  EXPECT_EQ(memory(session), earlier);
}

TEST_P(LoginReplyWithoutTokenTest, RejectsAndStoresNothingAsText) {
  SessionState session;
  const std::string earlier = sign_in(session);
  service().next({{"match", "/api/desktop/auth/login"}, {"json", GetParam().reply}});
  SessionEnv e = env();
  // The token check applies also when the reply is passed as text.
  e.replies = ReplyForm::text;
  EXPECT_EQ(rejection(desktop_login(demo_login_args(), session, e)), "Oturum anahtarı alınamadı.");
  EXPECT_EQ(stored(), earlier);
  EXPECT_EQ(memory(session), earlier);
}

// Besides replies with no string token, the rows turn away tokens holding a line break, NUL,
// space, tab, DEL or a non-ASCII letter, an empty token and one of 4097 bytes; 4096 bytes is still
// taken, as a later test shows.
INSTANTIATE_TEST_SUITE_P(
    Replies, LoginReplyWithoutTokenTest,
    ::testing::Values(ReplyRow{"Null", nullptr}, ReplyRow{"Array", json::array({"token"})},
                      ReplyRow{"String", "token"},
                      ReplyRow{"NoToken", {{"bootstrap", json::object()}}},
                      ReplyRow{"TokenNumber", {{"token", 12}}},
                      ReplyRow{"TokenObject", {{"token", json::object()}}},
                      ReplyRow{"TokenNull", {{"token", nullptr}}},
                      // Not one plain bearer credential.
                      ReplyRow{"TokenLineBreak", {{"token", "tok\r\nx-evil: 1"}}},
                      ReplyRow{"TokenNewline", {{"token", "tok\nx"}}},
                      ReplyRow{"TokenNul", {{"token", std::string("tok\0x", 5)}}},
                      ReplyRow{"TokenSpace", {{"token", "tok en"}}},
                      ReplyRow{"TokenTab", {{"token", "tok\ten"}}},
                      ReplyRow{"TokenDelete", {{"token", "tok\x7f"}}},
                      ReplyRow{"TokenNotAscii", {{"token", "tök"}}},
                      // No credential at all, and more than a request header carries.
                      ReplyRow{"TokenEmpty", {{"token", ""}}},
                      ReplyRow{"TokenTooLongForAHeader", {{"token", std::string(4097, 'k')}}}),
    [](const auto& info) { return info.param.name; });

// A stored token that no request could carry, written by an earlier run or another program.
struct TokenRow {
  std::string name;
  std::string token;
};

class StoredUnsafeTokenTest : public SessionTest, public ::testing::WithParamInterface<TokenRow> {};

TEST_P(StoredUnsafeTokenTest, IsNoSessionForEveryLookup) {
  // Written straight to the keyring, without the checks a sign-in applies to a reply's token.
  store(GetParam().token);
  SessionState session;
  expect_no_session(session);
  // Sign-out still removes it, and tells the service nothing it could not read.
  EXPECT_EQ(desktop_logout(json::object(), session, env()), json(nullptr));
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_TRUE(requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Tokens, StoredUnsafeTokenTest,
                         ::testing::Values(TokenRow{"LineBreak", "tok\r\nx-evil: 1"},
                                           TokenRow{"Newline", "tok\nx"},
                                           TokenRow{"Space", "tok en"},
                                           TokenRow{"Delete", "tok\x7f"},
                                           TokenRow{"NotAscii", "tök"}, TokenRow{"Empty", ""},
                                           TokenRow{"TooLongForAHeader", std::string(4097, 'k')}),
                         [](const auto& info) { return info.param.name; });

TEST_F(SessionTest, LoginAcceptsAReplyWithoutBootstrap) {
  SessionState session;
  // A reply holding only a token is enough: the command resolves with that reply as is and keeps
  // its token.
  service().next({{"match", "/api/desktop/auth/login"}, {"json", {{"token", "kovanta-token"}}}});
  auto result = desktop_login(demo_login_args(), session, env());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, (json{{"token", "kovanta-token"}}));
  EXPECT_EQ(stored(), "kovanta-token");
  EXPECT_EQ(memory(session), "kovanta-token");
}

// The longest token taken (4096 bytes) is kept and reaches the service whole.
TEST_F(SessionTest, ATokenOfTheLongestSizeTakenIsKeptAndSent) {
  // 4096 bytes passes the length check that turns away 4097.
  const std::string longest(4096, 'k');
  SessionState session;
  service().next({{"match", "/api/desktop/auth/login"},
                  {"json", {{"token", longest}, {"bootstrap", json::object()}}}});
  ASSERT_TRUE(desktop_login(demo_login_args(), session, env()));
  EXPECT_EQ(stored(), longest);
  EXPECT_EQ(memory(session), longest);
  SessionState next_run;
  // The service never issued it.
  EXPECT_EQ(rejection(desktop_restore({}, next_run, env())), "Oturum geçersiz");
  // The one bootstrap request is next_run's restore, carrying the whole 4096-byte token after
  // "Bearer ".
  const auto sent = requests_to("/api/desktop/bootstrap");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(bearer_of(sent[0]), "Bearer " + longest);
}

TEST_F(SessionTest, LoginResolvesWithTheWholeReply) {
  SessionState session;
  auto result = desktop_login(demo_login_args(), session, env());
  ASSERT_TRUE(result) << result.error();
  // The whole reply is passed on, bootstrap included, not only the token.
  EXPECT_TRUE(result->at("token").is_string());
  EXPECT_EQ(result->at("bootstrap").at("user").at("email"), kDemoEmail);
}

TEST_F(SessionTest, LoginAsTextResolvesWithTheWholeReplyAndKeepsItsToken) {
  SessionState session;
  SessionEnv e = env();
  e.replies = ReplyForm::text;
  auto result = desktop_login(demo_login_args(), session, e);
  ASSERT_TRUE(result) << result.error();
  // In text form the login still reads the token out of the reply, and the text passed on holds
  // that same token.
  const auto* text = passed_text(*result);
  ASSERT_NE(text, nullptr);
  auto read =
      read_json(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->at("bootstrap").at("user").at("email"), kDemoEmail);
  const std::string token = read->at("token");
  EXPECT_EQ(stored(), token);
  EXPECT_EQ(memory(session), token);
}

json with_match(json change, const std::string& match) {
  // Added so the change affects only the next request to that path.
  change["match"] = match;
  return change;
}

struct LoginFailureRow {
  // change is a reply change queued on the service, unreachable sends the login to a closed
  // origin, fault sets keyring failures, and expected is the exact rejection text.
  std::string name;
  json change;  // queued on the service; null for none
  bool unreachable = false;
  std::function<void(Faults&)> fault;
  std::string expected;
  bool stores_new_token = false;
};

std::vector<LoginFailureRow> login_failure_rows() {
  // Service error texts pass through, a non-JSON reply gives a text naming the HTTP status, an
  // open failure gives the store's words alone, and a failed write gets the prefix the on-demand
  // test also checks.
  return {
      {"WrongPassword", nullptr, false, nullptr, "E-posta adresi veya şifre hatalı."},
      {"ServiceError",
       {{"status", 503}, {"json", {{"error", "Bakımdayız."}}}},
       false,
       nullptr,
       "Bakımdayız."},
      {"HtmlFromProxy",
       {{"status", 502}, {"html", true}},
       false,
       nullptr,
       "Kovanta API beklenmeyen bir yanıt verdi (HTTP 502)."},
      {"Unreachable", nullptr, true, nullptr, kUnreachable},
      {"EntryCannotBeOpened", nullptr, false,
       [](Faults& f) { f.open_error = "Cannot open the login keyring"; },
       "Cannot open the login keyring"},
      {"EntryCannotBeSet", nullptr, false, [](Faults& f) { f.set_error = "Collection is locked"; },
       "Masaüstü anahtarlığına oturum kaydedilemedi: Collection is locked"},
  };
}

class LoginFailureTest : public SessionTest,
                         public ::testing::WithParamInterface<LoginFailureRow> {};

TEST_P(LoginFailureTest, LeavesTheEarlierTokenInMemoryAndStore) {
  const LoginFailureRow& row = GetParam();
  SessionState session;
  const std::string earlier = sign_in(session);
  // Queued and set after the first sign-in, so only the failing login meets them.
  if (!row.change.is_null()) service().next(with_match(row.change, "/api/desktop/auth/login"));
  if (row.fault) row.fault(faults_);
  // faulty_env behaves as the real keyring unless the row set a fault.
  SessionEnv e = row.unreachable ? unreachable_env() : faulty_env();
  // Only the WrongPassword row fails through its credentials; the others use the demo password, so
  // their change or fault is the only cause.
  const std::string password = row.name == "WrongPassword" ? "yanlış" : kDemoPassword;
  auto result =
      desktop_login({{"input", {{"email", kDemoEmail}, {"password", password}}}}, session, e);
  EXPECT_EQ(rejection(result), row.expected);
  EXPECT_EQ(stored(), earlier);
  // In the EntryCannotBeSet row memory still holds the earlier token, so a failed keyring write
  // leaves memory as it was.
  EXPECT_EQ(memory(session), earlier);
}

INSTANTIATE_TEST_SUITE_P(Rows, LoginFailureTest, ::testing::ValuesIn(login_failure_rows()),
                         [](const auto& info) { return info.param.name; });

// ---- restore ----------------------------------------------------------------------------------

TEST_F(SessionTest, RestoreWithARejectedTokenKeepsItInMemoryAndStore) {
  // A token the service never issued: restore passes on the service's rejection text yet keeps the
  // token in memory and keyring.
  store("stale-token");
  SessionState session;
  EXPECT_EQ(rejection(desktop_restore({}, session, env())), "Oturum geçersiz");
  EXPECT_EQ(memory(session), "stale-token");
  EXPECT_EQ(stored(), "stale-token");
}

TEST_F(SessionTest, RestoreWhileUnreachableKeepsTheStoredTokenInMemory) {
  {
    SessionState earlier_run;
    sign_in(earlier_run);
  }
  const auto token = stored();
  SessionState session;
  // Restore puts the stored token in memory even though its request fails.
  EXPECT_EQ(rejection(desktop_restore({}, session, unreachable_env())), kUnreachable);
  EXPECT_EQ(memory(session), token);
}

TEST_F(SessionTest, RestoreWhenTheEntryCannotBeOpenedPassesTheStoreText) {
  // The open error comes back word for word, and nothing is sent.
  faults_.open_error = "The name org.freedesktop.secrets was not provided by any .service files";
  SessionState session;
  EXPECT_EQ(rejection(desktop_restore({}, session, faulty_env())), *faults_.open_error);
  EXPECT_TRUE(requests().empty());
}

TEST_F(SessionTest, UnreadableStoreIsNoStoredSessionForEveryLookup) {
  store("kept");
  // A failed read counts as no stored session for all three lookups, unlike a failed open in the
  // next test, whose words are passed on.
  faults_.get_error = "Cannot create an item in a locked collection";
  SessionState session;
  EXPECT_EQ(rejection(desktop_restore({}, session, faulty_env())), kNoStored);
  EXPECT_EQ(rejection(desktop_api({{"method", "GET"}, {"path", "/api/desktop/bootstrap"}}, session,
                                  faulty_env())),
            kNoStored);
  EXPECT_EQ(rejection(desktop_livekit_token({{"channelId", "x"}}, session, faulty_env())),
            kNoStored);
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(stored(), "kept");
}

TEST_F(SessionTest, OpenFailureIsTheStoreTextForApiAndVoice) {
  // For the api and voice lookups a failed open gives the store's words unchanged.
  faults_.open_error = "No such secret collection at path: /";
  SessionState session;
  EXPECT_EQ(rejection(desktop_api({{"method", "GET"}, {"path", "/api/desktop/bootstrap"}}, session,
                                  faulty_env())),
            *faults_.open_error);
  EXPECT_EQ(rejection(desktop_livekit_token({{"channelId", "x"}}, session, faulty_env())),
            *faults_.open_error);
}

// ---- sign-out --------------------------------------------------------------------------------

TEST_F(SessionTest, SignOutSendsTheStoredTokenNotTheOneInMemory) {
  // Both states share one keyring: session keeps the first token in memory while other_run's
  // sign-in overwrites the keyring.
  SessionState session;
  sign_in(session);
  SessionState other_run;
  const std::string stored_token = sign_in(other_run);  // replaces the store only
  EXPECT_EQ(desktop_logout({}, session, env()), json(nullptr));
  const auto sent = requests_to("/api/desktop/auth/logout");
  ASSERT_EQ(sent.size(), 1u);
  // The logout request carries the keyring's token and an empty body, and both places end empty.
  EXPECT_EQ(bearer_of(sent[0]), "Bearer " + stored_token);
  EXPECT_EQ(sent[0].at("body"), "");
  EXPECT_EQ(memory(session), std::nullopt);
  EXPECT_EQ(stored(), std::nullopt);
}

TEST_F(SessionTest, SignOutWithNothingStoredSendsNothing) {
  SessionState session;
  // With nothing stored, sign-out resolves with null and sends no request.
  EXPECT_EQ(desktop_logout({}, session, env()), json(nullptr));
  EXPECT_TRUE(requests().empty());
}

TEST_F(SessionTest, SignOutWithTokenOnlyInMemoryEmptiesMemoryAndSendsNothing) {
  SessionState session;
  sign_in(session);
  remove_stored();
  service().clear_log();
  // Sign-out takes its token from the keyring only, so with the entry gone it just empties memory
  // and sends nothing.
  EXPECT_EQ(desktop_logout({}, session, env()), json(nullptr));
  EXPECT_EQ(memory(session), std::nullopt);
  EXPECT_TRUE(requests().empty());
}

TEST_F(SessionTest, TwoSignOutsInARowBothResolveAndTheSecondSendsNothing) {
  SessionState session;
  sign_in(session);
  EXPECT_EQ(desktop_logout({}, session, env()), json(nullptr));
  EXPECT_EQ(requests_to("/api/desktop/auth/logout").size(), 1u);
  // The second sign-out finds nothing stored, still resolves, and adds no request.
  EXPECT_EQ(desktop_logout({}, session, env()), json(nullptr));
  EXPECT_EQ(requests_to("/api/desktop/auth/logout").size(), 1u);
  EXPECT_EQ(rejection(desktop_restore({}, session, env())), kNoStored);
}

// The stored session is gone before the service hears of the sign-out, so a program that ends
// while the service holds back its answer keeps no session.
TEST_F(SessionTest, SignOutRemovesTheStoredSessionBeforeTellingTheService) {
  SessionState session;
  const std::string token = sign_in(session);
  service().clear_log();
  std::optional<std::size_t> told_before_removal;
  // Runs just before the real removal and counts the logout requests the service has seen by then;
  // it stays nullopt if delete is never called, so the check below also shows deletion took place.
  faults_.during_delete = [&] {
    told_before_removal = requests_to("/api/desktop/auth/logout").size();
  };
  EXPECT_EQ(desktop_logout({}, session, faulty_env()), json(nullptr));
  EXPECT_EQ(told_before_removal, 0u);
  const auto sent = requests_to("/api/desktop/auth/logout");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(bearer_of(sent[0]), "Bearer " + token);
  EXPECT_EQ(stored(), std::nullopt);
}

// Whatever the service makes of the sign-out, the local session ends; a store that cannot remove
// the stored session ends nothing: the sign-out rejects with the store's words and the session
// stays as it was, usable and stored, for a retry.
struct LogoutRow {
  std::string name;
  // change is queued without a match, so it affects the next request whatever its path; rejects
  // holds the expected text when the keyring step fails and stays nullopt when sign-out should
  // succeed.
  json change;
  bool unreachable = false;
  std::function<void(Faults&)> fault = nullptr;
  std::optional<std::string> rejects = std::nullopt;
};

class LogoutOutcomeTest : public SessionTest, public ::testing::WithParamInterface<LogoutRow> {};

TEST_P(LogoutOutcomeTest, EndsTheLocalSessionOrNothing) {
  const LogoutRow& row = GetParam();
  SessionState session;
  const std::string token = sign_in(session);
  service().clear_log();
  if (!row.change.is_null()) service().next(row.change);
  if (row.fault) row.fault(faults_);
  // The closed origin is paired with the wrapper too, so every row goes through FaultyStore.
  SessionEnv e = row.unreachable ? SessionEnv{closed_origin(), faulty_.get()} : faulty_env();
  const CommandResult result = desktop_logout({}, session, e);
  // A keyring failure leaves the session in place and sends nothing, since the keyring is read and
  // cleared before any request.
  if (row.rejects) {
    EXPECT_EQ(rejection(result), *row.rejects);
    EXPECT_EQ(memory(session), token);
    EXPECT_EQ(stored(), token);
    EXPECT_TRUE(requests().empty());
    return;
  }
  EXPECT_EQ(result, json(nullptr));
  EXPECT_EQ(memory(session), std::nullopt);
  EXPECT_EQ(stored(), std::nullopt);
  // A request to the closed origin never reaches the test service, so the unreachable row shows no
  // logout request.
  EXPECT_EQ(requests_to("/api/desktop/auth/logout").size(), row.unreachable ? 0u : 1u);
}

// Service failures of any kind still end the local session; each keyring failure rejects with the
// store's words, a failed read included, unlike restore and the api, where an unreadable keyring
// means no stored session.
INSTANTIATE_TEST_SUITE_P(
    Rows, LogoutOutcomeTest,
    ::testing::Values(
        LogoutRow{"ServiceAccepts", nullptr},
        LogoutRow{"ServiceError", {{"status", 500}, {"json", {{"error", "Sunucu hatası."}}}}},
        LogoutRow{"ServiceHtml", {{"status", 502}, {"html", true}}},
        LogoutRow{"Unreachable", nullptr, true},
        LogoutRow{"EntryCannotBeOpened", nullptr, false,
                  [](Faults& f) { f.open_error = "Cannot open"; }, "Cannot open"},
        LogoutRow{"StoreUnreadable", nullptr, false, [](Faults& f) { f.get_error = "Cannot read"; },
                  "Cannot read"},
        LogoutRow{"EntryCannotBeDeleted", nullptr, false,
                  [](Faults& f) { f.delete_error = "Cannot delete"; }, "Cannot delete"}),
    [](const auto& info) { return info.param.name; });

// ---- the API proxy ---------------------------------------------------------------------------

struct ApiRow {
  std::string name;
  json args;
  std::string expected;  // rejection text
};

// The rows show the proxy's rules: the path must start with "/api/desktop/" as written, case and
// final slash included, with no ".." segment, plain, percent-encoded or with backslashes; the
// method must be an exact upper-case name, PUT and HEAD refused; a bad path is reported before a
// bad method, but a malformed method argument before a path argument.
std::vector<ApiRow> refused_api_rows() {
  const std::string path_text = "İzin verilmeyen masaüstü API yolu";
  const std::string method_text = "İzin verilmeyen HTTP yöntemi";
  auto call = [](const std::string& method, const std::string& path) {
    return json{{"method", method}, {"path", path}};
  };
  return {
      {"PrefixWithoutFinalSlash", call("GET", "/api/desktop"), path_text},
      {"PrefixUpperCase", call("GET", "/API/DESKTOP/bootstrap"), path_text},
      {"PrefixOneLetterUpper", call("GET", "/api/Desktop/bootstrap"), path_text},
      {"SegmentMerelyBeginsWithDesktop", call("GET", "/api/desktopx/y"), path_text},
      {"DotDotIntoVoice", call("GET", "/api/desktop/../livekit?room=1"), path_text},
      {"EncodedDotDotIntoVoice", call("GET", "/api/desktop/%2e%2e/livekit?room=1"), path_text},
      {"MixedEncodedDotDot", call("GET", "/api/desktop/.%2E/livekit?room=1"), path_text},
      {"BackslashDotDot", call("GET", "/api/desktop\\..\\livekit?room=1"), path_text},
      {"DotDotAtEnd", call("GET", "/api/desktop/.."), path_text},
      {"Relative", call("GET", "api/desktop/bootstrap"), path_text},
      {"Empty", call("GET", ""), path_text},
      {"OtherHost", call("GET", "@evil.example/api/desktop/bootstrap"), path_text},
      {"LowerCaseGet", call("get", "/api/desktop/bootstrap"), method_text},
      {"Put", call("PUT", "/api/desktop/bootstrap"), method_text},
      {"Head", call("HEAD", "/api/desktop/bootstrap"), method_text},
      {"PaddedMethod", call(" GET", "/api/desktop/bootstrap"), method_text},
      {"BadPathAndBadMethod", call("PUT", "/api/livekit?room=1"), path_text},
      {"MethodMissing",
       {{"path", "/api/desktop/bootstrap"}},
       missing_argument_text("desktop_api", "method")},
      {"MethodNumber",
       {{"method", 1}, {"path", "/api/desktop/bootstrap"}},
       invalid_argument_text("desktop_api", "method", "invalid type: number, expected a string")},
      {"PathMissing", {{"method", "GET"}}, missing_argument_text("desktop_api", "path")},
      {"PathNull",
       {{"method", "GET"}, {"path", nullptr}},
       invalid_argument_text("desktop_api", "path", "invalid type: null, expected a string")},
      {"MethodCheckedBeforePath",
       {{"method", false}},
       invalid_argument_text("desktop_api", "method", "invalid type: boolean, expected a string")},
  };
}

class ApiRefusedTest : public SessionTest, public ::testing::WithParamInterface<ApiRow> {};

TEST_P(ApiRefusedTest, RejectsAndSendsNothing) {
  SessionState session;
  // Signed in first, so a refusal cannot be a missing token; it comes before any request and
  // leaves the session as it was.
  const std::string token = sign_in(session);
  service().clear_log();
  EXPECT_EQ(rejection(desktop_api(GetParam().args, session, env())), GetParam().expected);
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(memory(session), token);
  EXPECT_EQ(stored(), token);
}

INSTANTIATE_TEST_SUITE_P(Rows, ApiRefusedTest, ::testing::ValuesIn(refused_api_rows()),
                         [](const auto& info) { return info.param.name; });

TEST_F(SessionTest, ApiRequestsAPathWithADotSegmentRemoved) {
  SessionState session;
  sign_in(session);
  // Single-dot segments are dropped and the request goes to the resulting path, which the service
  // answers with that channel's messages.
  auto reply = desktop_api(
      {{"method", "GET"}, {"path", "/api/desktop/./channels/ch-genel/./messages"}}, session, env());
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->at("messages").at(0).at("content"), "Herkese merhaba!");
  EXPECT_EQ(requests_to("/api/desktop/channels/ch-genel/messages").size(), 1u);
}

struct BodyRow {
  std::string name;
  std::string method;
  std::optional<json> body;  // nullopt: no `body` key
  std::string sent;          // the body text the service receives
};

class ApiBodyTest : public SessionTest, public ::testing::WithParamInterface<BodyRow> {};

TEST_P(ApiBodyTest, SendsTheBodyWhenThereIsOne) {
  const BodyRow& row = GetParam();
  SessionState session;
  sign_in(session);
  service().clear_log();
  json args = {{"method", row.method}, {"path", "/api/desktop/bootstrap"}};
  // A row with nullopt leaves the key out, which differs from a body of JSON null.
  if (row.body) args["body"] = *row.body;
  (void)desktop_api(args, session, env());
  const json log = requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].at("method"), row.method);
  // The body is sent as compact JSON; null or absent sends an empty body, while false, 0 and ""
  // are sent as written, even with GET and DELETE.
  EXPECT_EQ(log[0].at("body"), row.sent);
  // A content-type header goes with exactly those requests whose body is not empty.
  EXPECT_EQ(log[0].at("headers").contains("content-type"), !row.sent.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ApiBodyTest,
    ::testing::Values(BodyRow{"Missing", "POST", std::nullopt, ""},
                      BodyRow{"Null", "POST", json(nullptr), ""},
                      BodyRow{"False", "POST", json(false), "false"},
                      BodyRow{"Zero", "PATCH", json(0), "0"},
                      BodyRow{"EmptyString", "POST", json(""), "\"\""},
                      BodyRow{"GetWithBody", "GET", json{{"a", 1}}, "{\"a\":1}"},
                      BodyRow{"DeleteWithBody", "DELETE", json::array({1, "ç"}), "[1,\"ç\"]"}),
    [](const auto& info) { return info.param.name; });

TEST_F(SessionTest, ApiPassesServiceRepliesAndTextsUnchanged) {
  SessionState session;
  const std::string token = sign_in(session);
  const json call = {{"method", "POST"},
                     {"path", "/api/desktop/channels/ch-genel/messages"},
                     {"body", {{"content", "selam"}}}};
  auto sent = desktop_api(call, session, env());
  ASSERT_TRUE(sent) << sent.error();
  // A successful service reply comes back as the command's result.
  EXPECT_EQ(sent->at("message").at("content"), "selam");
  // A service error text becomes the rejection text as is.
  EXPECT_EQ(rejection(desktop_api({{"method", "POST"},
                                   {"path", "/api/desktop/servers/join"},
                                   {"body", {{"invite", "yok"}}}},
                                  session, env())),
            "Davet kodu geçersiz.");
  // With no match, the change applies to the next request on any path; a 401 passes through like
  // any other error.
  service().next({{"status", 401}, {"json", {{"error", "Oturum geçersiz"}}}});
  EXPECT_EQ(rejection(desktop_api(call, session, env())), "Oturum geçersiz");
  // A rejected request changes nothing.
  EXPECT_EQ(memory(session), token);
  EXPECT_EQ(stored(), token);
}

// ---- voice credentials ----------------------------------------------------------------------

struct RoomRow {
  std::string name;
  std::string channel_id;
  std::string path;
};

class VoicePathTest : public SessionTest, public ::testing::WithParamInterface<RoomRow> {};

// The channel id goes into the room query percent-encoded byte by byte: letters, digits and - . _
// ~ stay, anything else becomes %XX in upper-case hex of its UTF-8 bytes, so "ç" (bytes C3 A7)
// becomes %C3%A7 and a space %20.
TEST_P(VoicePathTest, PercentEncodesTheChannelId) {
  SessionState session;
  const std::string token = sign_in(session);
  service().clear_log();
  (void)desktop_livekit_token({{"channelId", GetParam().channel_id}}, session, env());
  const json log = requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].at("method"), "GET");
  EXPECT_EQ(log[0].at("path"), GetParam().path);
  EXPECT_EQ(log[0].at("body"), "");
  EXPECT_EQ(bearer_of(log[0]), "Bearer " + token);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, VoicePathTest,
    ::testing::Values(RoomRow{"Plain", "ch-sohbet", "/api/livekit?room=ch-sohbet"},
                      RoomRow{"SpaceAndAmpersand", "a b&c", "/api/livekit?room=a%20b%26c"},
                      RoomRow{"NonAscii", "ç", "/api/livekit?room=%C3%A7"},
                      RoomRow{"Empty", "", "/api/livekit?room="},
                      RoomRow{"Unreserved", "Az09-._~", "/api/livekit?room=Az09-._~"},
                      RoomRow{"Reserved", "/?#%+=", "/api/livekit?room=%2F%3F%23%25%2B%3D"}),
    [](const auto& info) { return info.param.name; });

TEST_F(SessionTest, VoiceCredentialsComeBackUnchanged) {
  SessionState session;
  sign_in(session);
  auto reply = desktop_livekit_token({{"channelId", "ch-sohbet"}}, session, env());
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_TRUE(reply->at("url").is_string());
  EXPECT_TRUE(reply->at("token").is_string());
  // An unknown voice channel rejects with the service's own text.
  EXPECT_EQ(rejection(desktop_livekit_token({{"channelId", "ch-genel"}}, session, env())),
            "Ses kanalı bulunamadı.");
}

TEST_F(SessionTest, VoiceArgumentIsCheckedBeforeAnyTokenLookup) {
  SessionState session;
  sign_in(session);
  // With the mark set any token lookup would give kMemoryError, so argument errors here show that
  // arguments are checked first.
  poison(session);
  service().clear_log();
  EXPECT_EQ(rejection(desktop_livekit_token(json::object(), session, env())),
            missing_argument_text("desktop_livekit_token", "channelId"));
  EXPECT_EQ(rejection(desktop_livekit_token({{"channelId", 5}}, session, env())),
            invalid_argument_text("desktop_livekit_token", "channelId",
                                  "invalid type: number, expected a string"));
  EXPECT_TRUE(requests().empty());
}

// ---- concurrency ------------------------------------------------------------------------------

TEST_F(SessionTest, AStalledRequestHoldsUpNoOtherCommand) {
  // signed_in holds its token in memory while fresh has none, so the others mix memory and keyring
  // lookups around one request the service holds at its headers.
  SessionState signed_in;
  sign_in(signed_in);
  SessionState fresh;  // reads the store on every call
  service().clear_log();
  const std::string stalled_path = "/api/desktop/channels/ch-duyurular/messages";
  service().next({{"match", stalled_path}, {"stall", "headers"}});

  std::atomic<int> others_done = 0;
  std::mutex failures_mutex;
  std::vector<std::string> failures;
  // -1 until the stalled request ends; then the number of others finished, which must be all 48.
  std::atomic<int> done_before_stall_ended = -1;
  std::string stalled_error;
  constexpr int kOthers = 48;
  {
    TaskRuntime runtime;
    runtime.spawn([&] {
      auto r = desktop_api({{"method", "GET"}, {"path", stalled_path}}, signed_in, env());
      done_before_stall_ended = others_done.load();
      stalled_error = r ? std::string("resolved") : rejection(r);
    });
    // Start the others only once the stalled request is at the service.
    while (requests_to(stalled_path).empty() && done_before_stall_ended.load() < 0)
      std::this_thread::yield();
    for (int i = 0; i < kOthers; ++i) {
      runtime.spawn([&, i] {
        SessionState& session = i % 2 == 0 ? signed_in : fresh;
        CommandResult r;
        // Even i use signed_in and odd fresh; cases 0 and 1 call the api, 2 voice, and 3 restore
        // always on signed_in, since a restore on fresh would load its memory and break the last
        // check.
        switch (i % 4) {
          case 0:
          case 1:
            r = desktop_api(
                {{"method", "GET"}, {"path", "/api/desktop/channels/ch-genel/messages"}}, session,
                env());
            break;
          case 2:
            r = desktop_livekit_token({{"channelId", "ch-sohbet"}}, session, env());
            break;
          default:
            r = desktop_restore({}, signed_in, env());
        }
        if (!r) {
          std::lock_guard lock(failures_mutex);
          failures.push_back(r.error());
        }
        ++others_done;
      });
    }
  }  // the runtime runs every task to its end
  EXPECT_THAT(failures, ::testing::IsEmpty());
  EXPECT_EQ(done_before_stall_ended.load(), kOthers);
  // The stalled request itself ends rejected with kUnreachable.
  EXPECT_EQ(stalled_error, kUnreachable);
  // fresh never cached a token, though half the others used it.
  EXPECT_EQ(memory(fresh), std::nullopt);
}

TEST_F(SessionTest, ConcurrentSignInsLeaveOneOfTheirTokensInBothPlaces) {
  SessionState session;
  std::mutex mutex;
  std::vector<std::string> issued;
  {
    TaskRuntime runtime;
    for (int i = 0; i < 8; ++i) {
      // Eight sign-ins race on one state and one keyring.
      runtime.spawn([&] {
        auto r = desktop_login(demo_login_args(), session, env());
        if (!r) return;
        std::lock_guard lock(mutex);
        issued.push_back(r->at("token").get<std::string>());
      });
    }
  }
  // Every sign-in must succeed, so issued holds eight tokens.
  ASSERT_EQ(issued.size(), 8u);
  // Keyring and memory must each hold one of the issued tokens; they are not required to hold the
  // same one.
  EXPECT_THAT(issued, ::testing::Contains(*stored()));
  EXPECT_THAT(issued, ::testing::Contains(*memory(session)));
}

// ---- a keyring that is locked or stops answering -------------------------------------------

using testing::keyring_control;

class KeyringStateTest : public SessionTest {
 protected:
  // Skipped when SetUp skipped, as there is then no keyring to control; resume goes first so the
  // unlock reaches a keyring that answers.
  void TearDown() override {
    if (IsSkipped()) return;
    // The next test needs the keyring as the session made it.
    EXPECT_TRUE(keyring_control("resume"));
    EXPECT_TRUE(keyring_control("unlock"));
  }
};

TEST_F(KeyringStateTest, SignOutAgainstALockedKeyringRejectsAndARetryAfterUnlockingWorks) {
  SessionState session;
  const std::string token = sign_in(session);
  service().clear_log();
  // Locking makes the keyring read in sign-out fail with the keyring's own words before any
  // request.
  ASSERT_TRUE(keyring_control("lock"));
  EXPECT_EQ(rejection(desktop_logout({}, session, env())),
            "Cannot read an item in a locked collection");
  EXPECT_TRUE(requests().empty());
  // Still signed in: the page's calls go on from memory.
  EXPECT_EQ(memory(session), token);
  EXPECT_TRUE(desktop_api({{"method", "GET"}, {"path", "/api/desktop/bootstrap"}}, session, env()));

  ASSERT_TRUE(keyring_control("unlock"));
  // Unlocked again, the keyring still holds the token the failed sign-out left.
  EXPECT_EQ(stored(), token);
  {
    // A start now finds the session the user still has.
    SessionState next_run;
    auto restored = desktop_restore({}, next_run, env());
    EXPECT_TRUE(restored) << restored.error();
  }
  service().clear_log();
  // The retry sends the stored token and clears the keyring, so a new run finds nothing.
  EXPECT_EQ(desktop_logout({}, session, env()), json(nullptr));
  EXPECT_EQ(stored(), std::nullopt);
  const auto sent = requests_to("/api/desktop/auth/logout");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(bearer_of(sent[0]), "Bearer " + token);
  SessionState next_run;
  EXPECT_EQ(rejection(desktop_restore({}, next_run, env())), kNoStored);
}

// A keyring that stops answering: the sign-out settles once the bus gives up on it.
TEST_F(KeyringStateTest, SignOutAgainstAStoppedKeyringSettlesWithTheStoreWords) {
  SessionState session;
  const std::string token = sign_in(session);
  service().clear_log();
  ASSERT_TRUE(keyring_control("stop"));
  const CommandResult result = desktop_logout({}, session, env());
  // Resumed right after the call, before any ASSERT can return, so stored() below can read the
  // keyring again.
  ASSERT_TRUE(keyring_control("resume"));
  ASSERT_FALSE(result.has_value()) << result->dump();
  // The words come from the bus or the keyring, so they are only required to be non-empty.
  EXPECT_FALSE(result.error().empty());
  EXPECT_EQ(memory(session), token);
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(stored(), token);
}

// ---- a keyring that refuses the write ------------------------------------------------------

// In the session of tests/keyring-on-demand.sh: no login keyring, and no display for the prompt
// that would make one.
TEST(OnDemandKeyringTest, SignInNamesTheDesktopKeyringAndKeepsTheStoreWords) {
  const char* keyring = std::getenv("KOVANTA_TEST_KEYRING");
  // The reverse gate of SetUp: this test runs only in the on-demand session.
  if (keyring == nullptr || std::string(keyring) != "on-demand")
    GTEST_SKIP() << "needs the keyring of tests/keyring-on-demand.sh";
  // Not a fixture test, so it resets the shared service and opens its own store.
  service().reset();
  auto store = make_secret_service_store();
  SessionState session;
  auto result =
      desktop_login(demo_login_args(), session, SessionEnv{service().origin(), store.get()});
  const std::string prefix = "Masaüstü anahtarlığına oturum kaydedilemedi: ";
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error(), ::testing::StartsWith(prefix));
  EXPECT_GT(result.error().size(), prefix.size()) << "the store's own words follow the colon";
  auto held = session.locked([](std::optional<std::string>& token) { return token; });
  // value_or makes a set mark compare unequal, so this checks that memory stays usable and empty
  // after the failed write.
  EXPECT_EQ(held.value_or("<memory unusable>"), std::nullopt);
}

}  // namespace
}  // namespace kovanta
