/*
 * Tests the asset packer from HTML rewriting up to the table compiled into the program.
 * rewrite_page's serialised output, the offset where the policy element goes and the script hashes
 * are checked against expected text, and against SHA-256 sums computed separately with openssl.
 * pack_directory runs over a temporary tree, and each stored stream is decoded back through
 * AssetStore. emit_cpp, the tool binary and the staging CMake script are run through the shell.
 * The helpers write files into a TempDir, capture command output with popen, and read the window
 * size from each stream header.
 */
#include "tools/pack-assets/pack_assets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>

#include "core/asset_store.h"

namespace kovanta {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Binary mode keeps the bytes unchanged, so tests can compare them exactly with what was written.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The parent directories are made first, so nested names such as "sub/deeper/page.html" can be
// written directly.
void write_bytes(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Only the command's stdout is returned, so callers add "2>&1" to capture errors and "; echo
// rc=$?" to see the exit status. If popen fails, the result is an empty string.
std::string run(const std::string& command) {
  std::string out;
  // pclose as the deleter waits for the child on every return path.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return out;
  std::array<char, 4096> buffer{};
  // fread returns 0 at end of stream or on error, which ends the loop.
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) {
    out.append(buffer.data(), n);
  }
  return out;
}

// Makes a fresh directory under the system temp path and removes it with all of its contents when
// the object is destroyed.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "pack-assets-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in the buffer itself, so the string must be writable.
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The hash source as OpenSSL computes it, independent of the packer's own hashing.
std::string openssl_hash(std::string_view bytes) {
  // The bytes go through a file rather than the command line, so any byte value, NUL included,
  // reaches openssl unchanged. "base64 -w0" keeps the digest on one line, and it is quoted the way
  // a CSP hash source is.
  TempDir dir;
  write_bytes(dir.path() / "in", bytes);
  return "'sha256-" +
         run("openssl dgst -sha256 -binary '" + (dir.path() / "in").string() + "' | base64 -w0") +
         "'";
}

// RFC 7932 section 9.1: WBITS from the first bits of the stream header, LSB first.
int window_bits(std::span<const std::uint8_t> stream) {
  // An empty stream has no header, so -1 is returned, which matches no window size a test expects.
  if (stream.empty()) return -1;
  // Only the lowest seven bits are read, and they can span into the second byte.
  std::uint32_t bits = stream[0] | (stream.size() > 1 ? stream[1] << 8 : 0);
  if ((bits & 1) == 0) return 16;
  // Example: a first byte of 0x0B has bit 0 set, and its next three bits give n = 5, so WBITS = 17
  // + 5 = 22.
  const int n = (bits >> 1) & 7;
  if (n != 0) return 17 + n;
  const int m = (bits >> 4) & 7;
  if (m == 1) return -1;  // large-window marker, not plain RFC 7932
  // When both n and m are 0 the window is 17; m from 2 to 7 gives a window of 10 to 15.
  return m == 0 ? 17 : 8 + m;
}

// Wraps the bytes as the only entry of a table and reads them back through the program's own
// AssetStore. A failed read gives a marker text that no expected page equals.
std::string unpack(const std::vector<std::uint8_t>& stored) {
  const AssetEntry entry{"/x", stored};
  const AssetTables tables{std::span(&entry, 1), {}, {}};
  return AssetStore(tables).get("/x").value_or("<not unpackable>");
}

// Every non-empty inline script's text, read from the serialised page.
std::vector<std::string> inline_scripts(std::string_view page) {
  std::vector<std::string> texts;
  // Each search resumes one past the previous match, so every start tag is visited once, in
  // document order.
  for (auto at = page.find("<script"); at != std::string_view::npos;
       at = page.find("<script", at + 1)) {
    const auto open_end = page.find('>', at) + 1;
    const auto close = page.find("</script>", open_end);
    const auto tag = page.substr(at, open_end - at);
    // Tags with a " src=" attribute are skipped, and so are empty bodies, where close equals
    // open_end.
    if (tag.find(" src=") == std::string_view::npos && close > open_end) {
      texts.emplace_back(page.substr(open_end, close - open_end));
    }
  }
  return texts;
}

// name becomes the test's suffix, input goes to rewrite_page, and expected is the whole serialised
// page.
struct SerialiseRow {
  std::string name;
  std::string input;
  std::string expected;
};

class SerialiseTest : public ::testing::TestWithParam<SerialiseRow> {};

TEST_P(SerialiseTest, WritesTheSerialisedDocument) {
  const auto page = pack::rewrite_page(GetParam().input);
  ASSERT_TRUE(page.has_value()) << page.error();
  EXPECT_EQ(page->html, GetParam().expected);
}

// Wraps markup in the empty head and body that the parser adds around a fragment, the skeleton
// most rows share.
std::string body(std::string_view inner) {
  return "<html><head></head><body>" + std::string(inner) + "</body></html>";
}
// The attribute the rewriter puts on each style element, with the placeholder as its value.
const std::string kNonce = "nonce=\"" + std::string(kStyleNoncePlaceholder) + "\"";

// The rows show the serialiser's rules. A bare attribute gets ="", text escapes &, < and >, and
// attribute values use double quotes with " escaped. Script text stays raw. Each style, in head,
// body or svg, gets the nonce, and an old nonce is replaced in its own position. Void elements
// lose "/>" and end tags. Names are lower-cased except svg's own camel case, and comments,
// templates and the doctype are kept.
INSTANTIATE_TEST_SUITE_P(
    Pages, SerialiseTest,
    ::testing::Values(
        SerialiseRow{"attribute_without_value", "<input required disabled>",
                     body("<input required=\"\" disabled=\"\">")},
        SerialiseRow{"doctype_kept", "<!DOCTYPE html><p>x", "<!DOCTYPE html>" + body("<p>x</p>")},
        SerialiseRow{"text_escaping", "<p>a &amp; b &lt; c > d&nbsp;e \"q\" 'r'</p>",
                     body("<p>a &amp; b &lt; c &gt; d&nbsp;e \"q\" 'r'</p>")},
        SerialiseRow{"attribute_escaping", "<p title='a\"b&amp;c<d>e&nbsp;f'>",
                     body("<p title=\"a&quot;b&amp;c&lt;d&gt;e&nbsp;f\"></p>")},
        SerialiseRow{"script_text_raw", "<script>if (a < b && c > \"d\") {}</script>",
                     "<html><head><script>if (a < b && c > \"d\") {}</script></head><body>"
                     "</body></html>"},
        SerialiseRow{"title_text_escaped", "<title>a&amp;b<c</title>",
                     "<html><head><title>a&amp;b&lt;c</title></head><body></body></html>"},
        SerialiseRow{
            "style_gets_nonce", "<style>p > a {}</style>",
            "<html><head><style " + kNonce + ">p > a {}</style></head><body></body></html>"},
        SerialiseRow{"style_nonce_replaced_in_place", "<style media=all nonce=old id=s></style>",
                     "<html><head><style media=\"all\" " + kNonce +
                         " id=\"s\"></style></head><body></body></html>"},
        SerialiseRow{
            "style_in_body_and_svg", "<p><style></style><svg><style></style></svg>",
            body("<p><style " + kNonce + "></style><svg><style " + kNonce + "></style></svg></p>")},
        SerialiseRow{"void_elements", "<br><img src=a.png><hr/>",
                     body("<br><img src=\"a.png\"><hr>")},
        SerialiseRow{"comment_kept", "<!-- note --><p>x</p>",
                     "<!-- note --><html><head></head><body><p>x</p></body></html>"},
        SerialiseRow{"upper_case_names", "<DIV CLASS=a DATA-X=y></DIV>",
                     body("<div class=\"a\" data-x=\"y\"></div>")},
        SerialiseRow{"custom_element", "<my-El A=1></my-El>", body("<my-el a=\"1\"></my-el>")},
        SerialiseRow{"svg_names", "<svg viewBox='0 0 1 1'><clippath/><use xlink:href='#a'/></svg>",
                     body("<svg viewBox=\"0 0 1 1\"><clipPath></clipPath><use xlink:href=\"#a\">"
                          "</use></svg>")},
        SerialiseRow{"template_contents", "<template><p>x</p></template>",
                     "<html><head><template><p>x</p></template></head><body></body></html>"},
        SerialiseRow{"implied_structure", "text", body("text")}),
    [](const auto& info) { return info.param.name; });

struct PolicyPlaceRow {
  std::string name;
  std::string input;
  std::string before;  // the serialised page up to where the policy element goes
};

class PolicyPlaceTest : public ::testing::TestWithParam<PolicyPlaceRow> {};

// policy_at is a byte offset into html, and the text before it must be exactly the page up to and
// including the head start tag.
TEST_P(PolicyPlaceTest, RightAfterTheHeadStartTag) {
  const auto page = pack::rewrite_page(GetParam().input);
  ASSERT_TRUE(page.has_value()) << page.error();
  EXPECT_EQ(page->html.substr(0, page->policy_at), GetParam().before);
}

// The rows check that escaped '>' in attribute values, "<head>" inside a comment, a header
// element, a head the parser inserts, and an empty page all still put the offset right after the
// real head start tag.
INSTANTIATE_TEST_SUITE_P(
    Pages, PolicyPlaceTest,
    ::testing::Values(
        PolicyPlaceRow{"head_with_attributes", "<head data-x=\"a>b\" id='c>d'><title>t</title>",
                       "<html><head data-x=\"a&gt;b\" id=\"c&gt;d\">"},
        PolicyPlaceRow{"upper_case_head", "<!doctype html><HEAD>x", "<!DOCTYPE html><html><head>"},
        PolicyPlaceRow{"comment_mentioning_head", "<!-- <head> --><html><head></head>",
                       "<!-- <head> --><html><head>"},
        PolicyPlaceRow{"header_element_is_not_head", "<html><header></header><head></head>",
                       "<html><head>"},
        PolicyPlaceRow{"head_made_by_the_parser", "<!DOCTYPE html>\n<html lang=\"tr\">\n<body>",
                       "<!DOCTYPE html><html lang=\"tr\"><head>"},
        PolicyPlaceRow{"style_stays_after_it", "<style>p{}</style>", "<html><head>"},
        PolicyPlaceRow{"empty_page", "", "<html><head>"}),
    [](const auto& info) { return info.param.name; });

// The src script is skipped despite its text, and so is the empty one. The last hash covers the
// raw text, whitespace and "&amp;" included, because script content is not decoded.
TEST(RewriteTest, HashesEveryNonEmptyInlineScriptOverItsText) {
  const auto page = pack::rewrite_page(
      "<script>a()</script><script src=x.js>ignored()</script><script></script>"
      "<body><script>\n  if (1 < 2) b(\"&amp;\");\n</script>");
  ASSERT_TRUE(page.has_value());
  EXPECT_THAT(page->script_hashes,
              ElementsAre(openssl_hash("a()"), openssl_hash("\n  if (1 < 2) b(\"&amp;\");\n")));
}

// 53 = 2 quotes + 7 for "sha256-" + 44 base64 characters for 32 digest bytes.
TEST(RewriteTest, HashSourceHasTheStandardForm) {
  const auto hash = pack::hash_source("");
  EXPECT_EQ(hash, "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(hash.size(), 53u);
}

// The fixed seed makes noise.bin the same 200000 bytes on every run.
std::string random_bytes(std::size_t n) {
  std::mt19937 gen(7);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen());
  return out;
}

// Each test gets its own tree. The map keys are paths relative to its root, and the tests find
// them from entry keys by dropping the leading '/'.
class PackDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    files_ = {
        {"index.html",
         "<!DOCTYPE html><html><head><style>a{}</style></head><body><input required>"
         "<script src=\"app.js\"></script><script>let x = 1 < 2;</script></body></html>"},
        {"plain.html", "<p>no scripts</p>"},
        {"app.js", "app()"},
        {"zeta.js", "zeta()"},
        {"sub/beta.js", "beta()"},
        {"sub/deeper/page.html", "<script> one() </script><script>two()</script>"},
        {"styles.css", "p { color: red }"},
        {"empty.txt", ""},
        {"noise.bin", random_bytes(200000)},
    };
    for (const auto& [name, bytes] : files_) write_bytes(dir_.path() / name, bytes);
  }

  TempDir dir_;
  std::map<std::string, std::string> files_;
};

// Non-page files must come back byte for byte, and pages as their rewritten form. size is the
// decoded length. The key list shows the entries sorted by full path, so "/sub/beta.js" comes
// before "/zeta.js".
TEST_F(PackDirectoryTest, EveryFileUnderItsKeyInOneStreamWithA22BitWindow) {
  const auto packed = pack::pack_directory(dir_.path());
  ASSERT_TRUE(packed.has_value()) << packed.error();
  std::vector<std::string> keys;
  for (const auto& entry : packed->entries) {
    keys.push_back(entry.key);
    EXPECT_EQ(window_bits(entry.stored), 22) << entry.key;
    // at throws if the packer made up a key that was never written.
    const std::string original = files_.at(entry.key.substr(1));
    const std::string expected =
        entry.key.ends_with(".html") ? pack::rewrite_page(original)->html : original;
    EXPECT_EQ(unpack(entry.stored), expected) << entry.key;
    EXPECT_EQ(entry.size, expected.size()) << entry.key;
  }
  EXPECT_THAT(keys,
              ElementsAre("/app.js", "/empty.txt", "/index.html", "/noise.bin", "/plain.html",
                          "/styles.css", "/sub/beta.js", "/sub/deeper/page.html", "/zeta.js"));
}

TEST_F(PackDirectoryTest, StoredPagesAreRewritten) {
  const auto packed = pack::pack_directory(dir_.path());
  ASSERT_TRUE(packed.has_value());
  // The find is projected on key, and the result is dereferenced on the assumption that the page
  // exists.
  const auto& index = *std::ranges::find(packed->entries, "/index.html", &pack::PackedEntry::key);
  EXPECT_EQ(unpack(index.stored),
            "<!DOCTYPE html><html><head><style " + kNonce +
                ">a{}</style></head><body><input required=\"\"><script src=\"app.js\"></script>"
                "<script>let x = 1 < 2;</script></body></html>");
}

// app.js comes first, then the other .js files in key order, "/sub/beta.js" before "/zeta.js".
// index.html's inline script is not among these hashes.
TEST_F(PackDirectoryTest, GlobalHashesAppFirstThenTheOtherScriptsByKey) {
  const auto packed = pack::pack_directory(dir_.path());
  ASSERT_TRUE(packed.has_value());
  EXPECT_THAT(packed->global_script_hashes,
              ElementsAre(openssl_hash("app()"), openssl_hash("beta()"), openssl_hash("zeta()")));
}

// The expected hashes are recomputed from the stored, rewritten page rather than the source, so
// they check that hashing happened after the rewrite.
TEST_F(PackDirectoryTest, PageHashesOverTheStoredPagesInlineScripts) {
  const auto packed = pack::pack_directory(dir_.path());
  ASSERT_TRUE(packed.has_value());
  ASSERT_EQ(packed->pages.size(), 3u);
  for (const auto& page : packed->pages) {
    const auto& entry = *std::ranges::find(packed->entries, page.key, &pack::PackedEntry::key);
    std::vector<std::string> expected;
    for (const auto& text : inline_scripts(unpack(entry.stored))) {
      expected.push_back(openssl_hash(text));
    }
    EXPECT_EQ(page.script_hashes, expected) << page.key;
  }
  // Pages follow key order. index has one inline script, since its src script is excluded, and
  // sub/deeper/page.html has two.
  EXPECT_EQ(packed->pages[0].key, "/index.html");
  EXPECT_EQ(packed->pages[0].script_hashes.size(), 1u);
  EXPECT_TRUE(packed->pages[1].script_hashes.empty());  // "/plain.html"
  EXPECT_EQ(packed->pages[2].script_hashes.size(), 2u);
}

// Non-page entries carry 0. For pages, the offset is the first "<head>" plus its 6 characters,
// which holds here because none of the fixture's heads has attributes.
TEST_F(PackDirectoryTest, PagesRecordWhereThePolicyGoesAndTheTableCarriesIt) {
  const auto packed = pack::pack_directory(dir_.path());
  ASSERT_TRUE(packed.has_value());
  for (const auto& entry : packed->entries) {
    if (!entry.key.ends_with(".html")) {
      EXPECT_EQ(entry.policy_at, 0u) << entry.key;
      continue;
    }
    const std::string page = unpack(entry.stored);
    EXPECT_EQ(entry.policy_at, page.find("<head>") + 6) << entry.key;
  }
  const auto& plain = *std::ranges::find(packed->entries, "/plain.html", &pack::PackedEntry::key);
  // plain.html is the fifth entry in key order (app, empty, index, noise, plain), so its data is
  // kStored4.
  EXPECT_THAT(pack::emit_cpp(*packed),
              HasSubstr("{\"/plain.html\", kStored4, " + std::to_string(plain.size) + ", " +
                        std::to_string(plain.policy_at) + "}"));
}

// Runs the built tool, whose path the build supplies, on a file name with a space and a double
// quote. Success must print nothing, and a missing input must fail with a message and exit code 1
// without leaving any output file.
TEST_F(PackDirectoryTest, ToolWritesTheTableAndFailsClearly) {
  const auto out = dir_.path() / "out" / "table.cpp";
  fs::create_directories(out.parent_path());
  const std::string tool = PACK_ASSETS_EXE;
  const auto source = dir_.path() / "src";
  fs::create_directories(source);
  write_bytes(source / "a b\"c.js", "x()");
  EXPECT_EQ(run("'" + tool + "' '" + source.string() + "' '" + out.string() + "' 2>&1"), "");
  const std::string table = read_bytes(out);
  // The quote is written as the octal escape \042. 3 is the length of "x()", and this non-page row
  // has no policy field.
  EXPECT_THAT(table, HasSubstr("{\"/a b\\042c.js\", kStored0, 3}"));
  EXPECT_THAT(table, HasSubstr("const kovanta::AssetTables& kovanta::embedded_assets()"));

  const auto missing = dir_.path() / "missing";
  const auto message =
      run("'" + tool + "' '" + missing.string() + "' '" + out.string() + ".2' 2>&1; echo rc=$?");
  EXPECT_THAT(message, HasSubstr("is not a directory"));
  EXPECT_THAT(message, HasSubstr("rc=1"));
  EXPECT_FALSE(fs::exists(out.string() + ".2"));
}

TEST(PackDirectoryErrors, MissingDirectoryIsAnError) {
  const auto packed = pack::pack_directory("/nonexistent/front-end");
  ASSERT_FALSE(packed.has_value());
  EXPECT_THAT(packed.error(), HasSubstr("/nonexistent/front-end is not a directory"));
}

// The build lays the front end out under the build tree: sections joined in name order, the voice
// library beside them, and nothing written into the source folder.
TEST(StageAssets, JoinsSectionsAndLeavesTheSourceAlone) {
  TempDir dir;
  const auto src = dir.path() / "desktop";
  write_bytes(src / "index.html", "<!DOCTYPE html><title>x</title>");
  write_bytes(src / "app" / "20-views.js", "views();\n");
  write_bytes(src / "app" / "10-helpers.js", "helpers();");
  write_bytes(src / "styles" / "10-base.css", "a{b:c}\n");
  write_bytes(dir.path() / "lib.js", "lib();");
  const auto dst = dir.path() / "staged";
  write_bytes(dst / "stale.js", "old");
  // KOVANTA_SOURCE_DIR is a string literal, so it joins the script path at compile time.
  const auto stage = [&] {
    return run("cmake -DSRC='" + src.string() + "' -DDST='" + dst.string() + "' -DVENDOR='" +
               (dir.path() / "lib.js").string() +
               "' -P '" KOVANTA_SOURCE_DIR
               "/tools/pack-assets/stage-assets.cmake' 2>&1; echo rc=$?");
  };
  EXPECT_THAT(stage(), HasSubstr("rc=0"));
  // Sections are joined in file-name order, 10- before 20-, and the section without a final
  // newline still ends on its own line.
  EXPECT_EQ(read_bytes(dst / "app.js"), "helpers();\nviews();\n");
  EXPECT_EQ(read_bytes(dst / "styles.css"), "a{b:c}\n");
  EXPECT_EQ(read_bytes(dst / "index.html"), "<!DOCTYPE html><title>x</title>");
  EXPECT_EQ(read_bytes(dst / "vendor" / "livekit-client.umd.js"), "lib();");
  // The stale file is gone, so the staged folder is rebuilt rather than added to.
  EXPECT_FALSE(fs::exists(dst / "stale.js"));
  EXPECT_FALSE(fs::exists(src / "vendor"));
  EXPECT_FALSE(fs::exists(src / "app.js"));
}

// The table compiled into the program: wiring of the build, not the pages' contents.
TEST(EmbeddedTablesTest, HoldTheFrontEndWithMatchingHashes) {
  // Reads the real table linked into this test binary.
  const AssetStore store(embedded_assets());
  std::vector<std::string> keys;
  for (const auto& entry : store.entries()) {
    keys.emplace_back(entry.key);
    EXPECT_EQ(window_bits(entry.stored), 22) << entry.key;
    EXPECT_EQ(store.get(entry.key).value_or("").size(), entry.size) << entry.key;
  }
  for (const auto* key : {"/index.html", "/updater.html", "/app.js", "/styles.css",
                          "/overrides.css", "/vendor/livekit-client.umd.js"}) {
    EXPECT_NE(std::ranges::find(keys, key), keys.end()) << key;
  }
  const auto vendor = store.get("/vendor/livekit-client.umd.js").value_or("");
  // The vendor library must be stored byte for byte as it is in the source tree's node_modules.
  EXPECT_EQ(vendor, read_bytes(fs::path(KOVANTA_SOURCE_DIR) /
                               "node_modules/livekit-client/dist/livekit-client.umd.js"));
  // Exactly two global hashes, app.js first and then the vendor library, each over its stored
  // content.
  const auto globals = embedded_assets().global_script_hashes;
  ASSERT_EQ(globals.size(), 2u);
  EXPECT_EQ(globals[0], openssl_hash(store.get("/app.js").value_or("")));
  EXPECT_EQ(globals[1], openssl_hash(vendor));
  for (const auto& entry : store.entries()) {
    if (!entry.key.ends_with(".html")) continue;
    const auto page = store.get(entry.key).value_or("");
    EXPECT_THAT(page.substr(0, entry.policy_at), ::testing::EndsWith("<head>")) << entry.key;
  }
  // A page's hashes are the global ones followed by its own inline scripts' hashes, in document
  // order.
  for (const auto* page : {"/index.html", "/updater.html"}) {
    std::vector<std::string> expected(globals.begin(), globals.end());
    for (const auto& text : inline_scripts(store.get(page).value_or(""))) {
      expected.push_back(openssl_hash(text));
    }
    EXPECT_EQ(store.page_hashes(page), expected) << page;
  }
}

}  // namespace
}  // namespace kovanta
