#include "host/session_commands.h"

#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>

#include "core/json_read.h"
#include "core/url_path.h"
#include "host/api_request.h"
#include "host/host_texts.h"
#include "host/service_endpoints.h"

namespace kovanta {
namespace {

using nlohmann::json;

std::unexpected<std::string> reject(std::string_view text) {
  return std::unexpected(std::string(text));
}

// ---- arguments --------------------------------------------------------------------------

std::string invalid_type_message(const json& value, std::string_view expected) {
  return std::string("invalid type: ") + value.type_name() + ", expected " + std::string(expected);
}

struct LoginInput {
  std::string email;
  std::string password;
  std::optional<std::string> device_name;
};

using ReadResult = std::expected<void, std::string>;

ReadResult read_text(const json& value, std::string& out) {
  if (!value.is_string()) return std::unexpected(invalid_type_message(value, "a string"));
  out = value.get<std::string>();
  return {};
}

ReadResult read_optional_text(const json& value, std::optional<std::string>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  if (!value.is_string()) return std::unexpected(invalid_type_message(value, "a string or null"));
  out = value.get<std::string>();
  return {};
}

// Object form: the three keys in any order, others skipped; then the missing-field checks.
std::expected<LoginInput, std::string> read_login_object(const json& value) {
  LoginInput input;
  bool has_email = false;
  bool has_password = false;
  for (const auto& [key, member] : value.items()) {
    ReadResult read;
    if (key == "email") {
      read = read_text(member, input.email);
      has_email = true;
    } else if (key == "password") {
      read = read_text(member, input.password);
      has_password = true;
    } else if (key == "deviceName") {
      read = read_optional_text(member, input.device_name);
    }
    if (!read) return std::unexpected(read.error());
  }
  if (!has_email) return std::unexpected(std::string("missing field `email`"));
  if (!has_password) return std::unexpected(std::string("missing field `password`"));
  return input;
}

// Array form: exactly email, password, device name.
std::expected<LoginInput, std::string> read_login_array(const json& value) {
  LoginInput input;
  const std::size_t size = value.size();
  const auto too_short = [size] {
    return std::unexpected("invalid length " + std::to_string(size) +
                           ", expected struct LoginInput with 3 elements (email, password, "
                           "deviceName)");
  };
  if (size < 1) return too_short();
  if (auto r = read_text(value[0], input.email); !r) return std::unexpected(r.error());
  if (size < 2) return too_short();
  if (auto r = read_text(value[1], input.password); !r) return std::unexpected(r.error());
  if (size < 3) return too_short();
  if (auto r = read_optional_text(value[2], input.device_name); !r)
    return std::unexpected(r.error());
  if (size > 3)
    return std::unexpected("invalid length " + std::to_string(size) +
                           ", expected fewer elements in array");
  return input;
}

std::expected<LoginInput, std::string> read_login_input(const json& args) {
  constexpr std::string_view command = "desktop_login";
  if (!args.is_object() || !args.contains("input"))
    return std::unexpected(missing_argument_text(command, "input"));
  const json& value = args.at("input");
  std::expected<LoginInput, std::string> input =
      value.is_object()  ? read_login_object(value)
      : value.is_array() ? read_login_array(value)
                         : std::unexpected(invalid_type_message(value, "struct LoginInput"));
  if (!input) return std::unexpected(invalid_argument_text(command, "input", input.error()));
  return input;
}

// ---- the token ------------------------------------------------------------------------------

using Entry = std::unique_ptr<CredentialEntry>;

// The longest token taken. Real session tokens are a few dozen to a few hundred characters; with
// its "Authorization: Bearer " a token of this size still fits the 8 KiB that common servers and
// proxies allow for one request header line, where a larger one would make every request fail.
constexpr std::size_t kMaxTokenSize = 4096;

// The token travels as a header value: visible ASCII without spaces keeps it one plain bearer
// credential. A line break would let the service add headers of its choosing to every request,
// a NUL would cut it short; an empty token is no credential at all.
bool plain_bearer_token(std::string_view token) {
  if (token.empty() || token.size() > kMaxTokenSize) return false;
  for (const unsigned char c : token) {
    if (c < 0x21 || c > 0x7E) return false;
  }
  return true;
}

std::expected<Entry, std::string> open_session_entry(const SessionEnv& env) {
  if (env.store == nullptr) return reject(kNoStore);
  return env.store->open(kSessionService, kSessionUser);
}

// The token kept in the store. Only an entry that cannot be opened fails with the store's own
// words; a token that is missing, unreadable or unsendable means no stored session.
std::expected<std::string, std::string> read_stored_token(const SessionEnv& env) {
  auto entry = open_session_entry(env);
  if (!entry) return std::unexpected(std::move(entry.error()));
  auto secret = (*entry)->get_secret();
  // A stored token that could not be sent is no session at all.
  if (!secret || !*secret || !plain_bearer_token(**secret)) return reject(kNoStoredSession);
  return std::move(**secret);
}

// The lookup of every session command: the lock guards only the copy of the token in memory.
// The store is read outside it, so a slow keyring (an unlock prompt) holds up no other command;
// nothing read there is written back here.
std::expected<std::string, std::string> look_up_token(SessionState& session,
                                                      const SessionEnv& env) {
  auto held = session.locked([](std::optional<std::string>& token) { return token; });
  if (!held) return std::unexpected(std::move(held.error()));
  if (*held) return std::move(**held);
  return read_stored_token(env);
}

// The sign-in reply's token, whether the reply came as its tree or as its text.
std::optional<std::string> reply_token(const json& reply) {
  if (const auto* text = passed_text(reply))
    return passed_string_member(
        std::string_view(reinterpret_cast<const char*>(text->data()), text->size()), "token");
  const auto token = reply.is_object() ? reply.find("token") : reply.end();
  if (!reply.is_object() || token == reply.end() || !token->is_string()) return std::nullopt;
  return token->get<std::string>();
}

// ---- the API proxy ------------------------------------------------------------------------

std::optional<HttpMethod> parse_method(std::string_view text) {
  if (text == "GET") return HttpMethod::Get;
  if (text == "POST") return HttpMethod::Post;
  if (text == "PATCH") return HttpMethod::Patch;
  if (text == "DELETE") return HttpMethod::Delete;
  return std::nullopt;
}

}  // namespace

CommandResult desktop_login(const json& args, SessionState& session, const SessionEnv& env) {
  auto input = read_login_input(args);
  if (!input) return std::unexpected(std::move(input.error()));
  const json body = {
      {"email", input->email},
      {"password", input->password},
      {"deviceName", input->device_name ? json(*input->device_name) : json(nullptr)}};
  auto reply = api_request(env.service_origin, HttpMethod::Post, kSignInPath, std::nullopt, body,
                           env.replies);
  if (!reply) return reply;
  const std::optional<std::string> token = reply_token(*reply);
  if (!token || !plain_bearer_token(*token)) return reject(kNoSessionToken);
  std::string new_token = *token;
  {
    auto entry = open_session_entry(env);
    if (!entry) return std::unexpected(std::move(entry.error()));
    if (auto set = (*entry)->set_secret(new_token); !set)
      return std::unexpected(std::string(kStoreWriteFailed) + set.error());
  }
  auto stored = session.locked(
      [&new_token](std::optional<std::string>& held) { held = std::move(new_token); });
  if (!stored) return std::unexpected(std::move(stored.error()));
  return reply;
}

// A sign-out ends the local session only once the stored one is gone: a store that cannot say
// or cannot remove it rejects with its own words and leaves the session as it was, usable, for a
// retry. The entry goes before the service is told, so a program that ends while the service
// holds back its answer keeps no session.
CommandResult desktop_logout(const json&, SessionState& session, const SessionEnv& env) {
  auto usable = session.locked([](std::optional<std::string>&) {});
  if (!usable) return std::unexpected(std::move(usable.error()));
  auto entry = open_session_entry(env);
  if (!entry) return std::unexpected(std::move(entry.error()));
  auto stored = (*entry)->get_secret();
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (*stored) {
    if (auto deleted = (*entry)->delete_secret(); !deleted)
      return std::unexpected(std::move(deleted.error()));
  }
  auto emptied = session.locked([](std::optional<std::string>& held) { held.reset(); });
  if (!emptied) return std::unexpected(std::move(emptied.error()));
  if (*stored && plain_bearer_token(**stored)) {
    // Whatever the service answers, the local session has ended.
    (void)api_request(env.service_origin, HttpMethod::Post, kSignOutPath, std::move(**stored),
                      std::nullopt);
  }
  return json(nullptr);
}

CommandResult desktop_restore(const json&, SessionState& session, const SessionEnv& env) {
  auto token = look_up_token(session, env);
  if (!token) return std::unexpected(std::move(token.error()));
  auto kept = session.locked([&token](std::optional<std::string>& held) { held = *token; });
  if (!kept) return std::unexpected(std::move(kept.error()));
  return api_request(env.service_origin, HttpMethod::Get, kBootstrapPath, std::move(*token),
                     std::nullopt, env.replies);
}

CommandResult desktop_api(const json& args, SessionState& session, const SessionEnv& env) {
  constexpr std::string_view command = "desktop_api";
  auto method_text = string_argument(args, command, "method");
  if (!method_text) return std::unexpected(std::move(method_text.error()));
  auto path = string_argument(args, command, "path");
  if (!path) return std::unexpected(std::move(path.error()));
  std::optional<json> body;
  if (const auto it = args.find("body"); it != args.end() && !it->is_null()) body = *it;

  if (!resolved_path_allowed(resolve_path_and_query(env.service_origin, *path), PathCheck::proxy))
    return reject(kProxyPathRefused);
  const auto method = parse_method(*method_text);
  if (!method) return reject(kMethodRefused);
  auto token = look_up_token(session, env);
  if (!token) return std::unexpected(std::move(token.error()));
  return api_request(env.service_origin, *method, *path, std::move(*token), body, env.replies);
}

CommandResult desktop_livekit_token(const json& args, SessionState& session,
                                    const SessionEnv& env) {
  auto channel_id = string_argument(args, "desktop_livekit_token", "channelId");
  if (!channel_id) return std::unexpected(std::move(channel_id.error()));
  auto token = look_up_token(session, env);
  if (!token) return std::unexpected(std::move(token.error()));
  return api_request(
      env.service_origin, HttpMethod::Get,
      std::string(kVoiceCredentialsPath) + percent_encode(*channel_id, in_component_set),
      std::move(*token), std::nullopt, env.replies);
}

}  // namespace kovanta
