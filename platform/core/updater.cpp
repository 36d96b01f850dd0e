#include "updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

#include "ascii.h"
#include "curl_handles.h"
#include "update_manifest.h"

namespace kovanta {
namespace {

namespace fs = std::filesystem;

std::optional<std::uint64_t> read_u64(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

struct Transfer {
  CURL* easy = nullptr;
  const DownloadLimits* limits = nullptr;
  const PieceCallback* on_piece = nullptr;
  Download result;
  bool status_checked = false;
  std::string failure;  // set by a callback that stopped the transfer
};

bool status_ok(long status) {
  return status >= 200 && status <= 299;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  constexpr std::string_view kLength = "content-length:";
  // A new status line starts a new reply (a redirect or an interim answer): forget the last.
  if (line.starts_with("HTTP/")) t.result.total.reset();
  if (ascii_istarts_with(line, kLength)) t.result.total = read_u64(line.substr(kLength.size()));
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  try {
    if (!t.status_checked) {
      t.status_checked = true;
      curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &t.result.status);
      if (!status_ok(t.result.status)) {
        t.failure = "HTTP status " + std::to_string(t.result.status);
        return 0;
      }
    }
    if (length > t.limits->max_bytes - t.result.body.size()) {
      t.failure = "larger than " + std::to_string(t.limits->max_bytes) + " bytes";
      return 0;
    }
    t.result.body.append(data, length);
    if (t.on_piece && *t.on_piece) (*t.on_piece)(length, t.result.total);
    return length;
  } catch (const std::exception& e) {
    t.failure = e.what();
  } catch (...) {
    t.failure = "piece handler failed";
  }
  return 0;
}

void set_common(CURL* easy, const std::string& url, const DownloadLimits& limits, Transfer& t,
                char* errors) {
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errors);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(limits.connect_timeout.count()));
  if (limits.total_timeout)
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_timeout->count()));
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall_timeout.count()));
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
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
  CurlEasy easy(curl_easy_init());
  if (!easy) return std::unexpected("libcurl could not create a handle");
  Transfer t{easy.get(), &limits, &on_piece, {}, false, {}};
  char errors[CURL_ERROR_SIZE] = {};
  set_common(easy.get(), url, limits, t, errors);
  const CURLcode code = curl_easy_perform(easy.get());
  if (!t.failure.empty()) return std::unexpected(t.failure);
  if (code != CURLE_OK)
    return std::unexpected(std::string(curl_easy_strerror(code)) + (errors[0] ? ": " : "") +
                           errors);
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &t.result.status);
  if (!status_ok(t.result.status))
    return std::unexpected("HTTP status " + std::to_string(t.result.status));
  return std::move(t.result);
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
