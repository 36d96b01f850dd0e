#pragma once
// The throwaway keyring's states for the keyring suites: tests/keyring-control.sh, whose path
// the suite's build gives as KOVANTA_KEYRING_CONTROL.

#include <cstdlib>
#include <string>

namespace kovanta::testing {

// One of "lock", "unlock", "stop", "resume"; true when it worked.
inline bool keyring_control(const std::string& action) {
  return std::system((std::string(KOVANTA_KEYRING_CONTROL) + " " + action).c_str()) == 0;
}

}  // namespace kovanta::testing
