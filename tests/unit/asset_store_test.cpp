/*
 * Tests AssetStore and serve_asset: how a URL picks a stored entry, exact-key reads, page hash
 * lists, MIME types, how the served Content-Security-Policy is composed, where its meta element
 * goes, and how bad UTF-8 is repaired. Fixture builds AssetTables by hand from Brotli streams and
 * keeps everything the tables point at alive. fixture() shares one such table across most tests.
 * counter() makes nonces predictable from 1000, and directives_of() turns a policy into a map so
 * rows can compare directives regardless of order.
 */
#include "core/asset_store.h"

#include <brotli/encode.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "host/page_policy.h"

namespace kovanta {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The configured policy. ExactTextOfTheMainPagePolicy and
// WithoutHashesAndNoncesThePolicyIsAsConfigured together fix its text: it is the main page's
// policy without the two global hashes, which is why kConfiguredRest lists its other four
// directives.
const std::string kPolicy = page_policy_text();

// The buffer gets 16 bytes beyond Brotli's worst-case bound. The call overwrites size with the
// real compressed length, so the resize trims the slack. A failed encode is recorded with EXPECT
// rather than ASSERT, so the helper can still return a value.
std::vector<std::uint8_t> brotli(std::string_view bytes) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16);
  std::size_t size = out.size();
  // 22 is the encoder's window-size exponent argument, and BROTLI_MODE_GENERIC makes no assumption
  // about the input being text.
  const bool ok =
      BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, 22, BROTLI_MODE_GENERIC, bytes.size(),
                            reinterpret_cast<const std::uint8_t*>(bytes.data()), &size, out.data());
  EXPECT_TRUE(ok);
  out.resize(size);
  return out;
}

// Lets page text be written with readable {STYLE} and {SCRIPT} marks, which become the store's
// real placeholder strings. Each replacement restarts the search at the front, so every occurrence
// is replaced, not just the first.
std::string placeholders(std::string text) {
  for (const auto& [mark, value] :
       {std::pair{std::string_view("{STYLE}"), kStyleNoncePlaceholder},
        std::pair{std::string_view("{SCRIPT}"), kScriptNoncePlaceholder}}) {
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
      text.replace(at, mark.size(), value);
    }
  }
  return text;
}

// A hand-made table, as the packer would emit it, plus streams that cannot be unpacked.
class Fixture {
 public:
  // A page's policy element goes after its "<head>", as the packer records it, unless given.
  void add(std::string key, std::string_view bytes,
           std::optional<std::size_t> policy_at = std::nullopt) {
    // Example: in kIndex "<head>" starts at 21 ("<!DOCTYPE html>" is 15 bytes, "<html>" 6), so the
    // recorded insertion point is 27, just past the tag. A page with no "<head>" records 0.
    const auto head = bytes.find("<head>");
    add_stored(std::move(key), brotli(bytes), bytes.size(),
               policy_at.value_or(head == std::string_view::npos ? 0 : head + 6));
  }
  // A size of 0 means no recorded unpacked size, which /unsized.js relies on. Streams added here
  // skip compression, so they can be deliberately broken.
  void add_stored(std::string key, std::vector<std::uint8_t> stored, std::size_t size = 0,
                  std::size_t policy_at = 0) {
    // deque never moves existing elements on push_back. Whatever entries_ and pages_ hold from
    // keys_.back() and streams_.back() therefore stays valid as more rows are added.
    keys_.push_back(std::move(key));
    streams_.push_back(std::move(stored));
    entries_.push_back({keys_.back(), streams_.back(), size, policy_at});
  }
  // Page keys share keys_ with asset keys for the same reason: the PageHashes rows are built from
  // keys_.back() and page_lists_.back().
  void page_hash(std::string key, std::vector<std::string_view> hashes) {
    keys_.push_back(std::move(key));
    page_lists_.push_back(std::move(hashes));
    pages_.push_back({keys_.back(), page_lists_.back()});
  }
  // The tables are copied into the member tables_ before AssetStore is built from them, so the
  // tables the store receives live as long as this Fixture. Later add() calls do not reach a store
  // made earlier.
  AssetStore store() {
    tables_ = {entries_, globals_, pages_};
    return AssetStore(tables_);
  }
  // Public so a test can clear the global hashes before calling store(). Every PageHashes lookup
  // starts with these two values.
  std::vector<std::string_view> globals_{"'sha256-A'", "'sha256-V'"};

 private:
  std::deque<std::string> keys_;
  std::deque<std::vector<std::uint8_t>> streams_;
  std::deque<std::vector<std::string_view>> page_lists_;
  std::vector<AssetEntry> entries_;
  std::vector<PageHashes> pages_;
  AssetTables tables_;
};

const std::string kIndex =
    "<!DOCTYPE html><html><head><title>i</title></head><body><script src=\"app.js\"></script>"
    "</body></html>";
const std::string kUpdater = placeholders(
    "<!DOCTYPE html><html lang=\"tr\"><head><style nonce=\"{STYLE}\">p{}</style></head>"
    "<body><script>go()</script></body></html>");

// Built once per process and shared by the lookup, get and policy tests. The static pointer is set
// by a lambda that runs only on the first call.
Fixture& fixture() {
  static Fixture* f = [] {
    static Fixture made;
    made.add("/index.html", kIndex);
    made.add("/updater.html", kUpdater);
    made.add("/app.js", "console.log(1)");
    made.add("/vendor/lib.js", "lib()");
    made.add("/overrides.css", "p{}");
    made.add("/docs/index.html", "<head></head>docs");
    made.add("/100%.txt", "percent");
    // Flipping one byte in the middle makes the stream fail to unpack. The page behind
    // /broken.html is therefore missing, and lookup has to fall through to /broken/index.html.
    std::vector<std::uint8_t> corrupt = brotli("<head></head>broken page");
    corrupt[corrupt.size() / 2] ^= 0xFF;
    made.add_stored("/broken.html", corrupt);
    made.add("/broken/index.html", "<head></head>fallback");
    auto truncated = brotli("a longer script text that compresses to some bytes");
    // Dropping the last three bytes leaves an unfinished stream. A stray zero byte after a
    // complete stream is a separate case (/garbage.js).
    truncated.resize(truncated.size() - 3);
    made.add_stored("/truncated.js", truncated);
    auto garbage = brotli("x()");
    garbage.push_back(0x00);
    made.add_stored("/garbage.js", garbage);
    made.add_stored("/empty-stream.js", {});
    // 100000 bytes of one letter. The three entries built from it cover no recorded size, a
    // recorded size one byte short, and one byte long.
    const std::string long_text(100000, 'a');
    made.add_stored("/unsized.js", brotli(long_text));
    made.add_stored("/recorded-shorter.js", brotli(long_text), long_text.size() - 1);
    made.add_stored("/recorded-longer.js", brotli(long_text), long_text.size() + 1);
    // Two style placeholders with a script placeholder between them. With counter(), nonces are
    // handed out in page order: style 1000, script 1001, style 1002.
    made.add("/two.html",
             placeholders("<head><style nonce=\"{STYLE}\"></style><script nonce=\"{SCRIPT}\">"
                          "</script><style nonce=\"{STYLE}\"></style></head>"));
    // /index.html gets only the globals, and /updater.html adds its own 'sha256-U' after them.
    made.page_hash("/index.html", {});
    made.page_hash("/updater.html", {"'sha256-U'"});
    return &made;
  }();
  return *f;
}

// Each call returns a fresh generator, so every serve_asset call in a test starts at 1000 unless
// given another first value.
NonceSource counter(std::uint64_t first = 1000) {
  return [n = first]() mutable { return n++; };
}

struct LookupRow {
  std::string name;
  std::string url;
  std::string key;
};

class LookupTest : public ::testing::TestWithParam<LookupRow> {};

TEST_P(LookupTest, ServesTheEntryOfTheRules) {
  const auto store = fixture().store();
  // Expected keys have no leading slash, although the table is keyed with one.
  EXPECT_EQ(serve_asset(store, GetParam().url, kPolicy, counter()).key, GetParam().key);
}

// /index.html is the fallback for any URL that resolves to nothing usable. That includes parent
// segments, encoded NUL, malformed escapes and streams that do not unpack. Two trailing slashes
// lose only one, so "/updater//" becomes "updater/" and matches nothing. A '%' not followed by two
// hex digits stays literal in "/100%.txt", yet "/app.js%2" and "/%" still fall back.
INSTANTIATE_TEST_SUITE_P(
    Paths, LookupTest,
    ::testing::Values(
        LookupRow{"root", "/", "index.html"}, LookupRow{"empty", "", "index.html"},
        LookupRow{"index_with_trailing_slash", "/index.html/", "index.html"},
        LookupRow{"updater_by_html_rule", "/updater", "updater.html"},
        LookupRow{"updater_with_trailing_slash", "/updater/", "updater.html"},
        LookupRow{"two_trailing_slashes_remove_one", "/updater//", "index.html"},
        LookupRow{"no_leading_slash", "updater", "updater.html"},
        LookupRow{"double_leading_slash", "//app.js", "index.html"},
        LookupRow{"encoded_dot", "/app%2Ejs", "app.js"},
        LookupRow{"encoded_dot_lower_case", "/app%2ejs", "app.js"},
        LookupRow{"encoded_slash", "/vendor%2Flib.js", "vendor/lib.js"},
        LookupRow{"vendor_file", "/vendor/lib.js", "vendor/lib.js"},
        LookupRow{"vendor_directory", "/vendor", "index.html"},
        LookupRow{"directory_index", "/docs", "docs/index.html"},
        LookupRow{"directory_index_slash", "/docs/", "docs/index.html"},
        LookupRow{"unknown_path", "/nowhere/at/all", "index.html"},
        LookupRow{"unlinked_style_sheet", "/overrides.css", "overrides.css"},
        LookupRow{"encoded_parent", "/%2e%2e/app.js", "index.html"},
        LookupRow{"plain_parent", "/../app.js", "index.html"},
        LookupRow{"encoded_nul", "/app.js%00", "index.html"},
        LookupRow{"bad_escape_kept_literally", "/100%.txt", "100%.txt"},
        LookupRow{"escaped_percent", "/100%25.txt", "100%.txt"},
        LookupRow{"half_escape_at_end", "/app.js%2", "index.html"},
        LookupRow{"non_hex_escape", "/%zzapp.js", "index.html"},
        LookupRow{"lone_percent", "/%", "index.html"},
        LookupRow{"corrupt_stream_falls_to_next_candidate", "/broken", "broken/index.html"},
        LookupRow{"truncated_stream_is_missing", "/truncated.js", "index.html"},
        LookupRow{"bytes_after_stream_are_missing", "/garbage.js", "index.html"},
        LookupRow{"empty_stream_is_missing", "/empty-stream.js", "index.html"},
        LookupRow{"unrecorded_size_still_unpacks", "/unsized.js", "unsized.js"},
        LookupRow{"stream_longer_than_recorded_is_missing", "/recorded-shorter.js", "index.html"},
        LookupRow{"stream_shorter_than_recorded_is_missing", "/recorded-longer.js", "index.html"}),
    [](const auto& info) { return info.param.name; });

// get() takes the stored key as is: leading slash required and case kept. It gives nullopt for an
// entry whose stream does not unpack. An unrecorded size (0) still yields the full 100000 bytes.
TEST(AssetStoreTest, GetNeedsTheExactKey) {
  const auto store = fixture().store();
  EXPECT_EQ(store.get("/app.js"), "console.log(1)");
  EXPECT_EQ(store.get("app.js"), std::nullopt);
  EXPECT_EQ(store.get("/APP.JS"), std::nullopt);
  EXPECT_EQ(store.get("/broken.html"), std::nullopt);
  EXPECT_EQ(store.get("/unsized.js"), std::string(100000, 'a'));
}

// The list is the globals in table order followed by the page's own hashes. A key with no
// PageHashes row, such as /app.js, gets just the globals.
TEST(AssetStoreTest, PageHashesAreGlobalsThenThePagesOwn) {
  const auto store = fixture().store();
  EXPECT_EQ(store.page_hashes("/updater.html"),
            (std::vector<std::string>{"'sha256-A'", "'sha256-V'", "'sha256-U'"}));
  EXPECT_EQ(store.page_hashes("/index.html"),
            (std::vector<std::string>{"'sha256-A'", "'sha256-V'"}));
  EXPECT_EQ(store.page_hashes("/app.js"), (std::vector<std::string>{"'sha256-A'", "'sha256-V'"}));
}

TEST(AssetStoreTest, OtherFilesGoAsUnpackedWithoutPolicy) {
  const auto store = fixture().store();
  // "/100%25.txt" decodes to the stored "/100%.txt". The served key lacks the leading slash, hence
  // the "/" prepended before get().
  for (const auto* url : {"/app.js", "/overrides.css", "/100%25.txt"}) {
    const auto served = serve_asset(store, url, kPolicy, counter());
    EXPECT_EQ(served.policy, std::nullopt) << url;
    EXPECT_EQ(served.body, *store.get("/" + served.key)) << url;
  }
}

// The HTML check ignores case: "OLD.HTML" is typed and served as a page with a policy element.
TEST(AssetStoreTest, PageWithUpperCaseExtensionStillGetsThePolicy) {
  Fixture f;
  f.add("/index.html", "<head></head>");
  f.add("/OLD.HTML", "<head></head>old");
  const auto store = f.store();
  const auto served = serve_asset(store, "/OLD.HTML", kPolicy, counter());
  EXPECT_EQ(served.mime_type, "text/html; charset=utf-8");
  ASSERT_TRUE(served.policy.has_value());
  EXPECT_THAT(served.body, HasSubstr("Content-Security-Policy"));
}

// Only /index.html exists, and its two bytes do not unpack. With no usable candidate left, the
// result has an empty key and empty body rather than an error.
TEST(AssetStoreTest, BrokenStoreServesNothing) {
  Fixture broken;
  broken.add_stored("/index.html", {0x01, 0x02});
  const auto store = broken.store();
  const auto served = serve_asset(store, "/", kPolicy, counter());
  EXPECT_EQ(served.key, "");
  EXPECT_EQ(served.body, "");
}

struct MimeRow {
  std::string name;
  std::string key;
  std::string type;
};

class MimeTest : public ::testing::TestWithParam<MimeRow> {};

// The fallback /index.html is added so the entry under test is found on its own merits. The served
// key is the URL minus its leading slash. Upper-case extensions map like lower-case ones, and
// unknown or missing extensions get application/octet-stream.
TEST_P(MimeTest, TypeFollowsTheExtension) {
  Fixture f;
  f.add("/index.html", "<head></head>");
  f.add(GetParam().key, "x");
  const auto store = f.store();
  const auto served = serve_asset(store, GetParam().key, kPolicy, counter());
  EXPECT_EQ(served.key, GetParam().key.substr(1));
  EXPECT_EQ(served.mime_type, GetParam().type);
}

INSTANTIATE_TEST_SUITE_P(Extensions, MimeTest,
                         ::testing::Values(MimeRow{"html", "/a.html", "text/html; charset=utf-8"},
                                           MimeRow{"js", "/a.js", "text/javascript; charset=utf-8"},
                                           MimeRow{"css", "/a.css", "text/css; charset=utf-8"},
                                           MimeRow{"json", "/a.json", "application/json"},
                                           MimeRow{"svg", "/a.svg", "image/svg+xml"},
                                           MimeRow{"png", "/a.png", "image/png"},
                                           MimeRow{"ico", "/a.ico", "image/x-icon"},
                                           MimeRow{"woff2", "/a.woff2", "font/woff2"},
                                           MimeRow{"upper_case", "/A.PNG", "image/png"},
                                           MimeRow{"unknown", "/a.xyz", "application/octet-stream"},
                                           MimeRow{"none", "/LICENSE", "application/octet-stream"}),
                         [](const auto& info) { return info.param.name; });

// Splits on exactly "; ". The directive name is the text before the first space, and the value is
// everything after it ("" when there is no space). Example: "a b c; d" gives {a: "b c", d: ""}.
// remove_prefix is capped at the remaining size, because the last directive has no "; " after it.
// The map hides spacing and order, which is why the test checks ";;" and double spaces separately.
std::map<std::string, std::string> directives_of(std::string_view policy) {
  std::map<std::string, std::string> out;
  while (!policy.empty()) {
    const auto end = std::min(policy.find("; "), policy.size());
    const auto directive = policy.substr(0, end);
    const auto space = directive.find(' ');
    out[std::string(directive.substr(0, space))] =
        space == std::string_view::npos ? "" : std::string(directive.substr(space + 1));
    policy.remove_prefix(std::min(policy.size(), end + 2));
  }
  return out;
}

struct PolicyRow {
  std::string name;
  std::string url;
  std::string configured;
  std::map<std::string, std::string> expected;  // every directive of the composed policy
};

class PolicyTest : public ::testing::TestWithParam<PolicyRow> {};

TEST_P(PolicyTest, ComposesEveryDirective) {
  const auto store = fixture().store();
  const auto served = serve_asset(store, GetParam().url, GetParam().configured, counter());
  ASSERT_TRUE(served.policy.has_value());
  EXPECT_EQ(directives_of(*served.policy), GetParam().expected);
  EXPECT_THAT(*served.policy, Not(HasSubstr(";;")));
  EXPECT_THAT(*served.policy, Not(HasSubstr("  ")));
}

// The directives of kPolicy that composition leaves as configured.
const std::map<std::string, std::string> kConfiguredRest{{"default-src", "'self' https: wss:"},
                                                         {"connect-src", "'self' https: wss:"},
                                                         {"img-src", "'self' data: blob: https:"},
                                                         {"media-src", "'self' blob:"}};

// Entries in changes replace or add to those of base.
std::map<std::string, std::string> with(std::map<std::string, std::string> base,
                                        std::map<std::string, std::string> changes) {
  for (auto& [k, v] : changes) base[k] = v;
  return base;
}

// Nonces go into their directive before the hashes, and 'self' is prepended only to script-src and
// style-src. A directive that gains nothing keeps its value: style-src 'none' on "/" stays 'none'.
// Directives missing from the configured text are added with 'self', while default-src is not.
// Names and 'self' are matched regardless of case and keep their written case. Empty directives
// and extra whitespace (tabs included) are dropped.
INSTANTIATE_TEST_SUITE_P(
    Pages, PolicyTest,
    ::testing::Values(
        PolicyRow{"main_page_gets_global_hashes_only", "/", std::string(kPolicy),
                  with(kConfiguredRest, {{"script-src",
                                          "'self' 'unsafe-inline' 'sha256-A' "
                                          "'sha256-V'"},
                                         {"style-src", "'self' 'unsafe-inline'"}})},
        PolicyRow{"updater_gets_style_nonce_and_its_hash", "/updater", std::string(kPolicy),
                  with(kConfiguredRest,
                       {{"script-src", "'self' 'unsafe-inline' 'sha256-A' 'sha256-V' 'sha256-U'"},
                        {"style-src", "'self' 'unsafe-inline' 'nonce-1000'"}})},
        PolicyRow{"nonces_in_page_order", "/two.html", std::string(kPolicy),
                  with(kConfiguredRest,
                       {{"script-src",
                         "'self' 'unsafe-inline' 'nonce-1001' 'sha256-A' "
                         "'sha256-V'"},
                        {"style-src", "'self' 'unsafe-inline' 'nonce-1000' 'nonce-1002'"}})},
        PolicyRow{"self_added_where_missing",
                  "/updater",
                  "style-src 'unsafe-inline'; script-src https:",
                  {{"style-src", "'self' 'unsafe-inline' 'nonce-1000'"},
                   {"script-src", "'self' https: 'sha256-A' 'sha256-V' 'sha256-U'"}}},
        PolicyRow{"missing_directives_are_added",
                  "/updater",
                  "default-src 'self' https:",
                  {{"default-src", "'self' https:"},
                   {"script-src", "'self' 'sha256-A' 'sha256-V' 'sha256-U'"},
                   {"style-src", "'self' 'nonce-1000'"}}},
        PolicyRow{"directive_without_nonce_keeps_missing_self",
                  "/",
                  "style-src 'none'",
                  {{"style-src", "'none'"}, {"script-src", "'self' 'sha256-A' 'sha256-V'"}}},
        PolicyRow{"names_and_self_match_in_any_case",
                  "/updater",
                  "SCRIPT-SRC 'SELF'; Style-Src 'Self'",
                  {{"SCRIPT-SRC", "'SELF' 'sha256-A' 'sha256-V' 'sha256-U'"},
                   {"Style-Src", "'Self' 'nonce-1000'"}}},
        PolicyRow{"loose_spacing_is_normalised",
                  "/",
                  "  img-src   'self'\tdata: ;; ; script-src 'self' ",
                  {{"img-src", "'self' data:"}, {"script-src", "'self' 'sha256-A' 'sha256-V'"}}},
        PolicyRow{"empty_policy",
                  "/updater",
                  "",
                  {{"script-src", "'self' 'sha256-A' 'sha256-V' 'sha256-U'"},
                   {"style-src", "'self' 'nonce-1000'"}}}),
    [](const auto& info) { return info.param.name; });

// Fixes the exact text: configured directives in their configured order, single "; " separators,
// hashes appended after the configured sources of script-src.
TEST(PolicyTest, ExactTextOfTheMainPagePolicy) {
  const auto store = fixture().store();
  EXPECT_EQ(serve_asset(store, "/", kPolicy, counter()).policy,
            "default-src 'self' https: wss:; connect-src 'self' https: wss:; img-src 'self' "
            "data: blob: https:; media-src 'self' blob:; style-src 'self' 'unsafe-inline'; "
            "script-src 'self' 'unsafe-inline' 'sha256-A' 'sha256-V'");
}

// With no globals, /index.html having no own hashes and no placeholders in its body, nothing is
// added and the text comes back byte for byte.
TEST(PolicyTest, WithoutHashesAndNoncesThePolicyIsAsConfigured) {
  Fixture f;
  f.globals_.clear();
  f.add("/index.html", "<head></head>");
  const auto store = f.store();
  EXPECT_EQ(serve_asset(store, "/", kPolicy, counter()).policy, std::string(kPolicy));
}

// Finds the nth "<style nonce=\"" (14 characters) and returns the text up to the next quote. Only
// style nonces are read.
std::string nonce_in_body(const std::string& body, std::size_t nth = 0) {
  std::size_t at = 0;
  for (std::size_t i = 0; i <= nth; ++i) at = body.find("<style nonce=\"", at) + 14;
  return body.substr(at, body.find('"', at) - at);
}

// Without a NonceSource argument the default source is used. Two loads must then differ, the nonce
// must be nonempty decimal digits, and each policy names the nonce of its own body.
TEST(PolicyTest, SecureNoncesDifferPerLoadAndMatchTheBody) {
  const auto store = fixture().store();
  const auto first = serve_asset(store, "/updater.html", kPolicy);
  const auto second = serve_asset(store, "/updater.html", kPolicy);
  const std::string n1 = nonce_in_body(first.body);
  const std::string n2 = nonce_in_body(second.body);
  EXPECT_NE(n1, n2);
  EXPECT_FALSE(n1.empty());
  EXPECT_EQ(n1.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_EQ(directives_of(*first.policy)["style-src"], "'self' 'unsafe-inline' 'nonce-" + n1 + "'");
  EXPECT_EQ(directives_of(*second.policy)["style-src"],
            "'self' 'unsafe-inline' 'nonce-" + n2 + "'");
}

TEST(PolicyTest, EachPlaceholderGetsItsOwnNonce) {
  const auto store = fixture().store();
  const auto served = serve_asset(store, "/two.html", kPolicy);
  const auto styles = directives_of(*served.policy)["style-src"];
  // Each placeholder gets its own value, and the style-src values follow the body's order.
  EXPECT_NE(nonce_in_body(served.body, 0), nonce_in_body(served.body, 1));
  EXPECT_EQ(styles, "'self' 'unsafe-inline' 'nonce-" + nonce_in_body(served.body, 0) + "' 'nonce-" +
                        nonce_in_body(served.body, 1) + "'");
  EXPECT_THAT(served.body, Not(HasSubstr(kStyleNoncePlaceholder)));
  EXPECT_THAT(served.body, Not(HasSubstr(kScriptNoncePlaceholder)));
}

// A source returning the largest uint64_t checks that all 20 decimal digits are written.
TEST(PolicyTest, LargestNonceIsWrittenInDecimal) {
  const auto store = fixture().store();
  const auto served = serve_asset(store, "/updater", kPolicy, [] { return UINT64_MAX; });
  EXPECT_EQ(nonce_in_body(served.body), "18446744073709551615");
}

// The meta element lands at the recorded offset just after "<head>", before the first style. Its
// content is the returned policy verbatim, and the placeholder becomes 1000.
TEST(PolicyTest, MetaElementCarriesThePolicyFirstInHead) {
  const auto store = fixture().store();
  const auto served = serve_asset(store, "/updater", kPolicy, counter());
  EXPECT_EQ(served.body,
            "<!DOCTYPE html><html lang=\"tr\"><head><meta http-equiv=\"Content-Security-Policy\" "
            "content=\"" +
                *served.policy +
                "\"><style nonce=\"1000\">p{}</style></head><body><script>go()</script></body>"
                "</html>");
}

struct MetaRow {
  std::string name;
  std::string page;
  std::string expected;  // {META} marks the inserted element
};

class MetaTest : public ::testing::TestWithParam<MetaRow> {};

// The recorded insertion offset is where {META} sits in the expected text, since everything before
// it is unchanged page text. These rows thus check the packer's recorded offsets and that the
// store inserts exactly there. The quote, <, & and > in the configured text must reach the content
// attribute as entities.
TEST_P(MetaTest, InsertedWhereTheHeadBegins) {
  Fixture f;
  f.globals_.clear();
  std::string expected = GetParam().expected;
  f.add("/index.html", GetParam().page, expected.find("{META}"));
  const auto store = f.store();
  const auto served = serve_asset(store, "/", "script-src 'self' \"<&>", counter());
  expected.replace(expected.find("{META}"), 6,
                   "<meta http-equiv=\"Content-Security-Policy\" content=\"script-src 'self' "
                   "&quot;&lt;&amp;&gt;\">");
  EXPECT_EQ(served.body, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, MetaTest,
    ::testing::Values(
        MetaRow{"after_head_start_tag", "<html><head><title>t</title></head></html>",
                "<html><head>{META}<title>t</title></head></html>"},
        MetaRow{"head_attribute_with_angle_bracket", "<head data-x=\"a>b\" id='c>d'><b>",
                "<head data-x=\"a>b\" id='c>d'>{META}<b>"},
        MetaRow{"upper_case_head", "<!doctype html><HEAD>x", "<!doctype html><HEAD>{META}x"},
        MetaRow{"comment_mentioning_head", "<!-- <head> --><html><head></head>",
                "<!-- <head> --><html><head>{META}</head>"},
        MetaRow{"header_element_is_not_head", "<html><header></header><head></head>",
                "<html>{META}<header></header><head></head>"},
        MetaRow{"no_head_before_first_element", "<!DOCTYPE html>\n<html lang=\"tr\">\n<body>",
                "<!DOCTYPE html>\n<html lang=\"tr\">\n{META}<body>"},
        MetaRow{"no_head_before_text", "\xEF\xBB\xBFhello", "\xEF\xBB\xBF{META}hello"},
        MetaRow{"empty_page", "", "{META}"}),
    [](const auto& info) { return info.param.name; });

// Bytes of each row sit between the head and a style with a nonce, so repair is seen in the body
// without disturbing the rest.
struct Utf8Row {
  std::string name;
  std::string bytes;
  std::string expected;  // as a UTF-8 decoder of the web platform reads it
};

class Utf8Test : public ::testing::TestWithParam<Utf8Row> {};

TEST_P(Utf8Test, BadSequencesBecomeReplacementCharacters) {
  Fixture f;
  f.globals_.clear();
  f.add("/index.html",
        "<head></head>" + GetParam().bytes + placeholders("<style nonce=\"{STYLE}\"></style>"));
  const auto store = f.store();
  // An empty configured policy, no globals and one style placeholder make the policy just
  // style-src 'self' 'nonce-1000'.
  const auto served = serve_asset(store, "/", "", counter());
  const std::string meta =
      "<meta http-equiv=\"Content-Security-Policy\" content=\"style-src 'self' 'nonce-1000'\">";
  EXPECT_EQ(served.body,
            "<head>" + meta + "</head>" + GetParam().expected + "<style nonce=\"1000\"></style>");
}

// Joins with the neighbouring literals by string concatenation, and is undefined after the rows so
// the name does not leak.
#define FFFD "\xEF\xBF\xBD"
INSTANTIATE_TEST_SUITE_P(
    Sequences, Utf8Test,
    ::testing::Values(Utf8Row{"lone_ff",
                              "a\xFF"
                              "b",
                              "a" FFFD "b"},
                      Utf8Row{"lead_then_ascii", "\xC3(", FFFD "("},
                      Utf8Row{"truncated_three_bytes",
                              "\xE2\x82"
                              "a",
                              FFFD "a"},
                      Utf8Row{"truncated_four_bytes_at_end", "\xF0\x9F\x98", FFFD},
                      Utf8Row{"surrogate", "\xED\xA0\x80", FFFD FFFD FFFD},
                      Utf8Row{"overlong_two_bytes", "\xC0\xAF", FFFD FFFD},
                      Utf8Row{"overlong_three_bytes", "\xE0\x80\xAF", FFFD FFFD FFFD},
                      Utf8Row{"above_unicode", "\xF4\x90\x80\x80", FFFD FFFD FFFD FFFD},
                      Utf8Row{"valid_kept", "\xC5\x9F\xF0\x9F\x98\x80",
                              "\xC5\x9F\xF0\x9F\x98\x80"}),
    [](const auto& info) { return info.param.name; });
#undef FFFD

}  // namespace
}  // namespace kovanta
