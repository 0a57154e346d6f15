// How the server finishes the responses a handler writes, as the client receives them.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "support/wire.h"
#include "wire/server_test_handler.h"

namespace frontserver::testing {
namespace {

using namespace std::chrono_literals;

// The plain-text Content-Type as the server sends it. Expectations splice it in where the server
// places it: after Content-Length for a buffered body, before Transfer-Encoding for a chunked one.
constexpr std::string_view kTextPlain = "Content-Type: text/plain; charset=utf-8\r\n";

class ServerFinishing : public ::testing::Test {
protected:
    // Builds one request line with a Host header, sends it to the fixture's server and returns the
    // whole reply with its Date masked; HTTP/1.0 requests carry a Host here as well.
    std::string get(std::string_view target, std::string_view version = "HTTP/1.1",
                    std::string_view method = "GET") {
        return maskDate(roundTrip(server_.port(), std::string(method) + " " + std::string(target) +
                                                      " " + std::string(version) +
                                                      "\r\nHost: h\r\n\r\n"));
    }
    // A new server per test, running serverTestHandler, so the request path alone picks the
    // behaviour.
    TestServer server_{serverTestHandler};
};

TEST_F(ServerFinishing, DeclaresTheLengthOfABufferedBody) {
    // The handler's own Content-Type precedes the server's Date, and the 17 bytes of JSON give
    // Content-Length: 17.
    EXPECT_EQ(get("/json"),
              "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
              "Date: <date>\r\nContent-Length: 17\r\n\r\n{\"message\":\"jyr\"}");
    // A single 2048-byte write still stays in the buffer, so the length is declared rather than
    // chunked.
    EXPECT_EQ(get("/writes/2048"), "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 2048\r\n" +
                                       std::string(kTextPlain) + "\r\n" + patternBytes(2048));
}

TEST_F(ServerFinishing, ChunksABodyThatLeftTheBufferEarly) {
    // Writes of 1000 and 1500 bytes overflow the buffer: the first 2048 bytes leave early as one
    // chunk of 0x800, and the remaining 2500 - 2048 = 452 go in a chunk of 0x1c4, continuing the
    // pattern at offset 2048.
    EXPECT_EQ(get("/writes/1000,1500"),
              "HTTP/1.1 200 OK\r\nDate: <date>\r\n" + std::string(kTextPlain) +
                  "Transfer-Encoding: chunked\r\n\r\n800\r\n" + patternBytes(2048) + "\r\n1c4\r\n" +
                  patternBytes(452, 2048) + "\r\n0\r\n\r\n");
    // Each flush commits what was written so far, so "ab" and "cd" become separate two-byte
    // chunks.
    EXPECT_EQ(get("/flush-between"), "HTTP/1.1 200 OK\r\nDate: <date>\r\n" +
                                         std::string(kTextPlain) +
                                         "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\n2\r\ncd\r\n"
                                         "0\r\n\r\n");
    // A flush before any write sends the head with no Content-Type, because no body byte existed
    // yet.
    EXPECT_EQ(get("/flush-first"),
              "HTTP/1.1 200 OK\r\nDate: <date>\r\nTransfer-Encoding: "
              "chunked\r\n\r\n4\r\nlate\r\n0\r\n\r\n");
}

TEST_F(ServerFinishing, EndsAnHttp10BodyOfUnknownLengthWithTheClose) {
    // HTTP/1.0 has no chunked encoding, so the 3000-byte body goes unframed and its end is the
    // close that get reads up to.
    EXPECT_EQ(get("/writes/3000", "HTTP/1.0"), "HTTP/1.0 200 OK\r\nDate: <date>\r\n" +
                                                   std::string(kTextPlain) + "\r\n" +
                                                   patternBytes(3000));
}

TEST_F(ServerFinishing, SendsHeadersOnlyForHead) {
    // A buffered 5-byte body keeps its Content-Length without the body; a body that overflowed the
    // buffer gets neither a length nor chunked framing.
    EXPECT_EQ(get("/hello", "HTTP/1.1", "HEAD"),
              "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 5\r\n" + std::string(kTextPlain) +
                  "\r\n");
    EXPECT_EQ(get("/writes/3000", "HTTP/1.1", "HEAD"),
              "HTTP/1.1 200 OK\r\nDate: <date>\r\n" + std::string(kTextPlain) + "\r\n");
}

TEST_F(ServerFinishing, StripsTheBodyAndItsFramingFromStatusesWithoutBody) {
    // 304 and 204 lose the body together with its Content-Length and Content-Type; 500 keeps all
    // three.
    EXPECT_EQ(get("/status/304"), "HTTP/1.1 304 Not Modified\r\nDate: <date>\r\n\r\n");
    EXPECT_EQ(get("/status/204"), "HTTP/1.1 204 No Content\r\nDate: <date>\r\n\r\n");
    EXPECT_EQ(get("/status/500"),
              "HTTP/1.1 500 Internal Server Error\r\nDate: <date>\r\n"
              "Content-Length: 4\r\n" +
                  std::string(kTextPlain) + "\r\nbody");
}

TEST_F(ServerFinishing, SortsTheHandlersHeadersAndSendsOnlyThoseFixedWithTheStatus) {
    // The handler's headers come sorted by name, with repeated names kept in insertion order,
    // followed by the server's Date and Content-Length.
    EXPECT_EQ(
        get("/unsorted"),
        "HTTP/1.1 200 OK\r\nCache-Control: no-cache\r\nContent-Type: text/plain\r\n"
        "X-Alpha: 2\r\nX-Alpha: 3\r\nX-Zeta: 1\r\nDate: <date>\r\nContent-Length: 2\r\n\r\nok");
    // X-Late was set after the first write and is absent from the reply.
    EXPECT_EQ(get("/late-header"), "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 1\r\n" +
                                       std::string(kTextPlain) + "\r\na");
    // The handler's own Date replaces the server's, and maskDate leaves it alone because it is not
    // a well-formed date.
    EXPECT_EQ(get("/date"), "HTTP/1.1 200 OK\r\nDate: handler's own\r\nContent-Length: 1\r\n" +
                                std::string(kTextPlain) + "\r\nd");
    // With Content-Encoding set, the server adds no Content-Type.
    EXPECT_EQ(get("/encoded"),
              "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nDate: <date>\r\n"
              "Content-Length: 3\r\n\r\nxyz");
}

class ServerFileBody : public ServerFinishing {
protected:
    void SetUp() override {
        // 3 MiB of pattern after "<html>", 3145734 bytes in all, which the expected reply sends as
        // text/html.
        content_ = "<html>" + patternBytes(3 * 1024 * 1024);
        dir_.write("big.html", content_);
        path_ = (dir_.path() / "big.html").string();
    }
    TempDir dir_;
    std::string content_;
    std::string path_;
};

// The whole file exceeds the buffer, so the reply is chunked, with one chunk the size of the file.
TEST_F(ServerFileBody, SendsAFileRegionWithItsLength) {
    const std::string total = std::to_string(content_.size());
    EXPECT_EQ(
        get("/file/0/" + total + "?" + path_),
        "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Type: text/html; charset=utf-8\r\n"
        "Transfer-Encoding: chunked\r\n\r\n" +
            [&] {
                std::ostringstream hex;
                // 3145734 in hex is 300006, the chunk-size line.
                hex << std::hex << content_.size();
                return hex.str();
            }() +
            "\r\n" + content_ + "\r\n0\r\n\r\n");
    // Memory around a region, and a region that fits the buffer.
    EXPECT_EQ(get("/file/6/10/3/2?" + path_),
              "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 15\r\n" +
                  std::string(kTextPlain) + "\r\nabc" + content_.substr(6, 10) + "ab");
}

TEST_F(ServerFileBody, EndsTheConnectionWhenTheFileIsShorterThanPromised) {
    Client client(server_.port());
    // The request promises 5000000 bytes, more than the file holds.
    client.send("GET /file/0/5000000?" + path_ + " HTTP/1.1\r\nHost: h\r\n\r\n");
    const std::string received = client.readAll();
    EXPECT_LT(received.size(), 5000000u);
    // 4c4b40 is 5000000 in hex: the chunk is announced at the promised size before the short read
    // is found.
    EXPECT_NE(received.find("\r\n\r\n4c4b40\r\n<html>"), std::string::npos);
    // The connection ends without a terminating zero chunk, so the client cannot mistake the cut
    // body for a complete one.
    EXPECT_EQ(received.find("\r\n0\r\n\r\n"), std::string::npos) << "no end of body is faked";
}

}  // namespace
}  // namespace frontserver::testing
