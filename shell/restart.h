#pragma once
// Starting the program again: a new run of the program file replaces this one.

#include <string>

namespace kovanta {

// The program file as it was named at start-up, read before anything can replace it.
std::string program_start_path();

// Main thread only. Gives the last messages to the pages a moment to leave, then replaces this
// run by a new run of the file at `start_path`; when that cannot be started, ends like a
// start-up that failed. Does not return.
[[noreturn]] void restart_program(const std::string& start_path);

}  // namespace kovanta
