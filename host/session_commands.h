#pragma once
// The five session commands. Each runs inside a task on the runtime and returns the answer for
// the page; `args` is the page's arguments record.

#include <string>

#include <nlohmann/json.hpp>

#include "core/credential_store.h"
#include "host/api_request.h"
#include "host/command_router.h"
#include "host/session_state.h"

namespace kovanta {

struct SessionEnv {
  std::string service_origin;  // e.g. "https://app.kovanta.com", no trailing slash
  CredentialStore* store = nullptr;
  // The form of the replies the commands pass on; the shell carries a text to the page as it is.
  ReplyForm replies = ReplyForm::tree;
};

inline constexpr const char* kSessionService = "com.kovanta.desktop";
inline constexpr const char* kSessionUser = "desktop-session";

CommandResult desktop_login(const nlohmann::json& args, SessionState& session,
                            const SessionEnv& env);
CommandResult desktop_logout(const nlohmann::json& args, SessionState& session,
                             const SessionEnv& env);
CommandResult desktop_restore(const nlohmann::json& args, SessionState& session,
                              const SessionEnv& env);
CommandResult desktop_api(const nlohmann::json& args, SessionState& session, const SessionEnv& env);
CommandResult desktop_livekit_token(const nlohmann::json& args, SessionState& session,
                                    const SessionEnv& env);

}  // namespace kovanta
