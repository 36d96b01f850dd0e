// Any bytes as a minisign public key file, a signature file and their base64 forms. Reading must
// not crash; a key file reads the same in its base64 form; base64 that decodes is the encoding of
// what it decodes to; and a signature read from the bytes is checked against a fixed key and
// message without crashing, whatever it holds.

#include <sodium.h>

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "core/minisign.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

constexpr std::string_view kMessage = "kovanta update artifact";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  static const kovanta::MinisignPublicKey fixed_key = [] {
    kovanta::MinisignPublicKey key;
    key.key_id = {1, 2, 3, 4, 5, 6, 7, 8};
    key.key.fill(0x42);
    return key;
  }();
  const auto message =
      std::span(reinterpret_cast<const std::uint8_t*>(kMessage.data()), kMessage.size());

  const auto key = kovanta::parse_minisign_public_key(file);
  const auto key_b64 = kovanta::parse_minisign_public_key_base64(base64(file));
  check(key.has_value() == key_b64.has_value());
  if (key) check(key->key_id == key_b64->key_id && key->key == key_b64->key);
  (void)kovanta::parse_minisign_public_key_base64(file);

  if (const auto signature = kovanta::parse_minisign_signature(file)) {
    (void)kovanta::verify_minisign(key ? *key : fixed_key, *signature, message);
    std::uint8_t digest[64] = {};
    (void)kovanta::verify_minisign_digest(fixed_key, *signature,
                                          std::span<const std::uint8_t, 64>(digest));
  }
  (void)kovanta::verify_minisign_base64(fixed_key, file, message);
  if (const auto decoded = kovanta::decode_base64(file)) check(base64(*decoded) == file);
  return 0;
}
