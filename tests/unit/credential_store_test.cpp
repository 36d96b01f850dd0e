// The Secret Service store against a real gnome-keyring in a private D-Bus session
// (tests/keyring-session.sh). Where secret-tool is installed, it checks what another program
// sees in the keyring.

#include "core/credential_store.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/keyring_control.h"

namespace kovanta {
namespace {

// The service attribute of every item these tests create; secret-tool calls below name the same
// value.
constexpr const char* kService = "com.kovanta.test";

// Lets unique_ptr close the popen stream with pclose; unique_ptr skips the deleter when popen
// returned null.
struct PipeCloser {
  void operator()(FILE* f) const noexcept { pclose(f); }
};

// Runs a shell command of fixed text and returns its standard output.
std::string run(const std::string& command) {
  // A failed popen leaves the pointer null, so the loop never runs and run() returns "".
  std::unique_ptr<FILE, PipeCloser> pipe(popen(command.c_str(), "r"));
  std::string out;
  char buffer[256];
  while (pipe && fgets(buffer, sizeof buffer, pipe.get())) out += buffer;
  return out;
}

bool have_secret_tool() {
  // command -v exits 0 only when secret-tool is found on PATH.
  return std::system("command -v secret-tool >/dev/null 2>&1") == 0;
}

class CredentialStoreTest : public ::testing::Test {
 protected:
  // Skips unless the throwaway keyring session is set up. Then it removes both users' items so
  // every test starts empty. The delete results are ignored because deleting a missing item fails.
  void SetUp() override {
    if (std::getenv("KOVANTA_TEST_KEYRING") == nullptr)
      GTEST_SKIP() << "needs the throwaway keyring: run through tests/keyring-session.sh";
    store_ = make_secret_service_store();
    for (const char* user : {"alpha", "beta"}) {
      auto entry = store_->open(kService, user);
      if (!entry) GTEST_SKIP() << "no Secret Service on the bus: " << entry.error();
      (void)(*entry)->delete_secret();
    }
  }

  // Opens a new handle on each call. On failure it records a test failure and returns null.
  std::unique_ptr<CredentialEntry> entry(const char* user) {
    auto opened = store_->open(kService, user);
    EXPECT_TRUE(opened) << opened.error();
    return opened ? std::move(*opened) : nullptr;
  }

  // What an entry gives: its secret, none, or a marked text when the store fails.
  static std::optional<std::string> held(CredentialEntry& entry) {
    auto read = entry.get_secret();
    // The marked text keeps a store failure from comparing equal to nullopt in EXPECT_EQ.
    return read ? *read : std::optional<std::string>("<store failed: " + read.error() + ">");
  }

  std::unique_ptr<CredentialStore> store_;
};

class SecretRoundTripTest
    : public CredentialStoreTest,
      public ::testing::WithParamInterface<std::pair<const char*, std::string>> {};

TEST_P(SecretRoundTripTest, ReadsBackWhatWasSet) {
  const std::string& secret = GetParam().second;
  // Writing and reading go through two separate handles, so the value must come from the keyring.
  ASSERT_TRUE(entry("alpha")->set_secret(secret));
  auto read = entry("alpha")->get_secret();
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, secret);
}

INSTANTIATE_TEST_SUITE_P(
    Secrets, SecretRoundTripTest,
    ::testing::Values(std::pair{"Hex", std::string("9f86d081884c7d659a2feaa0c55ad015")},
                      std::pair{"Empty", std::string()},
                      std::pair{"Turkish", std::string("oturum-çğıöşü-İĞ")},
                      std::pair{"Spaces", std::string("  a b\tc  ")},
                      std::pair{"Long", std::string(8192, 'x')}),
    [](const auto& info) { return std::string(info.param.first); });

TEST_F(CredentialStoreTest, SettingAgainReplacesTheSecret) {
  ASSERT_TRUE(entry("alpha")->set_secret("first"));
  ASSERT_TRUE(entry("alpha")->set_secret("second"));
  EXPECT_EQ(*entry("alpha")->get_secret(), "second");
  // Counts the "secret = " lines that secret-tool prints per item, so exactly one means the second
  // set replaced the item instead of adding one.
  if (have_secret_tool()) {
    const std::string items =
        run("secret-tool search --all service com.kovanta.test user alpha 2>&1");
    size_t count = 0;
    for (size_t at = items.find("secret = "); at != std::string::npos;
         at = items.find("secret = ", at + 1))
      ++count;
    EXPECT_EQ(count, 1u) << items;
  }
}

TEST_F(CredentialStoreTest, EntriesOfDifferentUsersAreSeparate) {
  ASSERT_TRUE(entry("alpha")->set_secret("a"));
  ASSERT_TRUE(entry("beta")->set_secret("b"));
  EXPECT_EQ(*entry("alpha")->get_secret(), "a");
  ASSERT_TRUE(entry("beta")->delete_secret());
  EXPECT_EQ(*entry("alpha")->get_secret(), "a");
  EXPECT_EQ(held(*entry("beta")), std::nullopt);
}

TEST_F(CredentialStoreTest, MissingEntryReadsAsNoneAndFailsToDelete) {
  auto handle = entry("alpha");
  EXPECT_EQ(held(*handle), std::nullopt);
  auto removed = handle->delete_secret();
  ASSERT_FALSE(removed);
  // The message for a missing item is fixed text, checked word for word.
  EXPECT_EQ(removed.error(), "No matching entry in the secret service");
}

TEST_F(CredentialStoreTest, DeleteRemovesTheEntry) {
  auto handle = entry("alpha");
  ASSERT_TRUE(handle->set_secret("gone soon"));
  ASSERT_TRUE(handle->delete_secret());
  EXPECT_EQ(held(*handle), std::nullopt);
}

TEST_F(CredentialStoreTest, OneHandleServesSeveralOperations) {
  auto handle = entry("alpha");
  ASSERT_TRUE(handle->set_secret("one"));
  EXPECT_EQ(*handle->get_secret(), "one");
  ASSERT_TRUE(handle->set_secret("two"));
  EXPECT_EQ(*handle->get_secret(), "two");
}

TEST_F(CredentialStoreTest, AnItemStoredByAnotherProgramIsTheSameEntry) {
  if (!have_secret_tool()) GTEST_SKIP() << "secret-tool is not installed (package libsecret-tools)";
  // The item is written by secret-tool with the same two attributes. Our entry must read it, and
  // our delete must make secret-tool's lookup print nothing.
  ASSERT_EQ(std::system("printf %s dışarıdan | secret-tool store --label=outside "
                        "service com.kovanta.test user alpha"),
            0);
  EXPECT_EQ(*entry("alpha")->get_secret(), "dışarıdan");
  ASSERT_TRUE(entry("alpha")->delete_secret());
  EXPECT_EQ(run("secret-tool lookup service com.kovanta.test user alpha"), "");
}

// A locked collection (a screen lock, or a keyring daemon started again) holds the entry
// without giving it out; the prompt that would unlock it has no display here and is dismissed.
class LockedCollectionTest : public CredentialStoreTest {
 protected:
  // Unlocks again so later tests do not find the collection locked. A skipped test never locked
  // it.
  void TearDown() override {
    if (IsSkipped()) return;
    EXPECT_TRUE(testing::keyring_control("unlock"));
  }
};

TEST_F(LockedCollectionTest, ReadAndDeleteFailInTheirOwnWordsAndAnUnlockGivesTheSecretBack) {
  ASSERT_TRUE(entry("alpha")->set_secret("kept"));
  ASSERT_TRUE(testing::keyring_control("lock"));
  // The handle is opened after locking and kept. The same handle reads the secret once unlock has
  // run.
  auto handle = entry("alpha");
  auto read = handle->get_secret();
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), "Cannot read an item in a locked collection");
  auto removed = handle->delete_secret();
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error(), "Cannot delete an item in a locked collection");
  ASSERT_TRUE(testing::keyring_control("unlock"));
  EXPECT_EQ(*handle->get_secret(), "kept");
}

TEST_F(CredentialStoreTest, AttributesThatAreNotTextAreRefused) {
  // A user that is not valid UTF-8 and a service containing NUL are both refused when the entry is
  // opened.
  auto opened = store_->open(kService, std::string("bad\xff", 4));
  ASSERT_FALSE(opened);
  EXPECT_FALSE(opened.error().empty());
  EXPECT_FALSE(store_->open(std::string("a\0b", 3), "alpha"));
}

TEST_F(CredentialStoreTest, OtherProgramsSeeTheSecretAsTextInTheDefaultCollection) {
  if (!have_secret_tool()) GTEST_SKIP() << "secret-tool is not installed (package libsecret-tools)";
  ASSERT_TRUE(entry("alpha")->set_secret("görünür"));
  EXPECT_EQ(run("secret-tool lookup service com.kovanta.test user alpha"), "görünür");
  const std::string items =
      run("secret-tool search --all service com.kovanta.test user alpha 2>&1");
  EXPECT_THAT(items, ::testing::HasSubstr("attribute.service = com.kovanta.test"));
  EXPECT_THAT(items, ::testing::HasSubstr("attribute.user = alpha"));
  // The item lives in the collection behind the "default" alias.
  const std::string bus =
      "dbus-send --session --print-reply --dest=org.freedesktop.secrets "
      "/org/freedesktop/secrets org.freedesktop.Secret.Service.";
  const std::string alias = run(bus + "ReadAlias string:default");
  const std::string found =
      run(bus + "SearchItems dict:string:string:service,com.kovanta.test,user,alpha");
  // The ReadAlias reply prints the collection's object path in quotes. The item path found by
  // SearchItems must begin with that path followed by "/".
  const auto quote = alias.find("\"/org/");
  ASSERT_NE(quote, std::string::npos) << alias;
  const std::string collection = alias.substr(quote + 1, alias.find('"', quote + 1) - quote - 1);
  EXPECT_THAT(found, ::testing::HasSubstr("\"" + collection + "/")) << alias;
  // And what another program removes is gone for us too.
  ASSERT_EQ(std::system("secret-tool clear service com.kovanta.test user alpha"), 0);
  EXPECT_EQ(held(*entry("alpha")), std::nullopt);
}

}  // namespace
}  // namespace kovanta
