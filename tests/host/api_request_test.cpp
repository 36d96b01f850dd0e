// api_request against real loopback servers: every reply form, the request it sends, the path
// allow-list and the failures that come quickly. The two 15-second time-outs live in
// api_request_timeout_test.cpp.

#include "host/api_request.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>

#include "core/json_read.h"
#include "tests/support/loopback_servers.h"

namespace kovanta {
namespace {

using namespace std::string_literals;
using nlohmann::json;
using testing::CannedReply;
using testing::LoopbackHttpServer;
using testing::RawTcpServer;

constexpr const char* kUnexpected200 = "Kovanta API beklenmeyen bir yanıt verdi (HTTP 200).";

CommandResult get(const std::string& origin, const std::string& path,
                  const std::optional<std::string>& token = std::nullopt) {
  return api_request(origin, HttpMethod::Get, path, token, std::nullopt);
}

std::string describe(const CommandResult& result) {
  return result ? "value " + result->dump() : "error \"" + result.error() + "\"";
}

// ---- reply forms -------------------------------------------------------------------------

struct ReplyCase {
  std::string name;
  CannedReply reply;
  CommandResult expected;
};

class ApiReply : public ::testing::TestWithParam<ReplyCase> {
 protected:
  static void SetUpTestSuite() { server_ = new LoopbackHttpServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static LoopbackHttpServer* server_;
};
LoopbackHttpServer* ApiReply::server_ = nullptr;

TEST_P(ApiReply, TurnsTheReplyIntoItsValueOrText) {
  const auto& row = GetParam();
  const std::string path = "/api/desktop/reply/" + row.name;
  server_->reply(path, row.reply);
  const CommandResult result = get(server_->origin(), path, "tok");
  EXPECT_EQ(describe(result), describe(row.expected));
}

// The answer of the text form with a passed text read back as the page reads it.
CommandResult read_back(CommandResult result) {
  if (!result) return result;
  const auto* text = passed_text(*result);
  if (text == nullptr) return result;
  auto read =
      read_json(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
  if (!read) return std::unexpected(std::string("a passed text that does not read"));
  return std::move(*read);
}

// Every reply form answers in the text form what it answers as a tree.
TEST_P(ApiReply, TheTextFormAnswersTheSame) {
  const auto& row = GetParam();
  const std::string path = "/api/desktop/reply/" + row.name;
  server_->reply(path, row.reply);
  const CommandResult result =
      api_request(server_->origin(), HttpMethod::Get, path, "tok", std::nullopt, ReplyForm::text);
  EXPECT_EQ(describe(read_back(result)), describe(row.expected));
}

CannedReply json_reply(int status, std::string body) {
  return {status, "application/json", std::move(body), {}};
}

// `depth` arrays, one inside the other.
std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

CommandResult fails(std::string text) {
  return std::unexpected(std::move(text));
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ApiReply,
    ::testing::Values(
        ReplyCase{"object_200", json_reply(200, R"({"a":1,"b":[true,null]})"),
                  json{{"a", 1}, {"b", {true, nullptr}}}},
        ReplyCase{"created_201", json_reply(201, R"({"id":"x"})"), json{{"id", "x"}}},
        ReplyCase{"null_200", json_reply(200, "null"), json(nullptr)},
        ReplyCase{"array_200", json_reply(200, "[1,\"two\"]"), json{1, "two"}},
        ReplyCase{"whitespace_around", json_reply(200, " \r\n\t{\"a\":1} \n"), json{{"a", 1}}},
        ReplyCase{"error_member_on_success", json_reply(200, R"({"error":"x"})"),
                  json{{"error", "x"}}},
        ReplyCase{"empty_204",
                  {204, std::nullopt, "", {}},
                  fails("Kovanta API beklenmeyen bir yanıt verdi (HTTP 204).")},
        ReplyCase{
            "html_200", {200, "text/html", "<!doctype html><p>hi</p>", {}}, fails(kUnexpected200)},
        ReplyCase{"html_502",
                  {502, "text/html", "<html>Bad Gateway</html>", {}},
                  fails("Kovanta API beklenmeyen bir yanıt verdi (HTTP 502).")},
        ReplyCase{"trailing_text", json_reply(200, R"({"a":1} x)"), fails(kUnexpected200)},
        ReplyCase{"two_values", json_reply(200, "1 2"), fails(kUnexpected200)},
        // A NUL byte ends the text for the JSON library's lexer, not for this helper.
        ReplyCase{"nul_after_the_value", json_reply(200, "{\"user\":{\"id\":\"u1\"}}\0"s),
                  fails(kUnexpected200)},
        ReplyCase{"nul_then_bytes", json_reply(200, "{\"token\":\"t\"}\0junk"s),
                  fails(kUnexpected200)},
        ReplyCase{"nul_after_an_error_401", json_reply(401, "{\"error\":\"Oturum geçersiz\"}\0"s),
                  fails("Kovanta API beklenmeyen bir yanıt verdi (HTTP 401).")},
        ReplyCase{"session_invalid_401", json_reply(401, R"({"error":"Oturum geçersiz"})"),
                  fails("Oturum geçersiz")},
        ReplyCase{"error_object_400", json_reply(400, R"({"error":{"m":"x"}})"),
                  fails("İşlem başarısız.")},
        ReplyCase{"error_number_400", json_reply(400, R"({"error":5})"), fails("İşlem başarısız.")},
        ReplyCase{"error_missing_400", json_reply(400, R"({"message":"x"})"),
                  fails("İşlem başarısız.")},
        ReplyCase{"array_400", json_reply(400, R"(["error"])"), fails("İşlem başarısız.")},
        ReplyCase{"string_400", json_reply(400, R"("error")"), fails("İşlem başarısız.")},
        ReplyCase{"empty_error_400", json_reply(400, R"({"error":""})"), fails("")},
        ReplyCase{"error_300", json_reply(300, R"({"error":"moved"})"), fails("moved")},
        ReplyCase{"error_500_json", json_reply(500, R"({"error":"iç hata"})"), fails("iç hata")},
        ReplyCase{"utf8_bom", json_reply(200, "\xEF\xBB\xBF{\"a\":\"ş\"}"), json{{"a", "ş"}}},
        ReplyCase{
            "utf16le_bom_over_label",
            {200, "application/json; charset=utf-8", std::string("\xFF\xFE[\0001\0]\0", 8), {}},
            json{1}},
        ReplyCase{"utf16be_label",
                  {200, "application/json; charset=UTF-16BE", std::string("\0[\0001\0]", 6), {}},
                  json{1}},
        // 0x80 is the euro sign only in windows-1254, 0xFD the dotless i in both.
        ReplyCase{"iso_8859_9_is_windows_1254",
                  {200, "application/json; charset=iso-8859-9", "\"\x80\xFD\"", {}},
                  json("€ı")},
        ReplyCase{"quoted_charset",
                  {200, "application/json;charset=\"latin1\"", "\"\xE9\"", {}},
                  json("é")},
        ReplyCase{"unknown_charset_is_utf8",
                  {200, "application/json; charset=x-nothing", "\"ş\"", {}},
                  json("ş")},
        ReplyCase{"malformed_utf8_replaced", json_reply(200, "\"a\xFF\""), json("a\uFFFD")},
        ReplyCase{"missing_content_type", {200, std::nullopt, "{\"a\":2}", {}}, json{{"a", 2}}},
        // 300 KB of nesting: too deep to be written out again for the page.
        ReplyCase{"nested_150000_deep", json_reply(200, nested(150000)), fails(kUnexpected200)},
        ReplyCase{"nested_150000_deep_502", json_reply(502, nested(150000)),
                  fails("Kovanta API beklenmeyen bir yanıt verdi (HTTP 502).")},
        ReplyCase{"nested_128_deep", json_reply(200, nested(128)), json::parse(nested(128))}),
    [](const auto& info) { return info.param.name; });

// ---- the text form ---------------------------------------------------------------------------

// A reply of 1000 messages, as a poll of a text channel brings it.
std::string thousand_messages() {
  std::string text = R"({"messages":[)";
  for (int i = 0; i < 1000; ++i) {
    if (i > 0) text += ',';
    text += R"({"id":"m)" + std::to_string(i) + R"(","author":{"id":"u1","name":"Ayşe"},)" +
            R"("content":"ileti \")" + std::to_string(i) + R"(\" \u00e7","edited":null,)" +
            R"("createdAt":1700000000123,"score":-)" + std::to_string(i) + ".5}";
  }
  return text + R"(],"hasMore":false})";
}

struct TextFormCase {
  std::string name;
  CannedReply reply;
  bool passed;  // whether the reply comes as its own text
};

class ApiReplyText : public ::testing::TestWithParam<TextFormCase> {};

TEST_P(ApiReplyText, ComesAsTextOnlyWhereThePageReadsItTheSame) {
  const auto& row = GetParam();
  LoopbackHttpServer server;
  server.reply("/api/desktop/r", row.reply);
  const CommandResult tree = get(server.origin(), "/api/desktop/r", "t");
  const CommandResult text = api_request(server.origin(), HttpMethod::Get, "/api/desktop/r", "t",
                                         std::nullopt, ReplyForm::text);
  EXPECT_EQ(text && passed_text(*text) != nullptr, row.passed);
  EXPECT_EQ(describe(read_back(text)), describe(tree));
  if (text && passed_text(*text) == nullptr) {
    EXPECT_EQ(describe(text), describe(tree));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ApiReplyText,
    ::testing::Values(
        TextFormCase{"object", json_reply(200, R"({"b":[1,{"c":"ç"}],"a":null})"), true},
        TextFormCase{"nested_objects", json_reply(200, R"({"a":{"b":{"c":{"d":[{"e":[]}]}}}})"),
                     true},
        TextFormCase{"thousand_messages", json_reply(200, thousand_messages()), true},
        TextFormCase{"at_the_depth_limit", json_reply(200, nested(kMaxJsonDepth)), true},
        TextFormCase{"past_the_depth_limit", json_reply(200, nested(kMaxJsonDepth + 1)), false},
        TextFormCase{"malformed_utf8_decoded", json_reply(200, "{\"a\":\"x\xFF\xC3\"}"), true},
        TextFormCase{
            "latin1_decoded", {200, "application/json; charset=latin1", "\"\xE9\"", {}}, true},
        TextFormCase{"escapes", json_reply(200, R"(["\u0000\ud83d\ude00\/\t"])"), true},
        TextFormCase{"lone_surrogate", json_reply(200, R"(["\ud800"])"), false},
        TextFormCase{"large_integers",
                     json_reply(200,
                                "[18446744073709551615,-9223372036854775808,"
                                "18446744073709551616,1e308,-1e-400]"),
                     true},
        TextFormCase{"minus_zero_integer", json_reply(200, "[-0]"), false},
        TextFormCase{"minus_zero_float", json_reply(200, "[-0.0]"), true},
        TextFormCase{"past_the_double_range", json_reply(200, "[1e400]"), false},
        TextFormCase{"utf8_bom_left_by_a_label",
                     {200,
                      "application/json; charset=utf-16le",
                      std::string("\xFF\xFE\xFF\xFE"
                                  "1\0",
                                  6),
                      {}},
                     false},
        TextFormCase{"duplicate_keys", json_reply(200, R"({"a":1,"a":2})"), true},
        TextFormCase{"not_json", {200, "text/html", "<p>hi</p>", {}}, false},
        TextFormCase{"trailing_text", json_reply(200, "[] x"), false},
        TextFormCase{"error_status", json_reply(401, R"({"error":"Oturum geçersiz"})"), false},
        TextFormCase{"success_without_error", json_reply(201, R"({"error":"x"})"), true}),
    [](const auto& info) { return info.param.name; });

// ---- the request it sends ----------------------------------------------------------------

class ApiRequestShape : public ::testing::Test {
 protected:
  void SetUp() override { server_.reply("/api/desktop/echo", json_reply(200, "{}")); }
  testing::ReceivedRequest only_request() {
    const auto all = server_.received();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? testing::ReceivedRequest{} : all.front();
  }
  LoopbackHttpServer server_;
};

TEST_F(ApiRequestShape, WithoutTokenSendsNoAuthorization) {
  ASSERT_TRUE(get(server_.origin(), "/api/desktop/echo").has_value());
  const auto request = only_request();
  EXPECT_EQ(request.headers.count("Authorization"), 0u);
  EXPECT_EQ(request.headers.find("accept")->second, "application/json");
  EXPECT_EQ(request.headers.count("Accept"), 1u);  // exactly one, ours
}

TEST_F(ApiRequestShape, WithTokenSendsExactlyOneBearer) {
  ASSERT_TRUE(get(server_.origin(), "/api/desktop/echo", "s3cr3t").has_value());
  const auto request = only_request();
  ASSERT_EQ(request.headers.count("Authorization"), 1u);
  EXPECT_EQ(request.headers.find("Authorization")->second, "Bearer s3cr3t");
}

TEST_F(ApiRequestShape, BodyIsCompactJsonWithContentType) {
  const json body = {{"email", "a@b.c"}, {"list", {1, 2}}, {"ad", "Şule"}};
  ASSERT_TRUE(
      api_request(server_.origin(), HttpMethod::Post, "/api/desktop/echo", std::nullopt, body)
          .has_value());
  const auto request = only_request();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.body, R"({"ad":"Şule","email":"a@b.c","list":[1,2]})");
  ASSERT_EQ(request.headers.count("Content-Type"), 1u);
  EXPECT_EQ(request.headers.find("Content-Type")->second, "application/json");
}

TEST_F(ApiRequestShape, WithoutBodySendsNoBodyAndNoContentType) {
  ASSERT_TRUE(
      api_request(server_.origin(), HttpMethod::Post, "/api/desktop/echo", "t", std::nullopt)
          .has_value());
  const auto request = only_request();
  EXPECT_EQ(request.method, "POST");
  EXPECT_TRUE(request.body.empty());
  EXPECT_EQ(request.headers.count("Content-Type"), 0u);
}

// The HTTP server used elsewhere ignores GET bodies; read the raw request instead.
TEST(ApiRequestRaw, GetWithBodySendsTheBody) {
  RawTcpServer server(
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}",
      RawTcpServer::After::Close);
  ASSERT_TRUE(api_request(server.origin(), HttpMethod::Get, "/api/desktop/echo", "t", json(false))
                  .has_value());
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string request = server.requests().front();
  EXPECT_TRUE(request.starts_with("GET /api/desktop/echo HTTP/1.1\r\n")) << request;
  EXPECT_TRUE(request.ends_with("\r\n\r\nfalse")) << request;
}

TEST(ApiRequestRaw, GetWithoutBodyHasNoLengthOrType) {
  RawTcpServer server(
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}",
      RawTcpServer::After::Close);
  ASSERT_TRUE(get(server.origin(), "/api/desktop/echo").has_value());
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string request = server.requests().front();
  EXPECT_EQ(request.find("Content-Length"), std::string::npos) << request;
  EXPECT_EQ(request.find("Content-Type"), std::string::npos) << request;
  EXPECT_TRUE(request.ends_with("\r\n\r\n")) << request;
}

struct MethodCase {
  HttpMethod method;
  std::string text;
};

class ApiRequestMethod : public ::testing::TestWithParam<MethodCase> {};

TEST_P(ApiRequestMethod, IsPassedOnUnchanged) {
  LoopbackHttpServer server;
  server.reply("/api/desktop/m", json_reply(200, "1"));
  ASSERT_TRUE(api_request(server.origin(), GetParam().method, "/api/desktop/m", "t", json::object())
                  .has_value());
  ASSERT_EQ(server.received().size(), 1u);
  EXPECT_EQ(server.received().front().method, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Methods, ApiRequestMethod,
                         ::testing::Values(MethodCase{HttpMethod::Get, "GET"},
                                           MethodCase{HttpMethod::Post, "POST"},
                                           MethodCase{HttpMethod::Patch, "PATCH"},
                                           MethodCase{HttpMethod::Delete, "DELETE"}),
                         [](const auto& info) { return info.param.text; });

// ---- the path allow-list -----------------------------------------------------------------

struct PathCase {
  std::string name;
  std::string path;
  std::optional<std::string> sent_target;  // none: refused, nothing sent
};

class ApiPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(ApiPath, IsResolvedThenChecked) {
  const auto& row = GetParam();
  LoopbackHttpServer server;
  const CommandResult result = get(server.origin(), row.path, "t");
  const auto received = server.received();
  if (!row.sent_target) {
    EXPECT_EQ(describe(result), describe(fails("İzin verilmeyen API yolu")));
    EXPECT_TRUE(received.empty());
    return;
  }
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received.front().target, *row.sent_target);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ApiPath,
    ::testing::Values(
        PathCase{"desktop", "/api/desktop/bootstrap", "/api/desktop/bootstrap"},
        PathCase{"prefix_only", "/api/desktop/", "/api/desktop/"},
        PathCase{"twelve_bytes", "/api/desktop", std::nullopt},
        PathCase{"livekit", "/api/livekit?room=a%20b%26c", "/api/livekit?room=a%20b%26c"},
        PathCase{"livekit_empty_room", "/api/livekit?room=", "/api/livekit?room="},
        PathCase{"livekit_without_query", "/api/livekit", std::nullopt},
        PathCase{"livekit_slash", "/api/livekit/x", std::nullopt},
        PathCase{"upper_case_api", "/API/desktop/x", std::nullopt},
        PathCase{"upper_case_desktop", "/api/Desktop/x", std::nullopt},
        PathCase{"desktopx", "/api/desktopx/y", std::nullopt},
        PathCase{"dot_segment_removed", "/api/desktop/./servers", "/api/desktop/servers"},
        PathCase{"encoded_dot_removed", "/api/desktop/%2e/servers", "/api/desktop/servers"},
        PathCase{"climbs_out", "/api/desktop/../../etc/passwd", std::nullopt},
        PathCase{"climbs_out_encoded", "/api/desktop/%2e%2e/x", std::nullopt},
        PathCase{"climbs_out_mixed", "/api/desktop/.%2E/x", std::nullopt},
        PathCase{"climbs_out_backslash", "/api/desktop\\..\\x", std::nullopt},
        PathCase{"climbs_into_livekit", "/api/desktop/../livekit?room=1", "/api/livekit?room=1"},
        PathCase{"climbs_back_in", "/api/desktop/../desktop/x", "/api/desktop/x"},
        PathCase{"backslashes", "\\api\\desktop\\x", "/api/desktop/x"},
        PathCase{"tab_and_newline_dropped", "/api/desk\ttop/\nx\r", "/api/desktop/x"},
        PathCase{"trailing_spaces_dropped", "/api/desktop/x  ", "/api/desktop/x"},
        PathCase{"fragment_dropped", "/api/desktop/x?a=1#frag", "/api/desktop/x?a=1"},
        PathCase{"percent_encoded", "/api/desktop/a b\"ç?q=ç 'x'",
                 "/api/desktop/a%20b%22%C3%A7?q=%C3%A7%20%27x%27"},
        PathCase{"other_host", "@127.0.0.2/api/desktop/x", std::nullopt},
        PathCase{"other_port", ":1/api/desktop/x", std::nullopt},
        PathCase{"empty", "", std::nullopt}),
    [](const auto& info) { return info.param.name; });

// ---- failures that come at once ----------------------------------------------------------

TEST(ApiRequestFailure, RefusedConnectionIsUnreachable) {
  EXPECT_EQ(describe(get(testing::closed_origin(), "/api/desktop/x")),
            describe(fails("Kovanta sunucusuna ulaşılamıyor.")));
}

TEST(ApiRequestFailure, ConnectionClosedBeforeAnyReplyIsUnreachable) {
  RawTcpServer server("", RawTcpServer::After::Close);
  EXPECT_EQ(describe(get(server.origin(), "/api/desktop/x")),
            describe(fails("Kovanta sunucusuna ulaşılamıyor.")));
  EXPECT_EQ(server.accepted(), 1);
}

TEST(ApiRequestFailure, ConnectionLostInTheBodyIsUnreadable) {
  RawTcpServer server(
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"a\":",
      RawTcpServer::After::Close);
  EXPECT_EQ(describe(get(server.origin(), "/api/desktop/x")),
            describe(fails("Sunucu yanıtı okunamadı.")));
}

TEST(ApiRequestFailure, MalformedStatusLineIsUnreachable) {
  RawTcpServer server("SMTP ready\r\n\r\n", RawTcpServer::After::Close);
  EXPECT_EQ(describe(get(server.origin(), "/api/desktop/x")),
            describe(fails("Kovanta sunucusuna ulaşılamıyor.")));
}

TEST(ApiRequestFailure, InvalidOriginIsASendingFailure) {
  EXPECT_EQ(describe(get("not a url", "/api/desktop/x")),
            describe(fails("Kovanta sunucusuna ulaşılamıyor.")));
}

// ---- the size of a reply -----------------------------------------------------------------

enum class Framing { Length, UntilClose, Chunked };

struct SizeCase {
  std::string name;
  Framing framing;
  std::size_t body_bytes;
  bool read;  // the call succeeds with the value; otherwise it fails as unreadable
};

void PrintTo(const SizeCase& row, std::ostream* out) {
  *out << row.name;
}

class ApiReplySize : public ::testing::TestWithParam<SizeCase> {};

// A JSON string of exactly `bytes` bytes, quotes included.
std::string json_string_of(std::size_t bytes) {
  return '"' + std::string(bytes - 2, 'a') + '"';
}

std::string framed(Framing framing, const std::string& body) {
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
  switch (framing) {
    case Framing::Length:
      return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    case Framing::UntilClose:
      return head + "Connection: close\r\n\r\n" + body;
    case Framing::Chunked: {
      char size[32];
      std::snprintf(size, sizeof size, "%zx", body.size());
      return head + "Transfer-Encoding: chunked\r\n\r\n" + size + "\r\n" + body + "\r\n0\r\n\r\n";
    }
  }
  return head;
}

TEST_P(ApiReplySize, IsReadUpToTheLimitAndNoFurther) {
  const auto& row = GetParam();
  RawTcpServer server(framed(row.framing, json_string_of(row.body_bytes)),
                      RawTcpServer::After::Close);
  const CommandResult result = get(server.origin(), "/api/desktop/bootstrap", "t");
  if (row.read) {
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_TRUE(result->is_string());
    EXPECT_EQ(result->get_ref<const std::string&>().size(), row.body_bytes - 2);
  } else {
    ASSERT_FALSE(result.has_value()) << "read a value of " << result->dump().size() << " bytes";
    EXPECT_EQ(result.error(), "Sunucu yanıtı okunamadı.");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ApiReplySize,
    ::testing::Values(SizeCase{"length_at_limit", Framing::Length, kMaxReplyBytes, true},
                      SizeCase{"length_past_limit", Framing::Length, kMaxReplyBytes + 1, false},
                      SizeCase{"until_close_at_limit", Framing::UntilClose, kMaxReplyBytes, true},
                      SizeCase{"until_close_past_limit", Framing::UntilClose, kMaxReplyBytes + 1,
                               false},
                      SizeCase{"chunked_past_limit", Framing::Chunked, kMaxReplyBytes + 1, false}),
    [](const auto& info) { return info.param.name; });

// A reply that announces more than the limit is refused on its head: the connection closes
// before the server could hand over the body (far more than the socket buffers hold).
TEST(ApiReplySizeAnnounced, IsRefusedBeforeItsBodyIsTaken) {
  const std::string reply = framed(Framing::Length, json_string_of(kMaxReplyBytes + 1));
  RawTcpServer server(reply, RawTcpServer::After::Close);
  EXPECT_EQ(describe(get(server.origin(), "/api/desktop/x")),
            describe(fails("Sunucu yanıtı okunamadı.")));
  const auto written = server.wait_for_written(1);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_LT(written.front(), reply.size());
}

// ---- header values ------------------------------------------------------------------------

struct TokenCase {
  std::string name;
  std::string token;
};

void PrintTo(const TokenCase& row, std::ostream* out) {
  *out << row.name;
}

class ApiRequestUnsafeToken : public ::testing::TestWithParam<TokenCase> {};

TEST_P(ApiRequestUnsafeToken, IsNeverSent) {
  LoopbackHttpServer server;
  server.reply("/api/desktop/echo", json_reply(200, "{}"));
  EXPECT_EQ(describe(get(server.origin(), "/api/desktop/echo", GetParam().token)),
            describe(fails("Kovanta sunucusuna ulaşılamıyor.")));
  EXPECT_TRUE(server.received().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Tokens, ApiRequestUnsafeToken,
    ::testing::Values(TokenCase{"crlf_header", "tok\r\nx-evil: 1"},
                      TokenCase{"lf_only", "tok\nx-evil: 1"}, TokenCase{"cr_only", "tok\rx"},
                      TokenCase{"nul_cuts_short", std::string("tok\0rest", 8)}),
    [](const auto& info) { return info.param.name; });

TEST(ApiRequestRedirect, IsNotFollowed) {
  LoopbackHttpServer elsewhere;
  elsewhere.reply("/api/desktop/target", json_reply(200, R"({"followed":true})"));
  LoopbackHttpServer server;
  server.reply(
      "/api/desktop/moved",
      {302, "text/plain", "moved", {{"Location", elsewhere.origin() + "/api/desktop/target"}}});
  EXPECT_EQ(describe(get(server.origin(), "/api/desktop/moved", "s3cr3t")),
            describe(fails("Kovanta API beklenmeyen bir yanıt verdi (HTTP 302).")));
  EXPECT_TRUE(elsewhere.received().empty());
}

TEST(ApiRequestRedirect, JsonRedirectReplyIsAFailedStatus) {
  LoopbackHttpServer server;
  server.reply("/api/desktop/moved", {307,
                                      "application/json",
                                      R"({"error":"taşındı"})",
                                      {{"Location", server.origin() + "/api/desktop/x"}}});
  EXPECT_EQ(describe(get(server.origin(), "/api/desktop/moved")), describe(fails("taşındı")));
  EXPECT_EQ(server.received().size(), 1u);
}

}  // namespace
}  // namespace kovanta
