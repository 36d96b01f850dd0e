// Minisign verification against files signed by the real minisign, and the same verdicts from
// minisign itself on every case.

#include "core/minisign.h"
#include "tests/support/file_bytes.h"

#include <sodium.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kovanta {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

using testing::read_file;
using testing::write_file;

// Checks minisign signature verification against files made by the real minisign tool, and checks
// that minisign reaches the same verdict on each case. A fixture, built once per process, uses the
// minisign command line to make two key pairs and to sign one message in both prehashed and legacy
// mode, then keeps the signature files and parsed keys. Each table row derives a message and
// signature from that fixture, often by editing one line or one decoded byte. The test then runs
// both verify_minisign_base64 and `minisign -V` on the result. Further tests cover base64
// decoding, CRLF line endings and public key parsing.
std::string to_base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

// The span points into s and is valid only while s lives unchanged; the callers pass a Case or
// fixture member that outlives the verification call.
std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Splits on '\n' only, so a '\r' stays at the end of its line. A trailing newline adds no empty
// last line, so "a\nb\n" and "a\nb" both give two lines, and empty text gives none.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// Puts "\n" after every line, the last one included, so a rebuilt file always ends in a newline
// whether or not the original did.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Rewrites the decoded signature line (algorithm, key id, signature) of a signature file.
std::string edit_signature_line(const std::string& file,
                                const std::function<void(std::string&)>& edit) {
  // Index 1 is the base64 signature line of a minisign signature file; a file with fewer than two
  // lines makes at() throw.
  auto lines = lines_of(file);
  auto raw = decode_base64(lines.at(1));
  EXPECT_TRUE(raw.has_value());
  edit(*raw);
  // Re-encoded with padding in the original alphabet, as minisign writes it.
  lines[1] = to_base64(*raw);
  return join_lines(lines);
}

// Signed material and keys shared by every case: key is the a.pub key that signed both files, and
// other_key is the unrelated b.pub key.
struct Fixture {
  fs::path dir;
  std::string message;
  std::string prehashed;  // signature files
  std::string legacy;
  MinisignPublicKey key;
  MinisignPublicKey other_key;
  std::string key_line;  // the base64 key line of key, for minisign -P
  std::string other_key_line;
};

// Stdin comes from /dev/null and all output is discarded, so only the exit status is checked.
// ASSERT_EQ in a void helper returns from shell only, and the caller carries on.
void shell(const std::string& command) {
  ASSERT_EQ(std::system((command + " </dev/null >/dev/null 2>&1").c_str()), 0) << command;
}

struct TempDir {
  // The process id is in the name, so separate runs of the test binary get separate folders.
  fs::path path = fs::temp_directory_path() / ("kovanta-minisign-" + std::to_string(::getpid()));
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
};

// Both function-local statics are built on the first call. temp is constructed first and so
// destroyed last, which removes the folder only after the fixture is gone.
const Fixture& fixture() {
  static const TempDir temp;
  static const Fixture f = [] {
    Fixture f;
    f.dir = temp.path;
    const auto p = [&](const char* name) { return (f.dir / name).string(); };
    // -W makes a key with no password, so signing needs no input, and -f overwrites any key files
    // left from before.
    shell("minisign -G -W -f -p " + p("a.pub") + " -s " + p("a.sec"));
    shell("minisign -G -W -f -p " + p("b.pub") + " -s " + p("b.sec"));
    f.message = "Kovanta 0.4.0\n";
    // 5000 bytes from an arithmetic sequence truncated to char are appended, so the message holds
    // non-text bytes, NUL among them. The message is 14 + 5000 = 5014 bytes long.
    for (int i = 0; i < 5000; ++i) f.message += static_cast<char>(i * 7 + 3);
    write_file(p("msg"), f.message);
    // Without -l minisign signs a hash of the message (prehashed). The trusted comment holds a
    // tab, which ReadsTheTrustedComment expects to survive.
    shell("minisign -S -s " + p("a.sec") + " -m " + p("msg") + " -x " + p("msg.ed") +
          " -t 'timestamp:1716228000\tfile:kovanta'");
    // -l gives a legacy signature computed over the message itself.
    shell("minisign -S -l -s " + p("a.sec") + " -m " + p("msg") + " -x " + p("msg.legacy"));
    f.prehashed = read_file(p("msg.ed"));
    f.legacy = read_file(p("msg.legacy"));
    f.key = *parse_minisign_public_key(read_file(p("a.pub")));
    f.other_key = *parse_minisign_public_key(read_file(p("b.pub")));
    f.key_line = lines_of(read_file(p("a.pub"))).at(1);
    f.other_key_line = lines_of(read_file(p("b.pub"))).at(1);
    return f;
  }();
  return f;
}

// What minisign itself says of the case.
bool minisign_accepts(const std::string& key_line, const std::string& message,
                      const std::string& signature) {
  const auto& f = fixture();
  // The same two files are overwritten on every call, so calls must not overlap.
  const auto m = f.dir / "case.msg", s = f.dir / "case.sig";
  write_file(m, message);
  write_file(s, signature);
  // With -q minisign prints nothing, and its exit status is 0 only when the signature verifies. It
  // reads the raw signature file, not base64.
  const std::string command = "minisign -V -q -P " + key_line + " -m " + m.string() + " -x " +
                              s.string() + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

struct Case {
  std::string message;
  std::string signature;
  // When set, both our verifier and minisign check with b's key instead of a's.
  bool other_key = false;
};

struct VerifyRow {
  const char* name;
  std::function<Case(const Fixture&)> make;
  // The expected verdict for both verifiers. error is matched as a substring, so the empty default
  // matches any text.
  bool accepted;
  const char* error = "";  // part of our error text when refused
};

class VerifyTest : public ::testing::TestWithParam<VerifyRow> {};

TEST_P(VerifyTest, AgreesWithMinisign) {
  const auto& f = fixture();
  const auto c = GetParam().make(f);
  const auto& key = c.other_key ? f.other_key : f.key;
  // Our verifier takes base64 of the whole signature file, while minisign below is given the same
  // file raw.
  const auto ours = verify_minisign_base64(key, to_base64(c.signature), as_bytes(c.message));
  EXPECT_EQ(ours.has_value(), GetParam().accepted) << (ours ? "" : ours.error());
  if (!ours) {
    EXPECT_THAT(ours.error(), HasSubstr(GetParam().error));
  }
  EXPECT_EQ(minisign_accepts(c.other_key ? f.other_key_line : f.key_line, c.message, c.signature),
            GetParam().accepted)
      << "minisign disagrees with the expected verdict";
}

std::string flip_byte(std::string s, std::size_t at) {
  // Toggles the lowest bit of the byte at index at, which must be inside s because operator[] does
  // no bounds check.
  s[at] = static_cast<char>(s[at] ^ 0x01);
  return s;
}

// Goes through lines_of and join_lines, so the result always ends in a newline; index must name an
// existing line.
std::string replace_line(const std::string& file, std::size_t index, const std::string& line) {
  auto lines = lines_of(file);
  lines.at(index) = line;
  return join_lines(lines);
}

INSTANTIATE_TEST_SUITE_P(
    Signatures, VerifyTest,
    ::testing::Values(
        VerifyRow{"valid_prehashed",
                  [](auto& f) {
                    return Case{f.message, f.prehashed};
                  },
                  true},
        VerifyRow{"valid_legacy",
                  [](auto& f) {
                    return Case{f.message, f.legacy};
                  },
                  true},
        VerifyRow{
            "untrusted_comment_edited",
            [](auto& f) {
              return Case{f.message, replace_line(f.prehashed, 0, "untrusted comment: anything")};
            },
            true},
        VerifyRow{"flipped_byte_in_file",
                  [](auto& f) {
                    // Index 2500 lies in the generated tail of the 5014-byte message.
                    return Case{flip_byte(f.message, 2500), f.prehashed};
                  },
                  false, "verification failed"},
        VerifyRow{"flipped_byte_in_file_legacy",
                  [](auto& f) {
                    return Case{flip_byte(f.message, 0), f.legacy};
                  },
                  false, "verification failed"},
        VerifyRow{"appended_byte",
                  [](auto& f) {
                    // One extra byte makes the message longer than the signed one, which must be
                    // refused.
                    return Case{f.message + "x", f.prehashed};
                  },
                  false, "verification failed"},
        VerifyRow{"wrong_key",
                  [](auto& f) {
                    // The signature names a's key id, so checking it with b's key fails on the id
                    // before any cryptography.
                    return Case{f.message, f.prehashed, true};
                  },
                  false, "expected key"},
        VerifyRow{"wrong_key_with_its_key_id",
                  [](auto& f) {
                    // The decoded signature line is 2 algorithm bytes and then the 8-byte key id.
                    // Copying b's id at offset 2 gets past the id check, so the refusal comes from
                    // the signature itself.
                    const auto id = f.other_key.key_id;
                    return Case{f.message,
                                edit_signature_line(f.prehashed,
                                                    [&](std::string& raw) {
                                                      std::copy(id.begin(), id.end(),
                                                                raw.begin() + 2);
                                                    }),
                                true};
                  },
                  false, "verification failed"},
        VerifyRow{
            "trusted_comment_edited",
            [](auto& f) {
              return Case{f.message, replace_line(f.prehashed, 2, "trusted comment: timestamp:0")};
            },
            false, "trusted comment"},
        VerifyRow{
            "global_signature_flipped",
            [](auto& f) {
              auto lines = lines_of(f.prehashed);
              auto raw = *decode_base64(lines[3]);
              // Flips one bit of the decoded global signature, so the signature line still
              // verifies but the trusted comment does not.
              return Case{f.message, replace_line(f.prehashed, 3, to_base64(flip_byte(raw, 9)))};
            },
            false, "trusted comment"},
        VerifyRow{"truncated_signature",
                  [](auto& f) {
                    // Cutting the file in half leaves fewer than the four lines a signature file
                    // has.
                    return Case{f.message, f.prehashed.substr(0, f.prehashed.size() / 2)};
                  },
                  false, "not a minisign signature file"},
        VerifyRow{"signature_line_shortened",
                  [](auto& f) {
                    auto lines = lines_of(f.prehashed);
                    // Dropping 4 base64 characters removes 3 decoded bytes, so the signature line
                    // is shorter than its fixed size.
                    return Case{f.message, replace_line(f.prehashed, 1,
                                                        lines[1].substr(0, lines[1].size() - 4))};
                  },
                  false, "malformed signature line"},
        VerifyRow{"prehashed_relabelled_legacy",
                  [](auto& f) {
                    return Case{f.message, edit_signature_line(f.prehashed, [](std::string& raw) {
                                  // Changes the label "ED" to "Ed", so the signature is checked as
                                  // legacy over the raw message instead of its hash, and it fails.
                                  raw[1] = 'd';
                                })};
                  },
                  false, "verification failed"},
        VerifyRow{"unknown_algorithm",
                  [](auto& f) {
                    return Case{f.message, edit_signature_line(f.prehashed, [](std::string& raw) {
                                  raw[0] = 'X';
                                })};
                  },
                  false, "unsupported algorithm"},
        VerifyRow{"empty_signature",
                  [](auto& f) {
                    return Case{f.message, ""};
                  },
                  false, "not a minisign signature file"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every byte outside the standard alphabet is refused in the last place of a quantum, where a byte
// read as one of the alphabet's would give bytes; the padding sign is in place there.
TEST(DecodeBase64, RefusesEveryByteOutsideTheAlphabet) {
  const std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    // Each byte is placed fourth in a four-character quantum after "AAA"; '=' there is valid
    // padding.
    const std::string text = std::string("AAA") + c;
    const auto decoded = decode_base64(text);
    if (alphabet.find(c) != std::string_view::npos)
      EXPECT_TRUE(decoded) << "byte " << b;
    else
      EXPECT_FALSE(decoded) << "byte " << b;
  }
}

TEST(VerifyMinisignBase64, RefusesTextThatIsNotBase64) {
  // The space and '!' in this text lie outside the base64 alphabet.
  const auto ours =
      verify_minisign_base64(fixture().key, "not base64!", as_bytes(fixture().message));
  ASSERT_FALSE(ours);
  EXPECT_THAT(ours.error(), HasSubstr("invalid base64"));
}

TEST(ParseMinisignSignature, ReadsTheTrustedComment) {
  const auto sig = parse_minisign_signature(fixture().prehashed);
  ASSERT_TRUE(sig) << sig.error();
  EXPECT_EQ(sig->algorithm, MinisignAlgorithm::Prehashed);
  // The text comes back without its "trusted comment: " prefix and with its tab kept.
  EXPECT_EQ(sig->trusted_comment, "timestamp:1716228000\tfile:kovanta");
  EXPECT_EQ(sig->key_id, fixture().key.key_id);
  EXPECT_EQ(parse_minisign_signature(fixture().legacy)->algorithm, MinisignAlgorithm::Legacy);
}

TEST(ParseMinisignSignature, AcceptsCrLfLines) {
  auto lines = lines_of(fixture().prehashed);
  std::string crlf;
  // Every line ends in "\r\n", so the parser sees a '\r' at the end of each line, including the
  // last.
  for (const auto& l : lines) crlf += l + "\r\n";
  EXPECT_TRUE(verify_minisign_base64(fixture().key, to_base64(crlf), as_bytes(fixture().message)));
}

struct KeyRow {
  const char* name;
  std::function<std::string(const std::string& key_file)> make;
  const char* error;  // empty: accepted
};

class PublicKeyTest : public ::testing::TestWithParam<KeyRow> {};

TEST_P(PublicKeyTest, ParsesTheBase64KeyFile) {
  // The key file as minisign wrote it, ending in a newline; each row turns it into the base64 text
  // the parser takes.
  const auto key_file = read_file(fixture().dir / "a.pub");
  const auto key = parse_minisign_public_key_base64(GetParam().make(key_file));
  if (std::string_view(GetParam().error).empty()) {
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(key->key_id, fixture().key.key_id);
    EXPECT_EQ(key->key, fixture().key.key);
  } else {
    ASSERT_FALSE(key);
    EXPECT_THAT(key.error(), HasSubstr(GetParam().error));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, PublicKeyTest,
    ::testing::Values(
        KeyRow{"as_minisign_writes_it", [](auto& k) { return to_base64(k); }, ""},
        KeyRow{"without_final_newline",
               [](auto& k) { return to_base64(k.substr(0, k.size() - 1)); }, ""},
        KeyRow{"not_base64", [](auto&) { return std::string("RWQ*"); }, "invalid base64"},
        KeyRow{"empty", [](auto&) { return std::string(); }, "not a minisign public key file"},
        KeyRow{"key_line_only", [](auto& k) { return to_base64(lines_of(k).at(1)); },
               "not a minisign public key file"},
        KeyRow{"comment_prefix_missing",
               [](auto& k) { return to_base64("comment\n" + lines_of(k).at(1) + "\n"); },
               "not a minisign public key file"},
        KeyRow{"key_line_shortened",
               [](auto& k) {
                 auto lines = lines_of(k);
                 // A key line is 2 algorithm bytes, 8 id bytes and 32 key bytes, 42 bytes or 56
                 // base64 characters. Keeping 52 characters decodes to 39 bytes.
                 return to_base64(lines[0] + "\n" + lines[1].substr(0, 52) + "\n");
               },
               "malformed key line"},
        KeyRow{"wrong_algorithm",
               [](auto& k) {
                 auto lines = lines_of(k);
                 auto raw = *decode_base64(lines[1]);
                 // The label "ED" is the signature label for prehashed signatures and is not valid
                 // on a key.
                 raw[1] = 'D';
                 return to_base64(lines[0] + "\n" + to_base64(raw) + "\n");
               },
               "unsupported algorithm"},
        KeyRow{"extra_line", [](auto& k) { return to_base64(k + "more\n"); },
               "not a minisign public key file"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kovanta
