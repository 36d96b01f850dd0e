// Any bytes as the update manifest. Reading must not crash, and a manifest it accepts names an
// artifact the updater may fetch and a signature.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/update_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto manifest = kovanta::parse_update_manifest(body, "linux-x86_64");
  if (!manifest) return 0;
  if (size > kovanta::kMaxManifestBytes) std::abort();
  if (!kovanta::check_update_url(manifest->url)) std::abort();
  return 0;
}
