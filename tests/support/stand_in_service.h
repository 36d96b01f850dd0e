#pragma once
// The stand-in service (tests/fake-service/server.js) as a child process on a loopback port the
// system picks, and the one way the C++ suites talk to its control interface.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/curl_handles.h"

extern char** environ;

namespace kovanta::testing {

struct ControlReply {
  long status = 0;
  std::string body;
};

// One request to the stand-in's control endpoints (test set-up only), with a JSON body when
// `body` is not null; throws when no reply comes.
inline ControlReply control_request(const std::string& origin, const std::string& method,
                                    const std::string& path, const nlohmann::json* body) {
  CurlEasy curl(curl_easy_init());
  CurlSlist headers(curl_slist_append(nullptr, "content-type: application/json"));
  const std::string url = origin + path;
  const std::string text = body ? body->dump() : std::string();
  ControlReply reply;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
  if (body) curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, text.c_str());
  curl_easy_setopt(
      curl.get(), CURLOPT_WRITEFUNCTION,
      +[](char* data, size_t size, size_t count, void* out) noexcept {
        try {
          static_cast<std::string*>(out)->append(data, size * count);
          return size * count;
        } catch (...) {
          return size_t{0};
        }
      });
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 10L);
  if (curl_easy_perform(curl.get()) != CURLE_OK)
    throw std::runtime_error("control request failed: " + path);
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

inline ControlReply control_request(const std::string& origin, const std::string& method,
                                    const std::string& path) {
  return control_request(origin, method, path, nullptr);
}
inline ControlReply control_request(const std::string& origin, const std::string& method,
                                    const std::string& path, const nlohmann::json& body) {
  return control_request(origin, method, path, &body);
}

// Started from `script`; its first line on stdout names the port. It ends when its stdin closes,
// and is told to stop as well when this object goes.
class StandInService {
 public:
  explicit StandInService(const std::string& script) {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> argv_text = {"node", script, "--port", "0", "--exit-on-stdin-close"};
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    if (spawned != 0) {
      close(out[0]);
      close(stdin_);
      throw std::runtime_error("cannot start node");
    }
    std::string line;
    char ch = 0;
    while (read(out[0], &ch, 1) == 1 && ch != '\n') line.push_back(ch);
    close(out[0]);
    constexpr std::string_view kListening = "listening ";
    if (!line.starts_with(kListening) || line.rfind(':') == std::string::npos) {
      stop();
      throw std::runtime_error("the stand-in service did not start: " + line);
    }
    origin_ = "http://" + line.substr(kListening.size());
  }
  ~StandInService() { stop(); }
  StandInService(const StandInService&) = delete;
  StandInService& operator=(const StandInService&) = delete;

  const std::string& origin() const { return origin_; }

  ControlReply control(const std::string& method, const std::string& path,
                       const nlohmann::json* body = nullptr) const {
    return control_request(origin_, method, path, body);
  }

  // The control interface's calls. Every reply of /__control is JSON: one that is not fails the
  // set-up.
  nlohmann::json log() const { return control_json("GET", "/__control/log"); }
  void reset() const { control_json("POST", "/__control/reset"); }
  void clear_log() const { control_json("DELETE", "/__control/log"); }
  void next(const nlohmann::json& change) const {
    control_json("POST", "/__control/next", &change);
  }

 private:
  nlohmann::json control_json(const std::string& method, const std::string& path,
                              const nlohmann::json* body = nullptr) const {
    return nlohmann::json::parse(control(method, path, body).body);
  }

  void stop() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
  }

  pid_t pid_ = 0;
  int stdin_ = -1;
  std::string origin_;
};

// The one stand-in of a suite: started on first use, stopped when the suite's process ends.
inline StandInService& shared_stand_in(const std::string& script) {
  static StandInService instance(script);
  return instance;
}

}  // namespace kovanta::testing
