#pragma once
// The service's endpoints this program calls, and the path prefixes its requests may take: one
// table for the request helper's check of every request and the API proxy's check of the page's.

#include <string_view>

namespace kovanta {

inline constexpr std::string_view kSignInPath = "/api/desktop/auth/login";
inline constexpr std::string_view kSignOutPath = "/api/desktop/auth/logout";
inline constexpr std::string_view kBootstrapPath = "/api/desktop/bootstrap";
// The voice credentials of a room; the room's id, percent-encoded, follows.
inline constexpr std::string_view kVoiceCredentialsPath = "/api/livekit?room=";

// Who checks a path: the request helper, for every request of the host, or the API proxy, for a
// path the page asks for.
enum class PathCheck { request, proxy };

struct ServicePrefix {
  std::string_view prefix;
  bool proxied;  // whether the page's API proxy may reach it too
};

// The desktop part of the service's API takes every request of this program but one, and is the
// only part the page reaches; the voice credentials are the one request outside it.
inline constexpr ServicePrefix kServicePrefixes[] = {
    {.prefix = "/api/desktop/", .proxied = true},
    {.prefix = "/api/livekit?", .proxied = false},
};

}  // namespace kovanta
