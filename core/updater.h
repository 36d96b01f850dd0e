#pragma once
// The self-updater: reads the update manifest, compares versions, downloads the artifact
// piece by piece, verifies its minisign signature and installs it over the running program.
// Downloads go through the shared HTTP client with a stall limit rather than a total time-out,
// and every piece reaches the caller as it arrives.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/minisign.h"
#include "core/semver.h"

namespace kovanta {

// An artifact larger than this is refused while it downloads (it is held in memory until
// its signature has been checked).
inline constexpr std::size_t kMaxArtifactBytes = 512u * 1024 * 1024;

// The updater's settings as the application context holds them.
struct UpdateSettings {
  std::vector<std::string> endpoints;  // the manifest URL(s)
  std::string pubkey;                  // base64 of the minisign public key file
  std::string install_mode;            // "passive"
};

struct UpdaterOptions {
  std::vector<std::string> endpoints;  // manifest URLs, tried in order
  std::string pubkey;                  // base64 of the minisign public key file
  std::string current_version;         // a semantic version
  std::string target;                  // the platform entry of the manifest
  std::filesystem::path install_path;  // the program file that an update replaces
  std::chrono::milliseconds manifest_timeout = std::chrono::seconds(15);
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(15);
  // A download fails when it moves less than one byte per second for this long.
  std::chrono::seconds stall_timeout = std::chrono::seconds(30);
};

struct PendingUpdate {
  SemVer version;
  std::string url;
  std::string signature;  // base64 of the minisign signature file
};

// Called for every piece of the download as it arrives: its length and the download's total
// size as the reply's Content-Length states it (none when missing or unreadable).
using PieceCallback = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;

class Updater {
 public:
  // Fails on an empty or non-https endpoint list, a malformed key or version.
  static std::expected<Updater, std::string> create(UpdaterOptions options);

  // None when the endpoint answers 204 or the manifest's version is not newer.
  std::expected<std::optional<PendingUpdate>, std::string> check() const;

  // Downloads the whole artifact (on_piece per piece), calls on_downloaded once it is complete,
  // verifies its signature and installs it. Any failure leaves the installed program as it was.
  std::expected<void, std::string> download_and_install(
      const PendingUpdate& update, const PieceCallback& on_piece,
      const std::function<void()>& on_downloaded) const;

 private:
  Updater(UpdaterOptions options, MinisignPublicKey key, SemVer current);
  UpdaterOptions options_;
  MinisignPublicKey key_;
  SemVer current_;
};

struct DownloadLimits {
  std::size_t max_bytes = kMaxArtifactBytes;
  std::optional<std::chrono::milliseconds> total_timeout;  // none: only the stall limit
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(15);
  std::chrono::seconds stall_timeout = std::chrono::seconds(30);
};

struct Download {
  long status = 0;
  std::string body;
  std::optional<std::uint64_t> total;
};

// GET with redirects to https only. Statuses outside 200-299 fail, and their bodies never
// reach on_piece.
std::expected<Download, std::string> http_download(const std::string& url,
                                                   const DownloadLimits& limits,
                                                   const PieceCallback& on_piece);

// Writes `<target>.new-XXXXXX` beside the target, syncs it, makes it executable and renames
// it over the target, then syncs the directory. On failure the temporary is removed and the
// target is untouched.
std::expected<void, std::string> install_executable(const std::filesystem::path& target,
                                                    std::string_view bytes);

// The running program's file (/proc/self/exe).
std::expected<std::filesystem::path, std::string> running_executable();

}  // namespace kovanta
