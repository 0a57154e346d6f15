/*
 * Runs the router that buildRouter returns, plus two routes whose handlers throw, behind a real
 * loopback server, and checks both what the client receives and the report written to standard
 * error. Members are built in declaration order, so the stderr capture and the router exist before
 * the server whose handler forwards into routes_. The failing routes are added in the constructor
 * body, before any test sends a request. Each test triggers a failure, reads the answer with a
 * long timeout, and then sends /ping on the same connection to show that the connection still
 * serves.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/startup.h"
#include "router/fault.h"
#include "support/wire.h"

namespace frontserver::app {
namespace {

using frontserver::testing::CaptureDescriptor;
using frontserver::testing::Client;
using frontserver::testing::maskDate;
using frontserver::testing::TestServer;

// The executable's router with one more route, whose handler fails, behind a real server.
class FaultWireTest : public ::testing::Test {
protected:
    FaultWireTest() {
        // /fail sets a header and then throws, so the test can see that headers set before a
        // failure survive on the 500 while no body does.
        routes_.registerRoute("GET", "/fail", {[](router::RequestContext& c) {
                                  c.writer().headerMap().set("X-Partial", "yes");
                                  throw Fault("handler gave up");
                              }});
        // /fail-late sets a status and writes a body before throwing, so the failure comes after
        // the answer has already been given its status.
        routes_.registerRoute("GET", "/fail-late", {[](router::RequestContext& c) {
                                  c.writer().setStatus(202);
                                  c.writer().emitText("half");
                                  throw std::runtime_error("gave up after writing");
                              }});
    }

    // Holds descriptor 2 for the fixture's whole life, so the recovery report can be read after
    // the request is answered.
    CaptureDescriptor standardError_{2};
    router::Router routes_ = buildRouter();
    TestServer server_{
        [this](http::ResponseWriter& w, const http::Request& r) { routes_.serveRequest(w, r); }};
};

// A report symbolises the stack before the answer goes out; under ThreadSanitizer on a busy
// machine that alone takes seconds.
constexpr std::chrono::seconds kAfterReport{60};

constexpr std::string_view kProbe =
    "HTTP/1.1 200 OK\r\n"
    "Content-Type: application/json; charset=utf-8\r\n"
    "Date: <date>\r\n"
    "Content-Length: 17\r\n"
    "\r\n"
    "{\"message\":\"jyr\"}";

TEST_F(FaultWireTest, AFailingHandlerGetsAnEmpty500AndTheConnectionServesOn) {
    Client client(server_.port());
    client.send("GET /fail HTTP/1.1\r\nHost: t\r\n\r\n");
    // The long timeout covers the report, which is written before the 500 goes out.
    EXPECT_EQ(maskDate(client.readResponse(false, kAfterReport)),
              "HTTP/1.1 500 Internal Server Error\r\n"
              "X-Partial: yes\r\n"
              "Date: <date>\r\n"
              "Content-Length: 0\r\n"
              "\r\n");
    // A /ping on the same client shows that the failure closed nothing.
    client.send("GET /ping HTTP/1.1\r\nHost: t\r\n\r\n");
    EXPECT_EQ(maskDate(client.readResponse()), kProbe);

    const std::string report = standardError_.text();
    // rfind with position 0 matches only at the start, so this checks that the report opens with
    // two newlines and a red colour escape.
    EXPECT_EQ(report.rfind("\n\n\x1b[31m", 0), 0u) << report;
    EXPECT_NE(report.find(" [Recovery] "), std::string::npos);
    EXPECT_NE(report.find(" panic recovered:\nhandler gave up\n"), std::string::npos);
    // The stack in the report names this test file, where the throwing handler lives.
    EXPECT_NE(report.find("router_fault_test.cpp:"), std::string::npos) << report;
    // The last five bytes are the colour reset escape and a newline.
    EXPECT_EQ(report.substr(report.size() - 5), "\x1b[0m\n");
}

TEST_F(FaultWireTest, AFailureAfterWritingKeepsTheStatusAlreadyGiven) {
    Client client(server_.port());
    client.send("GET /fail-late HTTP/1.1\r\nHost: t\r\n\r\n");
    // The 202 and "half" written before the throw stand; a 500 would contradict the status line
    // already given.
    EXPECT_EQ(maskDate(client.readResponse(false, kAfterReport)),
              "HTTP/1.1 202 Accepted\r\n"
              "Date: <date>\r\n"
              "Content-Length: 4\r\n"
              "Content-Type: text/plain; charset=utf-8\r\n"
              "\r\n"
              "half");
    client.send("GET /ping HTTP/1.1\r\nHost: t\r\n\r\n");
    EXPECT_EQ(maskDate(client.readResponse()), kProbe);
    EXPECT_NE(standardError_.text().find("gave up after writing"), std::string::npos);
}

}  // namespace
}  // namespace frontserver::app
