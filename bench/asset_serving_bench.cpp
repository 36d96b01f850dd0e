// Serving from the embedded tables (unpack, nonces, policy) against a plain copy of the same
// bytes, side by side. Prints microseconds per operation and the ratio; asserts nothing.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/asset_store.h"
#include "host/page_policy.h"

namespace {

const std::string kPolicy = kovanta::page_policy_text();

template <typename Op>
double micros_per_op(int iterations, Op&& op) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < iterations; ++i) op();
  const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
  return spent.count() / iterations;
}

void bench(const kovanta::AssetStore& store, const char* path, int iterations) {
  static const kovanta::ContentPolicy policy(kPolicy);  // as the shell holds it
  const auto reference = kovanta::serve_asset(store, path, policy);
  if (reference.key.empty()) {
    std::printf("%s: not in the embedded tables\n", path);
    return;
  }
  std::size_t sink = 0;
  const double serve = micros_per_op(
      iterations, [&] { sink += kovanta::serve_asset(store, path, policy).body.size(); });
  std::vector<char> target(reference.body.size());
  const double copy = micros_per_op(iterations, [&] {
    std::memcpy(target.data(), reference.body.data(), reference.body.size());
    sink += static_cast<unsigned char>(target[sink % target.size()]);
  });
  std::printf("%-32s %8zu bytes  serve %10.2f us/op  memcpy %8.3f us/op  ratio %8.1f  (%zu)\n",
              path, reference.body.size(), serve, copy, serve / copy, sink % 10);
}

}  // namespace

int main() {
  const kovanta::AssetStore store(kovanta::embedded_assets());
  bench(store, "/index.html", 20000);
  bench(store, "/vendor/livekit-client.umd.js", 300);
  return 0;
}
