// Request paths against a small store: every path must be answered by one of the store's entries,
// HTML pages with their policy and no placeholder left, other files byte for byte.

#include <brotli/encode.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "core/asset_store.h"
#include "host/page_policy.h"

namespace {

const std::string kPolicy = kovanta::page_policy_text();

std::vector<std::uint8_t> brotli(std::string_view bytes) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             out.data())) {
    std::abort();
  }
  out.resize(size);
  return out;
}

struct Store {
  Store() {
    const std::string style(kovanta::kStyleNoncePlaceholder);
    const std::string script(kovanta::kScriptNoncePlaceholder);
    add("/index.html", "<!DOCTYPE html><html><head></head><body>main</body></html>");
    add("/updater.html", "<head><style nonce=\"" + style + "\"></style></head><script nonce=\"" +
                             script + "\">go()</script>");
    add("/app.js", "app()");
    add("/vendor/lib.js", "lib()");
    add("/docs/index.html", "<head></head>docs");
    add("/a%b.css", "p{}");
    auto broken = brotli("<head></head>broken");
    broken[broken.size() / 2] ^= 0x55;
    add_stored("/broken.html", std::move(broken));
    tables = {entries, globals, {}};
  }
  void add(std::string key, std::string_view bytes) {
    originals.emplace_back(bytes);
    add_stored(std::move(key), brotli(bytes), bytes.size());
  }
  void add_stored(std::string key, std::vector<std::uint8_t> stored, std::size_t size = 0) {
    keys.push_back(std::move(key));
    streams.push_back(std::move(stored));
    entries.push_back({keys.back(), streams.back(), size});
  }

  std::deque<std::string> keys;
  std::deque<std::string> originals;
  std::deque<std::vector<std::uint8_t>> streams;
  std::vector<kovanta::AssetEntry> entries;
  std::vector<std::string_view> globals{"'sha256-A'"};
  kovanta::AssetTables tables;
};

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Store fixture;
  static const kovanta::AssetStore store(fixture.tables);
  static const kovanta::ContentPolicy policy(kPolicy);
  std::uint64_t next = 0;
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const auto served = kovanta::serve_asset(store, path, policy, [&] { return next++; });

  check(!served.key.empty() && served.key != "broken.html");
  const auto unpacked = store.get("/" + served.key);
  check(unpacked.has_value());
  if (served.key.ends_with(".html")) {
    check(served.policy.has_value());
    check(served.body.find(kovanta::kStyleNoncePlaceholder) == std::string::npos);
    check(served.body.find(kovanta::kScriptNoncePlaceholder) == std::string::npos);
    check(served.body.find("<meta http-equiv=\"Content-Security-Policy\"") != std::string::npos);
  } else {
    check(!served.policy.has_value());
    check(served.body == *unpacked);
  }
  return 0;
}
