// The update task against the stand-in service (tests/fake-service, spawned here on loopback)
// with artifacts signed by the real minisign, and a recording application handle.

#include "host/update_task.h"
#include "tests/support/file_bytes.h"

#include "tests/support/loopback_listener.h"
#include "tests/support/recording_shell.h"
#include "tests/support/stand_in_service.h"

#include <linux/capability.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kovanta {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAreArray;

// ---- helpers -------------------------------------------------------------------------------

using testing::read_file;
using testing::write_file;

// Builds size bytes that are fixed for a given seed; the i / 251 term shifts the byte step once
// every 251 bytes, so the sequence does not repeat every 256 bytes. With seed 'a', byte 0 is 'a'
// and byte 1 is 'a' + 31.
std::string pattern_bytes(std::size_t size, char seed) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(seed + i * 31 + i / 251);
  return out;
}

std::string base64_of_file(const fs::path& path) {
  const std::string in = read_file(path);
  // The encoded length from libsodium counts room for the terminating NUL, which the encoder
  // writes into the last byte.
  std::string out(sodium_base64_ENCODED_LEN(in.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(in.data()),
                    in.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

void run_or_fail(const std::string& command) {
  // Input comes from /dev/null and all output is discarded, so minisign cannot wait on the
  // terminal. A non-zero exit fails the current test and names the command.
  ASSERT_EQ(std::system((command + " </dev/null >/dev/null 2>&1").c_str()), 0) << command;
}

// POSTs JSON to the suite's stand-in service's control interface; returns the status.
long post_json(const std::string& path, const json& body) {
  const auto& origin = testing::shared_stand_in(KOVANTA_FAKE_SERVICE_JS).origin();
  return testing::control_request(origin, "POST", path, body).status;
}

// Drops the capabilities that let root write anywhere, for the calling thread only, so a
// directory without write permission refuses writes as it does for a normal user.
class WithoutFileOverride {
 public:
  WithoutFileOverride() {
    // Version 3 of the capability interface uses two data structs of 32 bits each, which is why
    // saved_ and reduced have two entries.
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    syscall(SYS_capget, &header_, saved_);
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    // Only the first struct is changed because all three capabilities are numbered below 32. The
    // permitted set is left alone, so the destructor can raise them again.
    reduced[0].effective &=
        ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
    EXPECT_EQ(syscall(SYS_capset, &header_, reduced), 0);
  }
  // Puts back the capabilities read at construction. Any write after this point is checked with
  // root's usual overrides again.
  ~WithoutFileOverride() { syscall(SYS_capset, &header_, saved_); }

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
};

// ---- recording ----------------------------------------------------------------------------

using testing::RecordingApp;

struct Emitted {
  std::string event;
  json payload;
  bool operator==(const Emitted&) const = default;
};

// Lets gtest print an Emitted value as the event name followed by the payload's JSON, so a failed
// comparison shows readable values.
void PrintTo(const Emitted& e, std::ostream* os) {
  *os << e.event << " " << e.payload.dump();
}

// Records like the app it wraps, but reports every emission as failed.
class FailingEmits : public AppHandle {
 public:
  explicit FailingEmits(RecordingApp& app) : app_(app) {}
  std::shared_ptr<Window> get_window(std::string_view label) override {
    return app_.get_window(label);
  }
  Status emit(std::string_view event, const json& payload) override {
    (void)app_.emit(event, payload);
    return std::unexpected("emit failed on purpose");
  }
  void exit(int code) override { app_.exit(code); }
  // RecordingApp::restart throws RecordingApp::Restarted instead of returning, which is how the
  // run helper finds out that a restart was requested.
  [[noreturn]] void restart(std::vector<EnvironmentEntry> handover) override {
    app_.restart(std::move(handover));
  }
  void spawn(TaskLane lane, std::function<void()> task) override {
    app_.spawn(lane, std::move(task));
  }

 private:
  RecordingApp& app_;
};

// ---- fixtures ------------------------------------------------------------------------------

constexpr std::size_t kArtifactSize = 32868;  // 16384 + 16384 + 100
const std::string kInstalled = "the installed program, version 0.3.5\n";

// The window log expected when a task ends without a restart: the main window comes up and the
// updater window closes.
const std::vector<std::string> kContinued = {"main:show", "main:unminimize", "main:focus",
                                             "updater:close"};
// A check started from the tray that finds nothing newer shows the main window and leaves the
// updater window open.
const std::vector<std::string> kShownOnly = {"main:show", "main:unminimize", "main:focus"};

Emitted status(const char* value) {
  return {"updater-status", value};
}
Emitted progress(std::uint64_t downloaded, std::optional<std::uint64_t> total) {
  // Builds the expected payload with the same serializer the task uses, so tests compare values
  // without spelling out the JSON.
  return {"updater-progress", serialize_update_progress({downloaded, total})};
}

class UpdateTaskTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id in the name keeps concurrent runs of this binary from sharing or deleting
    // each other's directory.
    dir_ = fs::temp_directory_path() / ("kovanta-update-task-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Creates a new key pair for every suite run, without a password (-W), overwriting any older
    // pair (-f). So no key is stored with the tests.
    run_or_fail("minisign -G -W -f -p " + (dir_ / "k.pub").string() + " -s " +
                (dir_ / "k.sec").string());
    pubkey_ = base64_of_file(dir_ / "k.pub");
    write_file(dir_ / "artifact", pattern_bytes(kArtifactSize, 'a'));
    // The default signature, written to artifact.minisig. The -l form below writes the legacy kind
    // to its own file with -x.
    run_or_fail("minisign -S -s " + (dir_ / "k.sec").string() + " -m " +
                (dir_ / "artifact").string());
    signature_ = base64_of_file(dir_ / "artifact.minisig");
    run_or_fail("minisign -S -l -s " + (dir_ / "k.sec").string() + " -m " +
                (dir_ / "artifact").string() + " -x " + (dir_ / "artifact.legacy").string());
    legacy_signature_ = base64_of_file(dir_ / "artifact.legacy");
    // Same size as "artifact" but a different seed: it downloads fully and then fails the check
    // against a signature made for "artifact".
    write_file(dir_ / "other", pattern_bytes(kArtifactSize, 'b'));
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  void SetUp() override {
    app_.add_window("main");
    app_.add_window("updater");
    // Clears what the previous test configured on the service, so manifests and artifacts do not
    // carry over between tests.
    ASSERT_EQ(post_json("/__updates/reset", json::object()), 200);
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Parameterized test names contain '/', for example "ReportsCurrentAndHandsOver/same_version".
    // Without the replacement the name would open a nested path.
    std::replace(name.begin(), name.end(), '/', '_');
    install_dir_ = dir_ / name;
    fs::create_directories(install_dir_);
    write_file(install_dir_ / "kovanta", kInstalled);
    // Mode 0755 is what the successful install tests expect to find kept on the replaced file.
    fs::permissions(install_dir_ / "kovanta", static_cast<fs::perms>(0755));
  }
  void TearDown() override {
    // A test may leave the directory at 0555. Without this step remove_all could not delete the
    // files inside it.
    fs::permissions(install_dir_, fs::perms::owner_all);
    fs::remove_all(install_dir_);
  }

  static std::string origin() { return testing::shared_stand_in(KOVANTA_FAKE_SERVICE_JS).origin(); }
  static std::string artifact_url(const std::string& name) {
    return origin() + "/updates/artifacts/" + name;
  }
  static json manifest(const std::string& version, const std::string& url,
                       const std::string& signature) {
    // The platforms key matches the target in config(); the notes and date are fixed values that
    // no test checks.
    return {{"version", version},
            {"notes", "Yenilikler"},
            {"pub_date", "2024-05-20T18:00:00Z"},
            {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}}}}};
  }
  void serve_manifest(const json& setting) {
    ASSERT_EQ(post_json("/__updates/manifest", setting), 200);
  }
  void serve_artifact(const std::string& name, json setting) {
    // A row that names its own file or inline body keeps it; every other artifact serves the bytes
    // signed into signature_.
    if (!setting.contains("file") && !setting.contains("bodyBase64"))
      setting["file"] = (dir_ / "artifact").string();
    ASSERT_EQ(post_json("/__updates/artifacts/" + name, setting), 200);
  }
  // Version 0.4.0, signed for the bytes of "artifact".
  void offer_update(json artifact_setting) {
    serve_artifact("a", std::move(artifact_setting));
    serve_manifest({{"json", manifest("0.4.0", artifact_url("a"), signature_)}});
  }

  // One endpoint on the service, the key generated for the suite, and "passive".
  UpdateSettings settings() const {
    return {{origin() + "/updates/latest.json"}, pubkey_, "passive"};
  }
  // What the program's entry makes of its version and of what a restarting run handed over.
  UpdaterConfig config(std::optional<std::string> installed_version = std::nullopt,
                       std::string running = "0.3.5") const {
    // The running version defaults to 0.3.5, the version named in kInstalled. A non-empty
    // installed_version plays the value handed over by a restart.
    return {std::move(running), "linux-x86_64", installed_path().string(),
            std::move(installed_version)};
  }
  fs::path installed_path() const { return install_dir_ / "kovanta"; }

  // Runs the task to its end; true when it asked for a restart, whose handover it keeps.
  bool run(bool manual = false, const UpdateSettings* custom = nullptr, AppHandle* app = nullptr,
           const std::optional<UpdaterConfig>& custom_config = std::nullopt) {
    // Each null or empty argument falls back to the fixture's own app, settings or config.
    try {
      run_configured_update_flow(app ? *app : app_, custom ? *custom : settings(),
                                 custom_config ? *custom_config : config(), manual);
    } catch (const RecordingApp::Restarted& restarted) {
      // The handover is kept so a test can check it or start a "restarted" run with it.
      handover_ = restarted.handover;
      return true;
    }
    return false;
  }
  // The stand-in's log of the update routes: "GET /updates/latest.json" and the like.
  static std::vector<std::string> update_requests() {
    // The match filter keeps only update routes, so control requests such as the reset never show
    // up in the list.
    const auto reply = testing::control_request(origin(), "GET", "/__control/log?match=/updates/");
    std::vector<std::string> out;
    for (const auto& r : json::parse(reply.body))
      out.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
    return out;
  }
  std::vector<Emitted> recorded() const {
    std::vector<Emitted> out;
    for (const auto& e : app_.events()) out.push_back({e.name, e.payload});
    return out;
  }

  void expect_untouched() {
    // The program file still holds its original text, and nothing else in the directory remains
    // from the download.
    EXPECT_EQ(read_file(installed_path()), kInstalled);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(install_dir_))
      names.push_back(entry.path().filename());
    EXPECT_THAT(names, ElementsAre("kovanta")) << "no temporary file is left behind";
  }
  void expect_error_then_continue(std::vector<Emitted> before, const std::string& error_prefix) {
    const auto events = recorded();
    // Exactly one event beyond the expected ones, and it has to be the error: no further status
    // follows a failure.
    ASSERT_EQ(events.size(), before.size() + 1);
    EXPECT_THAT(std::vector<Emitted>(events.begin(), events.end() - 1), ElementsAreArray(before));
    EXPECT_EQ(events.back().event, "updater-error");
    // This is checked outside the if below, so a payload that is not a string fails here instead
    // of throwing from get<std::string>().
    EXPECT_TRUE(events.back().payload.is_string() && !events.back().payload.empty());
    if (events.back().payload.is_string()) {
      EXPECT_THAT(events.back().payload.get<std::string>(), StartsWith(error_prefix));
    }
    EXPECT_EQ(app_.window_log(), kContinued);
  }

  // These are static and inline so that the suite's directory, key and signatures are made once in
  // SetUpTestSuite and shared by every test.
  static inline fs::path dir_;
  static inline std::string pubkey_;
  static inline std::string signature_;
  static inline std::string legacy_signature_;  // over the message itself, not its hash
  fs::path install_dir_;
  RecordingApp app_;
  std::vector<EnvironmentEntry> handover_;
};

// ---- no update -----------------------------------------------------------------------------

struct NoUpdateRow {
  const char* name;
  json manifest_setting;
  bool manual;
};

class NoUpdateTest : public UpdateTaskTest, public ::testing::WithParamInterface<NoUpdateRow> {};

TEST_P(NoUpdateTest, ReportsCurrentAndHandsOver) {
  auto setting = GetParam().manifest_setting;
  // The manifests give an empty URL; it is replaced by a valid one, so a result of "current"
  // cannot come from a bad URL. expect_untouched shows nothing was installed.
  if (setting.contains("json"))
    setting["json"]["platforms"]["linux-x86_64"]["url"] = artifact_url("a");
  serve_manifest(setting);
  EXPECT_FALSE(run(GetParam().manual));
  EXPECT_THAT(recorded(), ElementsAre(status("checking"), status("current")));
  // A manual check that finds nothing newer leaves the updater window open; an automatic one
  // closes it.
  EXPECT_EQ(app_.window_log(), GetParam().manual ? kShownOnly : kContinued);
  expect_untouched();
}

const json kSame = {
    {"json",
     {{"version", "0.3.5"}, {"platforms", {{"linux-x86_64", {{"url", ""}, {"signature", "x"}}}}}}}};
const json kOlder = {
    {"json",
     {{"version", "0.3.4"}, {"platforms", {{"linux-x86_64", {{"url", ""}, {"signature", "x"}}}}}}}};
// Under semantic version precedence a pre-release ranks below its release, so 0.3.5-rc.1 is older
// than the running 0.3.5.
const json kPreRelease = {{"json",
                           {{"version", "0.3.5-rc.1"},
                            {"platforms", {{"linux-x86_64", {{"url", ""}, {"signature", "x"}}}}}}}};

INSTANTIATE_TEST_SUITE_P(
    Outcomes, NoUpdateTest,
    ::testing::Values(NoUpdateRow{"same_version", kSame, false},
                      NoUpdateRow{"older_version", kOlder, false},
                      NoUpdateRow{"pre_release_of_same_version", kPreRelease, false},
                      NoUpdateRow{"status_204", {{"status", 204}}, false},
                      NoUpdateRow{"same_version_from_tray", kSame, true},
                      NoUpdateRow{"status_204_from_tray", {{"status", 204}}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- failures before the download ----------------------------------------------------------

struct CheckFailureRow {
  const char* name;
  // Takes the artifact URL because it depends on the service's origin, which is known only at run
  // time.
  std::function<json(const std::string& artifact_url)> manifest_setting;
  const char* error;  // how the error text starts
  bool manual = false;
};

class CheckFailureTest : public UpdateTaskTest,
                         public ::testing::WithParamInterface<CheckFailureRow> {};

TEST_P(CheckFailureTest, ReportsErrorAndContinues) {
  serve_manifest(GetParam().manifest_setting(artifact_url("a")));
  EXPECT_FALSE(run(GetParam().manual));
  expect_error_then_continue({status("checking")}, GetParam().error);
  expect_untouched();
}

json with_entry(const std::string& version, json entry) {
  return {{"json", {{"version", version}, {"platforms", {{"linux-x86_64", std::move(entry)}}}}}};
}

INSTANTIATE_TEST_SUITE_P(
    Manifests, CheckFailureTest,
    ::testing::Values(
        CheckFailureRow{"status_500",
                        [](auto&) {
                          return json{{"status", 500}};
                        },
                        "update check failed: HTTP status 500"},
        CheckFailureRow{"status_404_from_tray",
                        [](auto&) {
                          return json{{"status", 404}};
                        },
                        "update check failed: HTTP status 404", true},
        CheckFailureRow{"not_json",
                        [](auto&) {
                          return json{{"raw", "<html>oops</html>"}};
                        },
                        "update check failed: update manifest: not a JSON object"},
        CheckFailureRow{"truncated_json",
                        [](auto&) {
                          return json{{"raw", "{\"version\": \"0.4"}};
                        },
                        "update check failed: update manifest: not a JSON object"},
        CheckFailureRow{"enormous",
                        [](auto&) {
                          // A body of about 400 KiB, past the client's size limit, so the check
                          // fails on size before any parsing.
                          return json{{"raw", "[\"" + std::string(400 * 1024, 'x') + "\"]"}};
                        },
                        "update check failed: larger than"},
        CheckFailureRow{"version_not_semver",
                        [](auto& url) {
                          return with_entry("v0.4", {{"url", url}, {"signature", "x"}});
                        },
                        "update check failed: update manifest: \"v0.4\" is not a semantic version"},
        CheckFailureRow{
            "no_platform_entry",
            [](auto& url) {
              return json{
                  {"json",
                   {{"version", "0.4.0"},
                    {"platforms", {{"windows-x86_64", {{"url", url}, {"signature", "x"}}}}}}}};
            },
            "update check failed: update manifest: no entry for platform linux-x86_64"},
        CheckFailureRow{"url_not_https",
                        [](auto&) {
                          return with_entry("0.4.0", {{"url", "http://updates.example/kovanta"},
                                                      {"signature", "x"}});
                        },
                        "update check failed: update manifest: refusing a non-https URL"},
        CheckFailureRow{"signature_missing",
                        [](auto& url) {
                          return with_entry("0.4.0", {{"url", url}});
                        },
                        "update check failed: update manifest: linux-x86_64 has no text"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateTaskTest, UnreachableEndpointReportsErrorAndContinues) {
  UpdateSettings unreachable = settings();
  // Points at an origin on which nothing listens, so the connection itself fails.
  unreachable.endpoints = {testing::closed_origin() + "/updates/latest.json"};
  EXPECT_FALSE(run(false, &unreachable));
  expect_error_then_continue({status("checking")}, "update check failed: Couldn't connect");
}

TEST_F(UpdateTaskTest, MalformedPublicKeyFailsBeforeTheCheck) {
  UpdateSettings broken = settings();
  broken.pubkey = "not a key";
  // "checking" is emitted before the key is read. The bad key is reported as an error, and no
  // manifest is needed for this.
  EXPECT_FALSE(run(false, &broken));
  expect_error_then_continue({status("checking")}, "updater: public key:");
}

// ---- downloads -----------------------------------------------------------------------------

TEST_F(UpdateTaskTest, InstallsThreePiecesAndRestarts) {
  // Three writes of 16384, 16384 and 100 bytes, which add up to kArtifactSize.
  offer_update({{"pieces", {16384, 16384, 100}}});
  EXPECT_TRUE(run());
  // Progress counts are running totals: 16384, 32768, then 32868. Each carries the total size
  // taken from Content-Length.
  EXPECT_THAT(recorded(),
              ElementsAre(status("checking"), status("available"), progress(16384, kArtifactSize),
                          progress(32768, kArtifactSize), progress(32868, kArtifactSize),
                          status("installing"), status("installed")));
  // When the task ends in a restart it touches no window.
  EXPECT_THAT(app_.window_log(), IsEmpty());
  EXPECT_THAT(handover_, ElementsAre(EnvironmentEntry{kInstalledVersionVariable, "0.4.0"}));
  EXPECT_EQ(read_file(installed_path()), read_file(dir_ / "artifact"));
  EXPECT_EQ(fs::status(installed_path()).permissions() & fs::perms::all,
            static_cast<fs::perms>(0755));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(install_dir_))
    names.push_back(entry.path().filename());
  // Only "kovanta" remains, so whatever the task wrote while downloading has been removed or moved
  // into place.
  EXPECT_THAT(names, ElementsAre("kovanta"));
}

TEST_F(UpdateTaskTest, WithoutContentLengthEveryTotalIsNull) {
  // A chunked reply. The first pieces are small enough to arrive whole; how the client splits
  // the rest is its own affair.
  offer_update({{"contentLength", false}, {"pieces", {1000, 2000, 100}}});
  EXPECT_TRUE(run());
  auto events = recorded();
  // Checking "checking", "available", three progress events, "installing" and "installed" needs at
  // least eight events.
  ASSERT_GE(events.size(), 8u);
  EXPECT_THAT(std::vector<Emitted>(events.begin(), events.begin() + 5),
              ElementsAre(status("checking"), status("available"), progress(1000, std::nullopt),
                          progress(3000, std::nullopt), progress(3100, std::nullopt)));
  EXPECT_THAT(std::vector<Emitted>(events.end() - 2, events.end()),
              ElementsAre(status("installing"), status("installed")));
  std::uint64_t last = 0;
  // This loop covers every event between "available" and "installing", however the client split
  // the later chunks.
  for (auto e = events.begin() + 2; e != events.end() - 2; ++e) {
    ASSERT_EQ(e->event, "updater-progress");
    EXPECT_TRUE(e->payload["total"].is_null());
    // Each count has to be strictly larger than the one before, so no empty or repeated progress
    // event is allowed.
    EXPECT_GT(e->payload["downloaded"].get<std::uint64_t>(), last);
    last = e->payload["downloaded"].get<std::uint64_t>();
  }
  EXPECT_EQ(last, kArtifactSize);
  EXPECT_EQ(read_file(installed_path()), read_file(dir_ / "artifact"));
}

TEST_F(UpdateTaskTest, FailedEmissionsDoNotStopTheTask) {
  FailingEmits failing(app_);
  offer_update({{"pieces", {16384, 16384, 100}}});
  EXPECT_TRUE(run(false, nullptr, &failing));
  // All seven emissions reached the wrapped app even though each one reported failure to the task.
  EXPECT_EQ(recorded().size(), 7u);
  EXPECT_EQ(read_file(installed_path()), read_file(dir_ / "artifact"));
}

struct DownloadFailureRow {
  const char* name;
  json artifact;
  // These expected events are appended to "checking" and "available" to make the full list that
  // comes before the error.
  std::vector<Emitted> before_error;     // after "checking" and "available"
  const char* error;                     // how the error text starts
  const char* served_file = "artifact";  // "other": bytes that the signature does not cover
  bool read_only_dir = false;
};

class DownloadFailureTest : public UpdateTaskTest,
                            public ::testing::WithParamInterface<DownloadFailureRow> {};

TEST_P(DownloadFailureTest, ReportsErrorAndLeavesTheProgramAsItWas) {
  const auto& row = GetParam();
  json artifact = row.artifact;
  // The placeholder in the table is replaced by a URL on the service's origin, which is known only
  // once the test runs.
  if (artifact.contains("redirect")) artifact["redirect"] = artifact_url("elsewhere");
  artifact["file"] = (dir_ / row.served_file).string();
  offer_update(artifact);
  std::vector<Emitted> before = {status("checking"), status("available")};
  before.insert(before.end(), row.before_error.begin(), row.before_error.end());
  // The directory is made read-only and capabilities are dropped only for the duration of this
  // run. The guard is destroyed before the checks below.
  if (row.read_only_dir) {
    fs::permissions(install_dir_, static_cast<fs::perms>(0555));
    WithoutFileOverride no_override;
    EXPECT_FALSE(run());
  } else {
    EXPECT_FALSE(run());
  }
  expect_error_then_continue(before, row.error);
  // Restores the directory's permissions, then checks that nothing in it changed.
  fs::permissions(install_dir_, fs::perms::owner_all);
  expect_untouched();
}

// The download completes and "installing" is emitted before the signature is checked, so a bad
// signature fails after these events.
const std::vector<Emitted> kAllPieces = {progress(16384, kArtifactSize),
                                         progress(32768, kArtifactSize),
                                         progress(32868, kArtifactSize), status("installing")};

INSTANTIATE_TEST_SUITE_P(
    Downloads, DownloadFailureTest,
    ::testing::Values(
        DownloadFailureRow{
            "http_500", {{"status", 500}}, {}, "update download failed: HTTP status 500"},
        DownloadFailureRow{
            "http_404", {{"status", 404}}, {}, "update download failed: HTTP status 404"},
        DownloadFailureRow{"broken_transfer",
                           {{"pieces", {16384, 16384}}, {"breakAfter", 16384}},
                           {progress(16384, kArtifactSize)},
                           "update download failed: Transferred a partial file"},
        DownloadFailureRow{"redirect_to_plain_http",
                           {{"redirect", "set per test"}},
                           {},
                           "update download failed: Unsupported protocol"},
        DownloadFailureRow{"bad_signature",
                           {{"pieces", {16384, 16384, 100}}},
                           kAllPieces,
                           "update rejected: signature: verification failed",
                           "other"},
        // Found before anything is fetched: the download goes into that directory.
        DownloadFailureRow{"read_only_install_directory",
                           {{"pieces", {16384, 16384, 100}}},
                           {},
                           "update installation failed: cannot create",
                           "artifact",
                           true}),
    [](const auto& info) { return std::string(info.param.name); });

// A legacy signature covers the file's bytes themselves: checked over the whole file.
TEST_F(UpdateTaskTest, LegacySignatureIsCheckedOverTheDownloadedFile) {
  // Both artifacts are served, so the only difference between the two rounds is which file the
  // manifest points at.
  serve_artifact("a", {{"pieces", {16384, 16384, 100}}});
  serve_artifact("other", {{"file", (dir_ / "other").string()}, {"pieces", {16384, 16384, 100}}});
  serve_manifest({{"json", manifest("0.4.0", artifact_url("other"), legacy_signature_)}});
  EXPECT_FALSE(run());
  std::vector<Emitted> before = {status("checking"), status("available")};
  before.insert(before.end(), kAllPieces.begin(), kAllPieces.end());
  expect_error_then_continue(before, "update rejected: signature: verification failed");
  expect_untouched();

  // A fresh app, because app_ already holds the first round's events. The install directory is
  // unchanged, so it is reused.
  RecordingApp again;
  again.add_window("main");
  again.add_window("updater");
  serve_manifest({{"json", manifest("0.4.0", artifact_url("a"), legacy_signature_)}});
  EXPECT_TRUE(run(false, nullptr, &again));
  EXPECT_EQ(read_file(installed_path()), read_file(dir_ / "artifact"));
}

// ---- the installed file's mode --------------------------------------------------------------

class ModeKeptTest : public UpdateTaskTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(ModeKeptTest, InstalledFileTakesTheOldFilesMode) {
  // The parameter is an octal mode, for example 0750. Every listed mode gives the owner full
  // access, so TearDown can still clean up.
  fs::permissions(installed_path(), static_cast<fs::perms>(GetParam()));
  offer_update({{"pieces", {16384, 16384, 100}}});
  ASSERT_TRUE(run());
  EXPECT_EQ(read_file(installed_path()), read_file(dir_ / "artifact"));
  EXPECT_EQ(fs::status(installed_path()).permissions() & fs::perms::all,
            static_cast<fs::perms>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Modes, ModeKeptTest, ::testing::Values(0750u, 0700u, 0755u, 0775u),
                         [](const auto& info) {
                           char name[16];
                           // %o writes the mode in octal without a leading zero: 0750 gives
                           // "mode_750".
                           std::snprintf(name, sizeof name, "mode_%o", info.param);
                           return std::string(name);
                         });

// ---- the run after a restart ---------------------------------------------------------------

// The service offers the running program's own bytes as a newer version: the run that installed
// them hands over the version it installed, and the run it restarts into, still the old version,
// says so and checks for nothing more.
TEST_F(UpdateTaskTest, AnInstallThatKeptTheVersionIsReportedAndNotRepeated) {
  offer_update({{"pieces", {16384, 16384, 100}}});
  // Clears the request log, so update_requests() below shows only the requests made by this
  // install.
  ASSERT_EQ(testing::control_request(origin(), "DELETE", "/__control/log").status, 200);
  ASSERT_TRUE(run());
  ASSERT_THAT(handover_, ElementsAre(EnvironmentEntry{kInstalledVersionVariable, "0.4.0"}));
  const std::vector<std::string> one_install = {"GET /updates/latest.json",
                                                "GET /updates/artifacts/a"};
  ASSERT_EQ(update_requests(), one_install);

  // The new run: the same program, version 0.3.5, started with the handover; the tray's check
  // later in that run fares the same.
  RecordingApp next;
  next.add_window("main");
  next.add_window("updater");
  // Starts the next run with the version the restarting run handed over, 0.4.0, while the running
  // version stays 0.3.5.
  const UpdaterConfig after_restart = config(handover_.front().value);
  // The automatic check at startup and a later check from the tray are both expected to report the
  // mismatch.
  for (const bool manual : {false, true}) {
    EXPECT_FALSE(run(manual, nullptr, &next, after_restart)) << "manual " << manual;
  }
  const auto events = next.events();
  ASSERT_EQ(events.size(), 4u);
  // Each run adds exactly two events, "checking" then the mismatch error, so the loop steps
  // through them in pairs.
  for (std::size_t i = 0; i < events.size(); i += 2) {
    EXPECT_EQ(events[i].name, "updater-status");
    EXPECT_EQ(events[i].payload, "checking");
    EXPECT_EQ(events[i + 1].name, "updater-error");
    EXPECT_EQ(events[i + 1].payload,
              "Güncelleme 0.4.0 sürümü olarak kuruldu, ancak çalışan sürüm 0.3.5. Bu oturumda "
              "başka güncelleme denetlenmeyecek.");
  }
  std::vector<std::string> twice_continued = kContinued;
  twice_continued.insert(twice_continued.end(), kContinued.begin(), kContinued.end());
  EXPECT_EQ(next.window_log(), twice_continued);
  // The mismatch ends each run before it makes any request to the service.
  EXPECT_EQ(update_requests(), one_install) << "no further check, no second download";
}

struct InstalledVersionRow {
  const char* name;
  const char* installed;
  const char* running;
};

class InstalledVersionMatchesTest : public UpdateTaskTest,
                                    public ::testing::WithParamInterface<InstalledVersionRow> {};

// A restart into the version that was installed checks as any run does: here it finds itself
// current.
TEST_P(InstalledVersionMatchesTest, ChecksAsUsual) {
  serve_manifest({{"json", manifest("0.4.0", artifact_url("a"), signature_)}});
  // 0.4.0 against a manifest of 0.4.0 gives "current". Semantic version precedence ignores build
  // metadata, so the "+a" and "+b" pair counts as the same version.
  EXPECT_FALSE(run(false, nullptr, nullptr, config(GetParam().installed, GetParam().running)));
  EXPECT_THAT(recorded(), ElementsAre(status("checking"), status("current")));
  EXPECT_EQ(app_.window_log(), kContinued);
}

INSTANTIATE_TEST_SUITE_P(Versions, InstalledVersionMatchesTest,
                         ::testing::Values(InstalledVersionRow{"same", "0.4.0", "0.4.0"},
                                           InstalledVersionRow{"build_metadata_differs", "0.4.0+a",
                                                               "0.4.0+b"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TakeInstalledVersion, ReadsAndClearsTheHandover) {
  ASSERT_EQ(::setenv(kInstalledVersionVariable, "0.4.0", 1), 0);
  // Reading the value also unsets the variable, so a second call finds nothing.
  EXPECT_EQ(take_installed_version(), "0.4.0");
  EXPECT_EQ(std::getenv(kInstalledVersionVariable), nullptr);
  EXPECT_EQ(take_installed_version(), std::nullopt);
  // An empty value counts as no handover, and it is cleared as well.
  ASSERT_EQ(::setenv(kInstalledVersionVariable, "", 1), 0);
  EXPECT_EQ(take_installed_version(), std::nullopt);
  EXPECT_EQ(std::getenv(kInstalledVersionVariable), nullptr);
}

// ---- concurrency ---------------------------------------------------------------------------

TEST_F(UpdateTaskTest, ConcurrentTasksCountTheirOwnPieces) {
  offer_update({{"pieces", {16384, 16384, 100}}});
  std::vector<std::thread> tasks;
  std::atomic<int> restarts = 0;
  // Each thread installs to its own file, while both share app_ and the service.
  std::vector<fs::path> targets = {install_dir_ / "one", install_dir_ / "two"};
  for (const auto& target : targets) {
    write_file(target, kInstalled);
    // The target is captured by value, so each thread keeps its own path.
    tasks.emplace_back([&, target] {
      // The Restarted exception has to be caught inside the thread: an exception that escapes a
      // std::thread ends the process.
      try {
        run_configured_update_flow(app_, settings(),
                                   {"0.3.5", "linux-x86_64", target.string(), std::nullopt}, false);
      } catch (const RecordingApp::Restarted&) {
        ++restarts;
      }
    });
  }
  for (auto& t : tasks) t.join();
  std::vector<Emitted> all;
  for (int i = 0; i < 2; ++i)
    for (const auto& e : {status("checking"), status("available"), progress(16384, kArtifactSize),
                          progress(32768, kArtifactSize), progress(32868, kArtifactSize),
                          status("installing"), status("installed")})
      all.push_back(e);
  // The threads interleave, so order is not checked. Each must still report its own three running
  // totals, with no progress from the other thread mixed in.
  EXPECT_THAT(recorded(), UnorderedElementsAreArray(all));
  EXPECT_EQ(restarts, 2);
  for (const auto& target : targets) EXPECT_EQ(read_file(target), read_file(dir_ / "artifact"));
}

// ---- the payload ---------------------------------------------------------------------------

TEST(SerializeUpdateProgress, DownloadedFirstAndNullTotal) {
  // Keys come out with "downloaded" first, and a missing total is written as null.
  EXPECT_EQ(serialize_update_progress({5, std::nullopt}).dump(),
            R"({"downloaded":5,"total":null})");
  // The largest 64-bit count is written exactly, digit for digit.
  EXPECT_EQ(serialize_update_progress({18446744073709551615ull, 32868}).dump(),
            R"({"downloaded":18446744073709551615,"total":32868})");
}

TEST(DefaultUpdaterConfig, NamesThisProgramAndPlatform) {
  // The platform is fixed at linux-x86_64 and the install path is left empty.
  const auto config = default_updater_config(KOVANTA_PROJECT_VERSION);
  EXPECT_EQ(config.current_version, KOVANTA_PROJECT_VERSION);
  EXPECT_EQ(config.target, "linux-x86_64");
  EXPECT_EQ(config.install_path, "");
  EXPECT_EQ(config.installed_version, std::nullopt);
  // The optional second argument becomes installed_version.
  EXPECT_EQ(default_updater_config("0.3.5", "0.4.0").installed_version, "0.4.0");
}

}  // namespace
}  // namespace kovanta
