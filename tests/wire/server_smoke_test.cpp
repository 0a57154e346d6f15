/*
 * Checks that a GET for /hello on a fresh server comes back as one exact 200 response: a 5-byte
 * body, Content-Length before the server's plain-text Content-Type, and the Date masked.
 */
#include <gtest/gtest.h>

#include "support/wire.h"
#include "wire/server_test_handler.h"

namespace frontserver::testing {
namespace {

TEST(ServerSmoke, AnswersAHello) {
    TestServer server(serverTestHandler);
    EXPECT_EQ(maskDate(roundTrip(server.port(), "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n")),
              "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 5\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nhello");
}

}  // namespace
}  // namespace frontserver::testing
