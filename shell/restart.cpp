#include "shell/restart.h"

#include <QEventLoop>
#include <QTimer>
#include <QVariant>
#include <QWebEngineScript>

#include <linux/close_range.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include "shell/shell.h"

namespace kovanta {
namespace {

// A page's renderer that has not answered by then is stuck; the restart goes on without it.
constexpr int kPageAnswerBoundMs = 5000;

// A page receives what the shell sends it (events, replies) and the scripts the shell runs in it
// in the order they were sent: once a script run after them has answered, the page has them.
void wait_for_pages(const std::vector<QPointer<QWebEnginePage>>& pages) {
  QEventLoop loop;
  QPointer<QEventLoop> waiting(&loop);
  auto unanswered = std::make_shared<int>(0);
  for (const auto& page : pages) {
    if (!page) continue;
    ++*unanswered;
    page->runJavaScript(QStringLiteral("0"), QWebEngineScript::ApplicationWorld,
                        [unanswered, waiting](const QVariant&) {
                          if (--*unanswered == 0 && waiting) waiting->quit();
                        });
  }
  if (*unanswered == 0) return;
  QTimer::singleShot(kPageAnswerBoundMs, &loop, &QEventLoop::quit);
  loop.exec();
}

// This run's environment without the handed-over names, then the handover.
std::vector<std::string> environment_with(const std::vector<EnvironmentEntry>& handover) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    bool replaced = false;
    for (const auto& added : handover)
      replaced = replaced || (text.starts_with(added.name) && text.size() > added.name.size() &&
                              text[added.name.size()] == '=');
    if (!replaced) entries.emplace_back(text);
  }
  for (const auto& added : handover) entries.push_back(added.name + "=" + added.value);
  return entries;
}

}  // namespace

std::string program_start_path() {
  std::error_code error;
  std::string path = std::filesystem::read_symlink("/proc/self/exe", error).string();
  if (error) return "/proc/self/exe";
  return path;
}

void restart_program(const std::string& start_path, const std::vector<EnvironmentEntry>& handover,
                     const std::vector<QPointer<QWebEnginePage>>& pages) {
  wait_for_pages(pages);
  std::string path = start_path;
  // The program reads no arguments, so the new run gets none either.
  std::vector<char*> args{path.data(), nullptr};
  std::vector<std::string> environment = environment_with(handover);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // Nothing of the old run may leak into the new one: its X connection (and with it any key
  // grab), its listening sockets, its files.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  // By name, not through /proc/self/exe: that names the file this run was started from, which an
  // update has just replaced.
  ::execve(path.c_str(), args.data(), envp.data());
  // The installed program cannot be started (not a program, no longer there): this run was
  // already handed over to it, so it ends like a start-up that failed, and says why.
  const std::string reason = std::strerror(errno);
  std::fprintf(
      stderr, "%s\n",
      build_failure_text("cannot start the installed update " + path + ": " + reason).c_str());
  std::fflush(stderr);
  ::_exit(101);
}

}  // namespace kovanta
