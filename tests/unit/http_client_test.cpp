// The one-shot HTTP client against loopback servers: which head it reports, what it refuses
// before sending, where a limited or stopped body ends, and that a credential never shows.

#include "core/http_client.h"

#include <chrono>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/loopback_servers.h"

namespace kovanta {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::RawTcpServer;

constexpr auto kTimeout = std::chrono::seconds(10);

// Builds a fresh client on every call and turns a creation failure into an exception, which gtest
// reports as a failed test.
HttpClient client() {
  auto made = HttpClient::create(kTimeout);
  if (!made) throw std::runtime_error(made.error());
  return std::move(*made);
}

// Sets only url, headers and max_body_bytes on the request; every other field keeps its default,
// and an empty limit leaves the body unbounded.
HttpRequest get(std::string url, std::vector<HttpHeader> headers = {},
                std::optional<std::size_t> max_body_bytes = std::nullopt) {
  HttpRequest request;
  request.url = std::move(url);
  request.headers = std::move(headers);
  request.max_body_bytes = max_body_bytes;
  return request;
}

// ---- the reported head ------------------------------------------------------------------------

struct HeadRow {
  const char* name;
  std::string reply;  // written raw after the request's head, then the connection closes
  long status;
  // Expected Content-Type after the client picks among repeated headers and trims spaces; none
  // when the final head carries none.
  std::optional<std::string> content_type;
  // Expected parsed Content-Length; none when the final head lacks it or its value is not a plain
  // number.
  std::optional<std::uint64_t> content_length;
  std::string body;
};

class HttpClientHead : public ::testing::TestWithParam<HeadRow> {};

// Each raw reply goes through the full client, and the compared fields must come from the last
// status line's head, not from any interim one.
TEST_P(HttpClientHead, ReportsTheFinalReplysHead) {
  const auto& row = GetParam();
  RawTcpServer server(row.reply, RawTcpServer::After::Close);
  auto reply = client().send(get(server.origin() + "/x"));
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  EXPECT_EQ(reply->status, row.status);
  EXPECT_EQ(reply->content_type, row.content_type);
  EXPECT_EQ(reply->content_length, row.content_length);
  EXPECT_EQ(reply->body, row.body);
}

// The first row keeps the first of two Content-Type values. The second drops the 100 Continue
// head's type and length, so both are none for the 201. The third trims a/b and reports no length
// for 2x while still reading the body to the close. The fourth reports the 302 without following
// Location.
INSTANTIATE_TEST_SUITE_P(
    Rows, HttpClientHead,
    ::testing::Values(
        HeadRow{"first_type_last_length",
                "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Type: text/html\r\n"
                "Content-Length: 2\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok",
                200, "text/plain", 2, "ok"},
        HeadRow{"interim_reply_headers_replaced",
                "HTTP/1.1 100 Continue\r\nContent-Type: text/interim\r\nContent-Length: 9\r\n\r\n"
                "HTTP/1.1 201 Created\r\nConnection: close\r\n\r\nmade",
                201, std::nullopt, std::nullopt, "made"},
        HeadRow{"unreadable_length_is_none",
                "HTTP/1.1 200 OK\r\nContent-Type:  a/b \r\nContent-Length: 2x\r\n"
                "Connection: close\r\n\r\nab",
                200, "a/b", std::nullopt, "ab"},
        HeadRow{"redirect_not_followed",
                "HTTP/1.1 302 Found\r\nLocation: https://127.0.0.1:1/elsewhere\r\n"
                "Content-Length: 0\r\nConnection: close\r\n\r\n",
                302, std::nullopt, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- refused before anything is sent ------------------------------------------------------

struct UnsafeRow {
  const char* name;
  HttpHeader header;
  // The exact error text expected; a name holding a line break is printed as ?, and no row's
  // message may contain the secret value.
  std::string message;
};

class HttpClientUnsafeHeader : public ::testing::TestWithParam<UnsafeRow> {};

// The server is running so that a refusal can be told from a connect failure: accepted() staying 0
// shows the header was checked before any connection was made.
TEST_P(HttpClientUnsafeHeader, IsRefusedBeforeConnectingAndNotNamed) {
  const auto& row = GetParam();
  RawTcpServer server("HTTP/1.1 204 No Content\r\n\r\n", RawTcpServer::After::Close);
  auto reply = client().send(get(server.origin() + "/x", {row.header}));
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().phase, HttpFailurePhase::BeforeHeaders);
  EXPECT_EQ(reply.error().message, row.message);
  EXPECT_THAT(reply.error().message, Not(HasSubstr("secret")));
  EXPECT_EQ(server.accepted(), 0);
}

// Rows cover CR LF inside a sensitive value, a bare LF inside a name, and a NUL inside a value.
// The length-11 std::string constructor keeps the NUL that a plain literal would end at.
INSTANTIATE_TEST_SUITE_P(
    Rows, HttpClientUnsafeHeader,
    ::testing::Values(
        UnsafeRow{"crlf_in_value",
                  {"Authorization", "Bearer secret\r\nX-Evil: 1", true},
                  "header Authorization holds a line break or NUL"},
        UnsafeRow{"lf_in_name", {"X-A\nX-secret", "1"}, "header ? holds a line break or NUL"},
        UnsafeRow{"nul_in_value",
                  {"X-Token", std::string("secret\0tail", 11), true},
                  "header X-Token holds a line break or NUL"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the body's end -----------------------------------------------------------------------

TEST(HttpClientBody, AnAnnouncedBodyPastTheLimitIsRefusedBeforeTheSinkSeesIt) {
  // Content-Length 100 against a limit of 99: the announced length alone is enough to refuse, so
  // the sink collecting pieces must never run.
  RawTcpServer server("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'x'),
                      RawTcpServer::After::Close);
  std::vector<std::string> pieces;
  auto reply = client().send(get(server.origin() + "/x", {}, 99),
                             [&](const HttpResponse&, std::string_view piece) {
                               pieces.emplace_back(piece);
                               return std::optional<std::string>();
                             });
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().phase, HttpFailurePhase::ReadingBody);
  EXPECT_TRUE(reply.error().body_too_large);
  EXPECT_EQ(reply.error().message, "reply body larger than the client accepts");
  EXPECT_TRUE(pieces.empty());
}

// Without a Content-Length the client cannot refuse on the head; the 5000-byte body must be cut
// once it grows past 4096 while it is read.
TEST(HttpClientBody, AGrowingBodyPastTheLimitEndsTheExchange) {
  RawTcpServer server("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(5000, 'x'),
                      RawTcpServer::After::Close);
  auto reply = client().send(get(server.origin() + "/x", {}, 4096));
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().phase, HttpFailurePhase::ReadingBody);
  EXPECT_TRUE(reply.error().body_too_large);
}

// The sink returns text on its first piece. That text becomes the error message, the error is not
// marked too large, and the head handed to the sink already carries status and content type.
TEST(HttpClientBody, ASinksTextStopsTheExchangeAndIsTheMessage) {
  RawTcpServer server("HTTP/1.1 200 OK\r\nContent-Type: a/b\r\nContent-Length: 4\r\n\r\nbody",
                      RawTcpServer::After::Close);
  std::optional<HttpResponse> head;
  auto reply =
      client().send(get(server.origin() + "/x"), [&](const HttpResponse& h, std::string_view) {
        head = h;
        return std::optional<std::string>("enough");
      });
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().phase, HttpFailurePhase::ReadingBody);
  EXPECT_EQ(reply.error().message, "enough");
  EXPECT_FALSE(reply.error().body_too_large);
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->content_type, "a/b");
}

// closed_origin gives an address with no listener, so the failure comes while connecting and the
// message carries the connect error text.
TEST(HttpClientBody, NothingListeningFailsBeforeTheHeaders) {
  auto reply = client().send(get(testing::closed_origin() + "/x"));
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().phase, HttpFailurePhase::BeforeHeaders);
  EXPECT_THAT(reply.error().message, HasSubstr("Couldn't connect"));
}

// ---- a credential never shows -------------------------------------------------------------

TEST(HttpClientHeader, ASensitiveValueIsPrintedRedacted) {
  // A header whose third field is true prints its name with <redacted> in place of the value,
  // while an unmarked header prints as name, colon, value.
  std::ostringstream out;
  out << HttpHeader{"Authorization", "Bearer secret", true} << "|"
      << HttpHeader{"Accept", "text/plain"};
  EXPECT_EQ(out.str(), "Authorization: <redacted>|Accept: text/plain");
}

}  // namespace
}  // namespace kovanta
