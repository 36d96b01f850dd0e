#pragma once
// Minisign signatures: the public key and signature file forms, and verification of a whole
// message (Ed25519 over the message, or over its BLAKE2b-512 hash for prehashed signatures).

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace kovanta {

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

enum class MinisignAlgorithm { Legacy, Prehashed };  // "Ed" and "ED"

struct MinisignSignature {
  MinisignAlgorithm algorithm = MinisignAlgorithm::Prehashed;
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The key file form ("untrusted comment: ..." line, then the base64 key line), itself encoded
// in base64 as the update settings carry it.
std::expected<MinisignPublicKey, std::string> parse_minisign_public_key_base64(
    std::string_view base64_file);
// The key file form as minisign writes it.
std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view file);

// The signature file form (four lines) as minisign writes it.
std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view file);

// Checks the algorithm, the key id, the signature over the message and the global signature
// over the trusted comment.
std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key,
                                                 const MinisignSignature& signature,
                                                 std::span<const std::uint8_t> message);

// The same for a prehashed signature over a message hashed piece by piece: `digest` is the
// message's BLAKE2b-512 hash. A legacy signature is refused: it needs the message itself.
std::expected<void, std::string> verify_minisign_digest(const MinisignPublicKey& key,
                                                        const MinisignSignature& signature,
                                                        std::span<const std::uint8_t, 64> digest);

// The same, with the signature file encoded in base64 (the update manifest's form).
// A signature file given as base64, as the update manifest carries it.
std::expected<MinisignSignature, std::string> parse_minisign_signature_base64(
    std::string_view signature_base64);

std::expected<void, std::string> verify_minisign_base64(const MinisignPublicKey& key,
                                                        std::string_view signature_base64,
                                                        std::span<const std::uint8_t> message);

// Base64 (standard alphabet, padding required) to bytes; none for anything else.
std::expected<std::string, std::string> decode_base64(std::string_view text);

}  // namespace kovanta
