#pragma once
// Runs one of the differential oracle scripts with Node and returns what it printed.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace kovanta::testing {

// `args` are appended as they stand (callers pass only digits and plain words).
inline std::optional<std::string> run_oracle(const std::string& script, const std::string& args) {
  const char* dir = std::getenv("KOVANTA_DIFFERENTIAL_DIR");
  if (dir == nullptr) return std::nullopt;
  const std::string command =
      "node --no-deprecation --expose-internals '" + std::string(dir) + "/" + script + "' " + args;
  struct Closer {
    void operator()(FILE* f) const noexcept { pclose(f); }
  };
  std::unique_ptr<FILE, Closer> pipe(popen(command.c_str(), "r"));
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[65536];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get()))
    out.append(buffer, n);
  if (pclose(pipe.release()) != 0) return std::nullopt;
  return out;
}

}  // namespace kovanta::testing
