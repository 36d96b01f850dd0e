#include "core/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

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

// Owns the temporary file of an installation until it has been renamed into place.
class TempFile {
 public:
  TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }
  void commit() { committed_ = true; }

 private:
  int fd_;
  std::string path_;
  bool committed_ = false;
};

std::string os_error(std::string_view what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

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

std::expected<Download, std::string> http_download(const std::string& url,
                                                   const DownloadLimits& limits,
                                                   const PieceCallback& on_piece) {
  if (auto ok = check_update_url(url); !ok) return std::unexpected(ok.error());
  if (!curl_ready()) return std::unexpected("libcurl could not be initialised");
  // Redirects are followed, to https only: the artifact may be served from elsewhere.
  auto client = HttpClient::create(
      HttpClientOptions{limits.total_timeout, limits.connect_timeout, limits.stall_timeout, 5});
  if (!client) return std::unexpected("libcurl could not create a handle");
  Download result;
  const HttpBodySink sink = [&](const HttpResponse& head,
                                std::string_view piece) -> std::optional<std::string> {
    try {
      if (!status_ok(head.status)) return "HTTP status " + std::to_string(head.status);
      if (piece.size() > limits.max_bytes - result.body.size())
        return "larger than " + std::to_string(limits.max_bytes) + " bytes";
      result.body.append(piece);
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
  auto reply = client->send(request, sink);
  if (!reply) return std::unexpected(std::move(reply.error().message));
  result.status = reply->status;
  result.total = reply->content_length;
  if (!status_ok(result.status))
    return std::unexpected("HTTP status " + std::to_string(result.status));
  return result;
}

std::expected<void, std::string> install_executable(const fs::path& target,
                                                    std::string_view bytes) {
  std::string name = target.string() + ".new-XXXXXX";
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error("cannot create", name));
  TempFile temp(fd, name);
  if (!write_all(temp.fd(), bytes)) return std::unexpected(os_error("cannot write", name));
  if (::fsync(temp.fd()) != 0) return std::unexpected(os_error("cannot sync", name));
  if (::fchmod(temp.fd(), 0755) != 0) return std::unexpected(os_error("cannot chmod", name));
  if (!temp.close()) return std::unexpected(os_error("cannot close", name));
  if (::rename(name.c_str(), target.c_str()) != 0)
    return std::unexpected(os_error("cannot replace", target.string()));
  temp.commit();
  sync_directory(target.has_parent_path() ? target.parent_path() : fs::path("."));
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
  DownloadLimits limits{kMaxManifestBytes, options_.manifest_timeout, options_.connect_timeout,
                        options_.stall_timeout};
  std::string failure;
  for (const auto& endpoint : options_.endpoints) {
    auto reply = http_download(endpoint, limits, {});
    if (!reply) {
      failure = "update check failed: " + reply.error();
      continue;
    }
    if (reply->status == 204) return std::nullopt;
    auto update = pending_from(reply->body, options_.target);
    if (!update) return std::unexpected("update check failed: " + update.error());
    if (semver_precedence(update->version, current_) != std::strong_ordering::greater)
      return std::nullopt;
    return std::move(*update);
  }
  return std::unexpected(failure);
}

std::expected<void, std::string> Updater::download_and_install(
    const PendingUpdate& update, const PieceCallback& on_piece,
    const std::function<void()>& on_downloaded) const {
  DownloadLimits limits{kMaxArtifactBytes, std::nullopt, options_.connect_timeout,
                        options_.stall_timeout};
  auto download = http_download(update.url, limits, on_piece);
  if (!download) return std::unexpected("update download failed: " + download.error());
  if (on_downloaded) on_downloaded();
  const auto& body = download->body;
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(body.data()),
                                            body.size());
  if (auto ok = verify_minisign_base64(key_, update.signature, bytes); !ok)
    return std::unexpected("update rejected: " + ok.error());
  if (auto ok = install_executable(options_.install_path, body); !ok)
    return std::unexpected("update installation failed: " + ok.error());
  return {};
}

}  // namespace kovanta
