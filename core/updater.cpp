/*
 * Fetches the manifest and the artifact over HTTP, stages the artifact beside the installed
 * program, checks its minisign signature and renames it into place. Updater::create validates the
 * options once. check tries the endpoints in order. download_and_install creates a StagedFile,
 * streams each piece into it through http_download's writer, verifies the file and installs it, in
 * that order. StagedFile owns the descriptor and the temporary path, and its destructor unlinks
 * the file unless install got as far as the rename.
 */
#include "core/updater.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "core/curl_handles.h"
#include "core/http_client.h"
#include "core/update_manifest.h"

namespace kovanta {
namespace {

namespace fs = std::filesystem;

bool status_ok(long status) {
  return status >= 200 && status <= 299;
}

std::expected<PendingUpdate, std::string> pending_from(std::string_view body,
                                                       std::string_view target) {
  auto manifest = parse_update_manifest(body, target);
  if (!manifest) return std::unexpected(manifest.error());
  return PendingUpdate{std::move(manifest->version), std::move(manifest->url),
                       std::move(manifest->signature)};
}

// Reads errno when called, so it must follow the failing call directly, e.g. "cannot create
// /opt/app.new-Ab3xYz: No space left on device".
std::string os_error(std::string_view what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

// Loops over partial writes and retries on EINTR; a zero return counts as failure so the loop
// cannot spin forever.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void sync_directory(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // The rename has happened; a failed directory sync only weakens durability across a crash.
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

// The URL is checked before libcurl is touched, so a refused URL fails without any network setup.
std::expected<Download, std::string> http_download(const std::string& url,
                                                   const DownloadLimits& limits,
                                                   const PieceCallback& on_piece,
                                                   const PieceWriter& write) {
  if (auto ok = check_update_url(url); !ok) return std::unexpected(ok.error());
  if (!curl_ready()) return std::unexpected("libcurl could not be initialised");
  // Redirects are followed, to https only: the artifact may be served from elsewhere.
  HttpClientOptions options;
  options.total_timeout = limits.total_timeout;
  options.connect_timeout = limits.connect_timeout;
  options.stall_timeout = limits.stall_timeout;
  options.min_rate = limits.min_rate;
  options.https_redirects = 5;
  auto client = HttpClient::create(options);
  if (!client) return std::unexpected("libcurl could not create a handle");
  Download result;
  // The sink checks the status on every piece, so an error page's body never reaches the writer or
  // on_piece. Exceptions from either are turned into the text that stops the transfer.
  const HttpBodySink sink = [&](const HttpResponse& head,
                                std::string_view piece) -> std::optional<std::string> {
    try {
      if (!status_ok(head.status)) return "HTTP status " + std::to_string(head.status);
      if (write) {
        if (auto failed = write(piece)) return failed;
      } else {
        result.body.append(piece);
      }
      if (on_piece) on_piece(piece.size(), head.content_length);
      return std::nullopt;
    } catch (const std::exception& e) {
      return e.what();
    } catch (...) {
      return "piece handler failed";
    }
  };
  HttpRequest request;
  request.url = url;
  request.max_body_bytes = limits.max_bytes;
  auto reply = client->send(request, sink);
  if (!reply) {
    // A size overrun gets its own message naming the limit, e.g. "larger than 262144 bytes" for a
    // manifest.
    if (reply.error().body_too_large)
      return std::unexpected("larger than " + std::to_string(limits.max_bytes) + " bytes");
    return std::unexpected(std::move(reply.error().message));
  }
  result.status = reply->status;
  result.total = reply->content_length;
  // Also catches a failing status on a reply whose sink was never called with a piece.
  if (!status_ok(result.status))
    return std::unexpected("HTTP status " + std::to_string(result.status));
  return result;
}

StagedFile::StagedFile(int fd, std::string path, fs::path target, unsigned mode)
    : fd_(fd), path_(std::move(path)), target_(std::move(target)), mode_(mode) {}

// The source is marked installed and given fd -1, so its destructor neither unlinks the file nor
// closes the descriptor now owned here.
StagedFile::StagedFile(StagedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      target_(std::move(other.target_)),
      mode_(other.mode_),
      installed_(std::exchange(other.installed_, true)) {}

StagedFile::~StagedFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!installed_) ::unlink(path_.c_str());
}

// stat follows symlinks, so the mode comes from the file the target resolves to. mkostemp fills in
// XXXXXX in place, e.g. /usr/bin/app.new-Ab3xYz. Masking with 0777 keeps only permission bits, so
// 04755 becomes 0755.
std::expected<StagedFile, std::string> StagedFile::create(const fs::path& target) {
  struct stat old {};
  if (::stat(target.c_str(), &old) != 0)
    return std::unexpected(os_error("cannot read the mode of", target.string()));
  std::string name = target.string() + ".new-XXXXXX";
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error("cannot create", name));
  // The program keeps who may run it: an update widens nothing.
  return StagedFile(fd, std::move(name), target, old.st_mode & 0777);
}

std::optional<std::string> StagedFile::write(std::string_view piece) {
  if (!write_all(fd_, piece)) return os_error("cannot write", path_);
  return std::nullopt;
}

std::expected<void, std::string> StagedFile::verify(const MinisignPublicKey& key,
                                                    std::string_view signature_base64) const {
  const auto signature = parse_minisign_signature_base64(signature_base64);
  if (!signature) return std::unexpected(signature.error());
  if (signature->algorithm == MinisignAlgorithm::Prehashed) return verify_read(key, *signature);
  return verify_mapped(key, *signature);
}

// pread from offset 0 ignores the file position, which writes have left at the end. The keyless
// BLAKE2b digest is taken at its maximum size of 64 bytes, in 1 MiB reads.
std::expected<void, std::string> StagedFile::verify_read(const MinisignPublicKey& key,
                                                         const MinisignSignature& signature) const {
  if (sodium_init() < 0) return std::unexpected("libsodium could not be initialised");
  crypto_generichash_state state;
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash_init(&state, nullptr, 0, digest.size());
  std::vector<unsigned char> buffer(1u << 20);
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd_, buffer.data(), buffer.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_error("cannot read", path_));
    if (n == 0) break;
    crypto_generichash_update(&state, buffer.data(), static_cast<std::size_t>(n));
    at += n;
  }
  crypto_generichash_final(&state, digest.data(), digest.size());
  return verify_minisign_digest(key, signature, digest);
}

// An empty file is not mapped, since mmap rejects a zero length; verify_minisign then gets a null
// pointer with size 0. The mapping is released whatever the result.
std::expected<void, std::string> StagedFile::verify_mapped(
    const MinisignPublicKey& key, const MinisignSignature& signature) const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return std::unexpected(os_error("cannot read", path_));
  const auto size = static_cast<std::size_t>(st.st_size);
  void* mapped = nullptr;
  if (size > 0) {
    mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd_, 0);
    if (mapped == MAP_FAILED) return std::unexpected(os_error("cannot read", path_));
  }
  const auto ok = verify_minisign(key, signature, {static_cast<const std::uint8_t*>(mapped), size});
  if (mapped != nullptr) ::munmap(mapped, size);
  return ok;
}

// The order matters: data is synced before the rename, so after a crash the target holds either
// the old program or the complete new one. fchmod replaces mkostemp's 0600.
std::expected<void, std::string> StagedFile::install() {
  if (::fsync(fd_) != 0) return std::unexpected(os_error("cannot sync", path_));
  if (::fchmod(fd_, mode_) != 0) return std::unexpected(os_error("cannot chmod", path_));
  // fd_ is cleared before close, so a failed close is never retried by the destructor.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return std::unexpected(os_error("cannot close", path_));
  if (::rename(path_.c_str(), target_.c_str()) != 0)
    return std::unexpected(os_error("cannot replace", target_.string()));
  // Set only after the rename; if the rename fails, the destructor still removes the staged file.
  installed_ = true;
  // A bare file name has no parent, so the current directory is synced.
  sync_directory(target_.has_parent_path() ? target_.parent_path() : fs::path("."));
  return {};
}

std::expected<fs::path, std::string> running_executable() {
  std::error_code ec;
  auto path = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("cannot find the running program: " + ec.message());
  return path;
}

Updater::Updater(UpdaterOptions options, MinisignPublicKey key, SemVer current)
    : options_(std::move(options)), key_(key), current_(std::move(current)) {}

// Everything is validated here, so check and download_and_install can rely on a parsed key and
// version. An empty install_path is resolved once to the running executable.
std::expected<Updater, std::string> Updater::create(UpdaterOptions options) {
  if (options.endpoints.empty()) return std::unexpected("updater: no update endpoint");
  for (const auto& endpoint : options.endpoints)
    if (auto ok = check_update_url(endpoint); !ok) return std::unexpected("updater: " + ok.error());
  auto key = parse_minisign_public_key_base64(options.pubkey);
  if (!key) return std::unexpected("updater: " + key.error());
  auto current = parse_semver(options.current_version);
  if (!current)
    return std::unexpected("updater: \"" + options.current_version +
                           "\" is not a semantic version");
  if (options.install_path.empty()) {
    auto exe = running_executable();
    if (!exe) return std::unexpected("updater: " + exe.error());
    options.install_path = std::move(*exe);
  }
  return Updater(std::move(options), *key, std::move(*current));
}

std::expected<std::optional<PendingUpdate>, std::string> Updater::check() const {
  // The manifest gets no artifact-style rate floor: min_rate stays 1 byte per second over
  // stall_timeout, with manifest_timeout as the total bound.
  DownloadLimits limits{kMaxManifestBytes, options_.manifest_timeout, options_.connect_timeout,
                        options_.stall_timeout};
  std::string failure;
  for (const auto& endpoint : options_.endpoints) {
    auto reply = http_download(endpoint, limits, {});
    // A transport failure moves on to the next endpoint and keeps only the last failure's text; a
    // bad manifest returns at once without trying the others.
    if (!reply) {
      failure = "update check failed: " + reply.error();
      continue;
    }
    // 204 is a success status, so it reaches here and means no update without the body being
    // parsed.
    if (reply->status == 204) return std::nullopt;
    auto update = pending_from(reply->body, options_.target);
    if (!update) return std::unexpected("update check failed: " + update.error());
    // An equal or older version gives no update, e.g. a manifest at 1.2.0 with current 1.2.0.
    if (semver_precedence(update->version, current_) != std::strong_ordering::greater)
      return std::nullopt;
    return std::move(*update);
  }
  return std::unexpected(failure);
}

std::expected<void, std::string> Updater::download_and_install(
    const PendingUpdate& update, const PieceCallback& on_piece,
    const std::function<void()>& on_downloaded) const {
  // Beside the program from the first byte: memory does not grow with the download, and a
  // directory that takes no file fails before anything is fetched.
  auto staged = StagedFile::create(options_.install_path);
  if (!staged) return std::unexpected("update installation failed: " + staged.error());
  // The rate window is the stall timeout here, e.g. less than 16 KiB/s over 30 s fails.
  DownloadLimits limits{kMaxArtifactBytes, options_.download_timeout, options_.connect_timeout,
                        options_.download_rate_window, options_.download_min_rate};
  // A failed disk write returns its text, which stops the download; any early return below lets
  // the staged file's destructor unlink it.
  auto download = http_download(update.url, limits, on_piece,
                                [&](std::string_view piece) { return staged->write(piece); });
  if (!download) return std::unexpected("update download failed: " + download.error());
  // Called before verification, so the callback cannot assume the artifact was accepted.
  if (on_downloaded) on_downloaded();
  if (auto ok = staged->verify(key_, update.signature); !ok)
    return std::unexpected("update rejected: " + ok.error());
  if (auto ok = staged->install(); !ok)
    return std::unexpected("update installation failed: " + ok.error());
  return {};
}

}  // namespace kovanta
