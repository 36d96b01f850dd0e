// The updater's download and signature check of a 50 MB artifact into a file beside the program,
// against a plain libcurl download of the same bytes from the same loopback server into a file,
// run side by side. Prints the ratio, the progress events per megabyte and how far the process's
// peak resident size grew over the downloads.

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include "tests/support/file_bytes.h"
#include "tests/support/loopback_listener.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/minisign.h"
#include "core/updater.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// 52,428,800 bytes, a multiple of 8, so the fill loop in main writes every byte; kSize >> 20 gives
// the 50 that is printed as MB.
constexpr std::size_t kSize = 50u * 1024 * 1024;
// Five rounds, so the median is the third time after sorting (index 5 / 2 = 2).
constexpr int kRounds = 5;

using kovanta::testing::read_file;

// Answers every connection with the artifact, as plain HTTP/1.1 with a Content-Length.
class ArtifactServer {
 public:
  // Keeps only a reference to body, so the caller's string must outlive the server. A backlog of 8
  // is enough because the downloads run one at a time.
  explicit ArtifactServer(const std::string& body) : body_(body) {
    const auto listener = kovanta::testing::listen_on_loopback(8);
    fd_ = listener.fd;
    port_ = listener.port;
    thread_ = std::thread([this] { serve(); });
  }
  // shutdown wakes the accept blocked in serve() with an error, so the serving thread returns and
  // join can finish.
  ~ArtifactServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/artifact"; }

 private:
  void serve() {
    for (;;) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      // The request is read once and ignored: every path is answered with the same artifact.
      char request[4096];
      (void)::recv(c, request, sizeof request, 0);
      const std::string head =
          "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
          "Connection: close\r\nContent-Length: " +
          std::to_string(body_.size()) + "\r\n\r\n";
      send_all(c, head);
      send_all(c, body_);
      ::close(c);
    }
  }
  // Loops because send may take fewer bytes than asked. MSG_NOSIGNAL turns a closed peer into an
  // error instead of SIGPIPE, and on that error the rest is dropped.
  static void send_all(int fd, std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  const std::string& body_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// fwrite counts whole items, so multiplying by size gives bytes; a short count makes libcurl end
// the transfer with a write error.
std::size_t append(char* data, std::size_t size, std::size_t n, void* user) {
  return std::fwrite(data, size, n, static_cast<std::FILE*>(user)) * size;
}

// Timed from opening the file to after the size check and removal, so file handling is counted as
// in the updater's path. Any failure exits the process, so no broken round enters a median.
double plain_download(const std::string& url, const fs::path& file) {
  const auto start = Clock::now();
  std::FILE* out = std::fopen(file.c_str(), "wb");
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, out);
  const bool ok = curl_easy_perform(curl) == CURLE_OK;
  curl_easy_cleanup(curl);
  // fclose flushes the buffered tail, so the size check has to come after it.
  const bool whole = std::fclose(out) == 0 && fs::file_size(file) == kSize;
  fs::remove(file);
  if (!ok || !whole) std::exit(1);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Staged beside `target` and removed again: the updater's download without the rename.
double updater_download(const std::string& url, const fs::path& target,
                        const kovanta::MinisignPublicKey& key, const std::string& signature,
                        std::size_t& events) {
  const auto start = Clock::now();
  // Reset each call, so after the loop it holds only the last round's count, which is what gets
  // printed per MB.
  events = 0;
  auto staged = kovanta::StagedFile::create(target);
  // The comma operator prints the error first and then exits with status 1.
  if (!staged) std::exit((std::fprintf(stderr, "%s\n", staged.error().c_str()), 1));
  // The progress callback ignores the byte counts and only counts calls; each received piece goes
  // to the staged file, and its write result is passed back to http_download.
  auto download = kovanta::http_download(
      url, {}, [&](std::size_t, std::optional<std::uint64_t>) { ++events; },
      [&](std::string_view piece) { return staged->write(piece); });
  if (!download) std::exit((std::fprintf(stderr, "%s\n", download.error().c_str()), 1));
  auto ok = staged->verify(key, signature);
  if (!ok) std::exit((std::fprintf(stderr, "%s\n", ok.error().c_str()), 1));
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// ru_maxrss is a high-water mark in kilobytes on Linux, so a difference shows only memory that
// went beyond the earlier peak.
long peak_resident_kb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Takes a copy, so sorting leaves the caller's vector in round order; for an even count it picks
// the upper middle value.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  // The pid in the name keeps runs that happen at the same time in separate directories.
  const fs::path dir =
      fs::temp_directory_path() / ("kovanta-update-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string body(kSize, '\0');
  // A fixed seed gives the same incompressible bytes on every run.
  std::mt19937_64 random(42);
  for (std::size_t i = 0; i + 8 <= kSize; i += 8) {
    const auto v = random();
    std::memcpy(body.data() + i, &v, 8);
  }
  // The artifact is written only so minisign can sign it; it is removed again once the signature
  // exists.
  std::ofstream(dir / "artifact", std::ios::binary) << body;
  const std::string d = dir.string();
  // Needs minisign on PATH: -G -W makes a key pair without a password, -f overwrites, -S signs,
  // and </dev/null keeps it from prompting. A nonzero status ends the bench with 1.
  if (std::system(("minisign -G -W -f -p " + d + "/k.pub -s " + d +
                   "/k.sec >/dev/null 2>&1 && "
                   "minisign -S -s " +
                   d + "/k.sec -m " + d + "/artifact >/dev/null 2>&1 </dev/null")
                      .c_str()) != 0)
    return 1;
  const auto key = *kovanta::parse_minisign_public_key(read_file(dir / "k.pub"));
  const std::string sig_file = read_file(dir / "artifact.minisig");
  // The signature file is passed base64-encoded with the original alphabet. The encoded length
  // counts the terminating NUL, which pop_back then removes.
  std::string signature(sodium_base64_ENCODED_LEN(sig_file.size(), sodium_base64_VARIANT_ORIGINAL),
                        '\0');
  sodium_bin2base64(signature.data(), signature.size(),
                    reinterpret_cast<const unsigned char*>(sig_file.data()), sig_file.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  signature.pop_back();
  fs::remove(dir / "artifact");
  // A file is written at the target path so the updater has one to stage beside.
  const fs::path target = dir / "program";
  std::ofstream(target) << "the installed program\n";

  // Built after body is filled, because the server keeps a reference to it.
  ArtifactServer server(body);
  std::vector<double> plain, updater;
  std::size_t events = 0;
  // Sampled after the 50 MB body and the server exist, so the growth covers only what the download
  // rounds add.
  const long peak_before = peak_resident_kb();
  // Plain and updater downloads alternate within each round so both see the same machine state.
  for (int round = 0; round < kRounds; ++round) {
    plain.push_back(plain_download(server.url(), dir / "plain"));
    updater.push_back(updater_download(server.url(), target, key, signature, events));
  }
  const long peak_growth = peak_resident_kb() - peak_before;
  fs::remove_all(dir);
  const double p = median(plain), u = median(updater);
  std::printf("update download of %zu MB, median of %d rounds\n", kSize >> 20, kRounds);
  std::printf("  plain download           %8.1f ms\n", p * 1000);
  std::printf("  download + verification  %8.1f ms\n", u * 1000);
  std::printf("  ratio                    %8.2f\n", u / p);
  std::printf("  progress events per MB   %8.1f\n", static_cast<double>(events) / (kSize >> 20));
  std::printf("  peak resident growth     %8.1f MB\n", static_cast<double>(peak_growth) / 1024);
  return 0;
}
