#include "shell/restart.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <linux/close_range.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "shell/shell.h"

namespace kovanta {
namespace {

constexpr int kRestartGraceMs = 300;

}  // namespace

std::string program_start_path() {
  std::error_code error;
  std::string path = std::filesystem::read_symlink("/proc/self/exe", error).string();
  if (error) return "/proc/self/exe";
  return path;
}

void restart_program(const std::string& start_path) {
  // The last messages to the pages leave through the web engine's own queues; give them a moment.
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < kRestartGraceMs)
    QCoreApplication::processEvents(QEventLoop::AllEvents, kRestartGraceMs);
  std::string path = start_path;
  // The program reads no arguments, so the new run gets none either.
  std::vector<char*> args{path.data(), nullptr};
  // Nothing of the old run may leak into the new one: its X connection (and with it any key
  // grab), its listening sockets, its files.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  // By name, not through /proc/self/exe: that names the file this run was started from, which an
  // update has just replaced.
  ::execv(path.c_str(), args.data());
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
