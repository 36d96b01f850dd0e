#pragma once
// Starting the program again: a new run of the program file replaces this one.

#include <QPointer>
#include <QWebEnginePage>

#include <string>
#include <vector>

#include "host/shell_api.h"

namespace kovanta {

// The program file as it was named at start-up, read before anything can replace it.
std::string program_start_path();

// Main thread only. Waits until each of `pages` has taken in what was sent to it before, at
// most a bound, then replaces this run by a new run of the file at `start_path` with `handover`
// added to its environment; when that cannot be started, ends like a start-up that failed.
// Does not return.
[[noreturn]] void restart_program(const std::string& start_path,
                                  const std::vector<EnvironmentEntry>& handover,
                                  const std::vector<QPointer<QWebEnginePage>>& pages);

}  // namespace kovanta
