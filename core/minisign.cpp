/*
 * Reads minisign public key and signature files and checks signatures with libsodium's Ed25519.
 * Each file is split into lines, and its base64 lines are decoded by decode_base64 and cut at
 * fixed offsets into a MinisignPublicKey or MinisignSignature. The base64 entry points first
 * decode a whole file that was itself base64-encoded. Verification compares key ids, checks the
 * signature over the message or its BLAKE2b hash, then checks the global signature over the
 * signature and trusted comment. Entries that call libsodium directly first make sure sodium_init
 * succeeded.
 */
#include "core/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace kovanta {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kSignatureLine = 2 + 8 + 64;  // algorithm, key id, signature
constexpr std::size_t kKeyLine = 2 + 8 + 32;        // algorithm, key id, key

// sodium_init returns 0 on first success and 1 when already initialised, so both count. The static
// runs it once per process and remembers a failure as well.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Splits into lines without their "\n" or "\r\n"; one final newline is allowed.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // Example: "a\r\nb\n" gives "a" and "b", since after the last newline the text is empty and the
  // loop stops. "a\n\n" gives "a" and "", so a second trailing newline changes the line count the
  // parsers check.
  while (!text.empty()) {
    const auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// Example: id bytes 01 02 03 04 05 06 07 08 print as "0807060504030201", last byte first.
std::string key_id_text(const MinisignKeyId& id) {
  // minisign prints the little-endian 64-bit number
  std::string out;
  char buf[3];
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    std::snprintf(buf, sizeof buf, "%02X", *it);
    out += buf;
  }
  return out;
}

// The span aliases the string's buffer, so the string must outlive it.
std::span<const unsigned char> bytes(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

}  // namespace

std::expected<std::string, std::string> decode_base64(std::string_view text) {
  if (!sodium_ready()) return std::unexpected("libsodium could not be initialised");
  // libsodium's decoder reads some bytes above 0x7F as letters of the alphabet.
  const auto in_alphabet = [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
  };
  if (!std::all_of(text.begin(), text.end(), in_alphabet)) return std::unexpected("invalid base64");
  // Room for every decoded byte: 4 characters give at most 3, so 12 characters get 9 + 3 = 12
  // bytes. The extra 3 covers text whose length is not a multiple of 4, which the decoder judges.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // With no ignore set, requiring `end` to reach the end of the text refuses a valid prefix
  // followed by more characters. `len` is the count actually written, and the buffer is cut to it.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::unexpected("invalid base64");
  out.resize(len);
  return out;
}

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view file) {
  const auto lines = split_lines(file);
  // Exactly two lines: the untrusted comment, whose text is not used, and the key line.
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix))
    return std::unexpected("public key: not a minisign public key file");
  const auto raw = decode_base64(lines[1]);
  if (!raw || raw->size() != kKeyLine) return std::unexpected("public key: malformed key line");
  // Keys accept only "Ed" in their two algorithm bytes.
  if (raw->compare(0, 2, "Ed") != 0) return std::unexpected("public key: unsupported algorithm");
  MinisignPublicKey key;
  const auto b = bytes(*raw);
  // Offsets follow kKeyLine: key id at bytes 2 to 9, key at bytes 10 to 41.
  std::copy_n(b.begin() + 2, 8, key.key_id.begin());
  std::copy_n(b.begin() + 10, 32, key.key.begin());
  return key;
}

// Two decodings: the outer base64 gives the key file text, and its key line is base64 again.
std::expected<MinisignPublicKey, std::string> parse_minisign_public_key_base64(
    std::string_view base64_file) {
  const auto file = decode_base64(base64_file);
  if (!file) return std::unexpected("public key: " + file.error());
  return parse_minisign_public_key(*file);
}

std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view file) {
  const auto lines = split_lines(file);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix))
    return std::unexpected("signature: not a minisign signature file");
  const auto line = decode_base64(lines[1]);
  if (!line || line->size() != kSignatureLine)
    return std::unexpected("signature: malformed signature line");
  const auto global = decode_base64(lines[3]);
  if (!global || global->size() != 64)
    return std::unexpected("signature: malformed global signature");
  MinisignSignature sig;
  // "ED" marks a signature over the BLAKE2b hash and "Ed" one over the message itself. The
  // comparison is case-sensitive, so the two stay distinct.
  if (line->compare(0, 2, "ED") == 0)
    sig.algorithm = MinisignAlgorithm::Prehashed;
  else if (line->compare(0, 2, "Ed") == 0)
    sig.algorithm = MinisignAlgorithm::Legacy;
  else
    return std::unexpected("signature: unsupported algorithm");
  const auto b = bytes(*line);
  std::copy_n(b.begin() + 2, 8, sig.key_id.begin());
  std::copy_n(b.begin() + 10, 64, sig.signature.begin());
  // The trusted comment is kept as the text after its prefix, the form the global signature is
  // checked over. split_lines has already removed a trailing "\r".
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::copy_n(bytes(*global).begin(), 64, sig.global_signature.begin());
  return sig;
}

namespace {

// The key id, the signature over `signed_bytes` (the message, or its hash) and the global
// signature over the trusted comment.
std::expected<void, std::string> verify_signed(const MinisignPublicKey& key,
                                               const MinisignSignature& signature,
                                               std::span<const unsigned char> signed_bytes) {
  // The key id is compared before any cryptography, so a signature by another key reports both ids
  // instead of a bare verification failure.
  if (signature.key_id != key.key_id)
    return std::unexpected("signature: made with key " + key_id_text(signature.key_id) +
                           ", expected key " + key_id_text(key.key_id));
  if (crypto_sign_verify_detached(signature.signature.data(), signed_bytes.data(),
                                  signed_bytes.size(), key.key.data()) != 0)
    return std::unexpected("signature: verification failed");
  // The global signature covers the 64 signature bytes followed by the trusted comment bytes. The
  // comment is therefore tied to this exact signature, and both checks must pass.
  std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
  const auto comment = bytes(signature.trusted_comment);
  global.insert(global.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0)
    return std::unexpected("signature: trusted comment verification failed");
  return {};
}

}  // namespace

std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key,
                                                 const MinisignSignature& signature,
                                                 std::span<const std::uint8_t> message) {
  if (!sodium_ready()) return std::unexpected("libsodium could not be initialised");
  // Prehashed: the signed bytes are an unkeyed BLAKE2b hash of crypto_generichash_BYTES_MAX (64)
  // bytes. Legacy signatures cover the raw message.
  if (signature.algorithm == MinisignAlgorithm::Prehashed) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), message.data(), message.size(), nullptr, 0);
    return verify_signed(key, signature, digest);
  }
  return verify_signed(key, signature, message);
}

std::expected<void, std::string> verify_minisign_digest(const MinisignPublicKey& key,
                                                        const MinisignSignature& signature,
                                                        std::span<const std::uint8_t, 64> digest) {
  if (!sodium_ready()) return std::unexpected("libsodium could not be initialised");
  // A digest cannot stand in for a legacy signature's message, so it is refused before any check.
  if (signature.algorithm != MinisignAlgorithm::Prehashed)
    return std::unexpected("signature: a legacy signature needs the whole message");
  return verify_signed(key, signature, digest);
}

std::expected<MinisignSignature, std::string> parse_minisign_signature_base64(
    std::string_view signature_base64) {
  // The same double decoding as the key: the base64 text yields the four-line signature file.
  const auto file = decode_base64(signature_base64);
  if (!file) return std::unexpected("signature: " + file.error());
  return parse_minisign_signature(*file);
}

std::expected<void, std::string> verify_minisign_base64(const MinisignPublicKey& key,
                                                        std::string_view signature_base64,
                                                        std::span<const std::uint8_t> message) {
  // Parse and verification errors come back as the same kind of string, with no further prefix.
  const auto sig = parse_minisign_signature_base64(signature_base64);
  if (!sig) return std::unexpected(sig.error());
  return verify_minisign(key, *sig, message);
}

}  // namespace kovanta
