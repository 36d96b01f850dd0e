// The update manifest as outside input: what is accepted, and a clear refusal for the rest.

#include "core/update_manifest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace kovanta {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// Every row is parsed for this platform key. manifest() also adds a windows entry that holds only
// a url, and the "valid" row shows that this incomplete entry does not cause a refusal.
constexpr const char* kTarget = "linux-x86_64";

// The parameters are json rather than strings, so rows can put wrong types in place, such as a
// numeric version or a string where the entry object should be.
json manifest(json version, json entry) {
  return {{"version", std::move(version)},
          {"notes", "Yenilikler"},
          {"pub_date", "2024-05-20T18:00:00Z"},
          {"platforms", {{kTarget, std::move(entry)}, {"windows-x86_64", {{"url", "x"}}}}}};
}

// The signature defaults to a fixed text, so most rows only vary the url. A row passes a number to
// test a signature of the wrong type.
json entry(json url, json signature = "c2ln") {
  return {{"url", std::move(url)}, {"signature", std::move(signature)}};
}

struct Row {
  const char* name;
  std::string body;
  // error is a substring expected in the refusal message. An empty string means the manifest must
  // be accepted.
  const char* error;  // empty: accepted
};

class ParseManifestTest : public ::testing::TestWithParam<Row> {};

TEST_P(ParseManifestTest, AcceptsOrExplains) {
  const auto parsed = parse_update_manifest(GetParam().body, kTarget);
  // Wrapping the pointer in std::string_view lets empty() test the const char* without comparing
  // pointers.
  if (std::string_view(GetParam().error).empty()) {
    // Streaming error() shows the refusal reason when a manifest that should be accepted is
    // refused.
    ASSERT_TRUE(parsed) << parsed.error();
  } else {
    ASSERT_FALSE(parsed);
    // HasSubstr checks only the key phrase, so the rest of the message around it may change.
    EXPECT_THAT(parsed.error(), HasSubstr(GetParam().error));
  }
}

const std::string kHttps = "https://downloads.kovanta.com/kovanta-0.4.0";

INSTANTIATE_TEST_SUITE_P(
    Manifests, ParseManifestTest,
    ::testing::Values(
        Row{"valid", manifest("0.4.0", entry(kHttps)).dump(), ""},
        Row{"pre_release_and_build", manifest("1.0.0-rc.1+b7", entry(kHttps)).dump(), ""},
        Row{"loopback_http", manifest("0.4.0", entry("http://127.0.0.1:8080/a")).dump(), ""},
        Row{"loopback_ipv6_http", manifest("0.4.0", entry("http://[::1]:8080/a")).dump(), ""},
        Row{"without_notes_or_date",
            json{{"version", "0.4.0"}, {"platforms", {{kTarget, entry(kHttps)}}}}.dump(), ""},
        Row{"version_with_v", manifest("v0.4.0", entry(kHttps)).dump(), "not a semantic version"},
        Row{"version_two_parts", manifest("0.4", entry(kHttps)).dump(), "not a semantic version"},
        Row{"version_leading_zero", manifest("0.04.0", entry(kHttps)).dump(),
            "not a semantic version"},
        Row{"version_a_number", manifest(4, entry(kHttps)).dump(), "no text \"version\""},
        Row{"version_missing", json{{"platforms", {{kTarget, entry(kHttps)}}}}.dump(),
            "no text \"version\""},
        Row{"platforms_missing", json{{"version", "0.4.0"}}.dump(), "no \"platforms\" object"},
        Row{"platforms_an_array", json{{"version", "0.4.0"}, {"platforms", json::array()}}.dump(),
            "no \"platforms\" object"},
        Row{"no_entry_for_this_platform",
            json{{"version", "0.4.0"}, {"platforms", {{"darwin-aarch64", entry(kHttps)}}}}.dump(),
            "no entry for platform linux-x86_64"},
        Row{"entry_not_an_object", manifest("0.4.0", "https://x").dump(), "no entry for platform"},
        Row{"url_missing", manifest("0.4.0", {{"signature", "c2ln"}}).dump(), "no text \"url\""},
        Row{"signature_a_number", manifest("0.4.0", entry(kHttps, 7)).dump(),
            "no text \"signature\""},
        Row{"url_plain_http", manifest("0.4.0", entry("http://downloads.kovanta.com/a")).dump(),
            "refusing a non-https URL"},
        Row{"url_http_lookalike_host",
            manifest("0.4.0", entry("http://127.0.0.1.example.com/a")).dump(),
            "refusing a non-https URL"},
        Row{"url_http_userinfo_trick",
            manifest("0.4.0", entry("http://127.0.0.1@example.com/a")).dump(),
            "refusing a non-https URL"},
        Row{"url_file", manifest("0.4.0", entry("file:///etc/passwd")).dump(),
            "refusing a non-https URL"},
        Row{"url_ftp", manifest("0.4.0", entry("ftp://downloads.kovanta.com/a")).dump(),
            "refusing a non-https URL"},
        Row{"url_relative", manifest("0.4.0", entry("/updates/a")).dump(), "not a valid URL"},
        Row{"url_with_space", manifest("0.4.0", entry("https://a b/")).dump(), "not a valid URL"},
        Row{"not_json", "<html>502 Bad Gateway</html>", "not a JSON object"},
        Row{"truncated", manifest("0.4.0", entry(kHttps)).dump().substr(0, 40),
            "not a JSON object"},
        Row{"json_array", "[1, 2]", "not a JSON object"},
        Row{"json_null", "null", "not a JSON object"}, Row{"empty", "", "not a JSON object"},
        Row{"nul_bytes", std::string("{\"version\":\"0.4.0\"\0}", 20), "not a JSON object"},
        Row{"deeply_nested", std::string(100000, '[') + std::string(100000, ']'),
            "not a JSON object"},
        Row{"enormous", "\"" + std::string(kMaxManifestBytes, 'x') + "\"", "too large"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseManifest, PicksThisPlatformsEntry) {
  // Both platform entries are complete and valid, so only the kTarget key can decide which url and
  // signature are returned.
  const auto parsed =
      parse_update_manifest(json{{"version", "0.10.0"},
                                 {"platforms",
                                  {{"windows-x86_64", entry("https://w/setup.exe", "d2lu")},
                                   {kTarget, entry("https://l/kovanta", "bGlu")}}}}
                                .dump(),
                            kTarget);
  ASSERT_TRUE(parsed) << parsed.error();
  // Passing the version through to_string shows that a minor number with two digits, 10, is kept
  // whole.
  EXPECT_EQ(to_string(parsed->version), "0.10.0");
  EXPECT_EQ(parsed->url, "https://l/kovanta");
  EXPECT_EQ(parsed->signature, "bGlu");
}

}  // namespace
}  // namespace kovanta
