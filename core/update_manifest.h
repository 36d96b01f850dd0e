#pragma once
// The update manifest: what the update endpoint serves, read as outside input.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "core/semver.h"

namespace kovanta {

// A manifest larger than this is refused before it is parsed.
inline constexpr std::size_t kMaxManifestBytes = 256 * 1024;

// The manifest's version and this platform's entry; notes and date are not used.
struct UpdateManifest {
  SemVer version;
  std::string url;        // the artifact
  std::string signature;  // base64 of the minisign signature file of the artifact
};

// Reads {"version", "platforms": {target: {"url", "signature"}}, ...}. Fails on anything that
// is not such an object, on a version that is not a semantic version, on a missing entry for
// the target, and on an url that check_update_url refuses.
std::expected<UpdateManifest, std::string> parse_update_manifest(std::string_view body,
                                                                 std::string_view target);

// https, or http only to the loopback address (the local development origin).
std::expected<void, std::string> check_update_url(std::string_view url);

}  // namespace kovanta
