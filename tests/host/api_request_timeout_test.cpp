// The two 15-second cases of api_request, run side by side so the suite takes one time-out.

#include <future>

#include <gtest/gtest.h>

#include "host/api_request.h"
#include "tests/support/loopback_servers.h"

namespace kovanta {
namespace {

using testing::RawTcpServer;

// Turns a result into one string to compare: a value shows as "value " plus its JSON dump, so an
// unexpected success fails the equality with readable text instead of being mistaken for an error.
std::string error_of(const CommandResult& result) {
  return result ? "value " + result->dump() : result.error();
}

TEST(ApiRequestTimeout, SilentServerIsUnreachableAndStalledBodyIsUnreadable) {
  RawTcpServer silent("", RawTcpServer::After::Hold);
  RawTcpServer stalled(
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"a\":",
      RawTcpServer::After::Hold);
  // Each call runs api_request on its own thread through std::async with launch::async, so both
  // waits run at the same time; the origin is captured by copy because the parameter ends when
  // call returns.
  auto call = [](std::string origin) {
    return std::async(std::launch::async, [origin] {
      return api_request(origin, HttpMethod::Get, "/api/desktop/x", "t", std::nullopt);
    });
  };
  auto silent_result = call(silent.origin());
  auto stalled_result = call(stalled.origin());
  EXPECT_EQ(error_of(silent_result.get()), "Kovanta sunucusuna ulaşılamıyor.");
  EXPECT_EQ(error_of(stalled_result.get()), "Sunucu yanıtı okunamadı.");
  // Each server accepted exactly one connection during the test.
  EXPECT_EQ(silent.accepted(), 1);
  EXPECT_EQ(stalled.accepted(), 1);
}

}  // namespace
}  // namespace kovanta
