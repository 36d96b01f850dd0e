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

// An artifact announced or received past this is refused; an announcement on the reply's
// headers, before any of its body is read.
inline constexpr std::size_t kMaxArtifactBytes = 512u * 1024 * 1024;

// A download that a person would give up on fails: one that moves less than kMinDownloadRate
// bytes per second over kDownloadRateWindow, or takes longer than kDownloadTimeout in all. An
// installer of 27 MB takes under 4 minutes on a link of 1 Mbit/s (8 times the floor); one that
// only keeps the floor would take half an hour, and ends at the total bound.
inline constexpr long kMinDownloadRate = 16 * 1024;
inline constexpr std::chrono::seconds kDownloadRateWindow{30};
inline constexpr std::chrono::minutes kDownloadTimeout{15};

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
  // The manifest's download fails when it moves less than one byte per second for this long.
  std::chrono::seconds stall_timeout = std::chrono::seconds(30);
  // The artifact's download: its minimum rate in bytes per second over the window, and its
  // total bound.
  long download_min_rate = kMinDownloadRate;
  std::chrono::seconds download_rate_window = kDownloadRateWindow;
  std::chrono::milliseconds download_timeout = kDownloadTimeout;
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

  // Downloads the whole artifact into a file beside the program (on_piece per piece), calls
  // on_downloaded once it is complete, verifies the file's signature and renames it over the
  // program. Any failure leaves the installed program as it was, and removes the file.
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
  std::size_t max_bytes = kMaxArtifactBytes;               // announced or received past this fails
  std::optional<std::chrono::milliseconds> total_timeout;  // none: only the rate limit
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(15);
  // Fails when it moves less than min_rate bytes per second for stall_timeout.
  std::chrono::seconds stall_timeout = std::chrono::seconds(30);
  long min_rate = 1;
};

struct Download {
  long status = 0;
  std::string body;  // empty when a writer took it
  std::optional<std::uint64_t> total;
};

// Takes the body piece by piece as it arrives; a returned text stops the download and becomes
// its failure.
using PieceWriter = std::function<std::optional<std::string>(std::string_view piece)>;

// GET with redirects to https only. Statuses outside 200-299 fail, and their bodies never
// reach on_piece. The body is kept in the result, or handed to `write` when there is one, each
// piece before on_piece hears of it.
std::expected<Download, std::string> http_download(const std::string& url,
                                                   const DownloadLimits& limits,
                                                   const PieceCallback& on_piece,
                                                   const PieceWriter& write = {});

// A download on its way to replace a program file: `<target>.new-XXXXXX` beside the target, so
// the rename is atomic, and removed unless it was installed.
class StagedFile {
 public:
  // Fails when the target's mode cannot be read or the directory takes no new file.
  static std::expected<StagedFile, std::string> create(const std::filesystem::path& target);

  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  ~StagedFile();

  // Appends; the text says why it failed (a full disk).
  std::optional<std::string> write(std::string_view piece);
  // Checks the minisign signature over the file's bytes, read from the file: a prehashed one
  // piece by piece, a legacy one over the file mapped whole.
  std::expected<void, std::string> verify(const MinisignPublicKey& key,
                                          std::string_view signature_base64) const;
  // Syncs the file, gives it the target's mode, renames it over the target and syncs the
  // directory.
  std::expected<void, std::string> install();

 private:
  StagedFile(int fd, std::string path, std::filesystem::path target, unsigned mode);
  std::expected<void, std::string> verify_read(const MinisignPublicKey& key,
                                               const MinisignSignature& signature) const;
  std::expected<void, std::string> verify_mapped(const MinisignPublicKey& key,
                                                 const MinisignSignature& signature) const;
  int fd_;
  std::string path_;
  std::filesystem::path target_;
  unsigned mode_;  // the target's permission bits
  bool installed_ = false;
};

// The running program's file (/proc/self/exe).
std::expected<std::filesystem::path, std::string> running_executable();

}  // namespace kovanta
