/*
 * Tests how ServerWriter turns a handler's header edits and body writes into the bytes of an
 * HTTP/1.x response. Each test resets a writer with a request from makeRequest, then drives
 * headers(), writeHeader, write, writeFile or flush. It then finishes the writer through finish(),
 * which calls beginFinish and completeFinish in that order, joins the output pieces (reading file
 * pieces back with pread) and masks the Date value. The expected texts pin the framing rules: a
 * Content-Length when the whole body fits the 2048-byte buffer, chunks once it outgrows it on
 * HTTP/1.1, and a close where neither is possible. keepsConnection and closesAfterPause are
 * checked alongside the bytes.
 */
#include "server/detail/server_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "support/wire.h"

namespace frontserver::server::detail {
namespace {

using testing::maskDate;

// Sets wantsClose by the HTTP/1.x defaults. On HTTP/1.0 (minor 0) the connection closes unless the
// Connection list names keep-alive; on HTTP/1.1 it closes only when the list names close. For
// example, minor 0 with "keep-alive" gives closes false and keep-alive listed, so wantsClose is
// false.
http::Request makeRequest(std::string_view method = "GET", int minor = 1,
                          std::string_view connection = {}) {
    http::Request r;
    r.method = method;
    r.target = "/";
    r.path = "/";
    r.versionMinor = minor;
    // The field is added only when a value is given, so an empty connection leaves the request
    // with no Connection field at all.
    if (!connection.empty()) r.headers.add("Connection", connection);
    const bool closes = http::headerListsToken(connection, "close");
    r.wantsClose =
        minor == 0 ? closes || !http::headerListsToken(connection, "keep-alive") : closes;
    return r;
}

// Returns n letters cycling a to z, starting at offset mod 26. Passing the running total as offset
// lets split writes continue one sequence: pattern(1000) followed by pattern(1048, 1000) equals
// pattern(2048).
std::string pattern(std::size_t n, std::size_t offset = 0) {
    std::string out(n, '\0');
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>('a' + (offset + i) % 26);
    return out;
}

// Result of finish(): the response text plus the writer's two connection decisions, read after
// completeFinish.
struct Finished {
    std::string bytes;  // Date masked
    bool keeps = false;
    bool pauses = false;
};

// Finishes the response as the connection does and reads the output back, files included.
Finished finish(ServerWriter& w, BodyDiscard discard = BodyDiscard::NotNeeded,
                bool expectContinueUnread = false, bool bodyUnread = false) {
    (void)w.beginFinish(expectContinueUnread, bodyUnread);
    // completeFinish takes the discard outcome chosen by the caller. beginFinish's own answer is
    // checked only in AsksToDropAnUnreadBodyOnlyOnAConnectionThatStays.
    w.completeFinish(discard);
    std::string bytes;
    for (const auto& piece : w.output()) {
        // Memory pieces are copied as they stand; file pieces carry a shared descriptor, an offset
        // and a size instead of bytes.
        if (!piece.file) {
            bytes.append(piece.data, piece.size);
            continue;
        }
        std::string region(piece.size, '\0');
        const ssize_t n =
            ::pread(piece.file->get(), region.data(), piece.size, static_cast<off_t>(piece.offset));
        // A failed or short pread shrinks the region to what was read (nothing on -1). A bad read
        // therefore shows up as missing bytes in the comparison rather than as NUL filler.
        region.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        bytes += region;
    }
    return {maskDate(bytes), w.keepsConnection(), w.closesAfterPause()};
}

// Runs writes of the given sizes (pattern bytes, continuing) on a fresh writer.
Finished afterWrites(const http::Request& request, const std::vector<std::size_t>& sizes) {
    ServerWriter w;
    w.reset(request);
    std::size_t offset = 0;
    for (auto n : sizes) {
        // Each write must report its full size as count. The running offset keeps the letters
        // continuous, so the expected body is simply pattern(total).
        EXPECT_EQ(w.write(pattern(n, offset)).count, n);
        offset += n;
    }
    return finish(w);
}

// Builds one expected chunk: the size in hex exactly as the caller gives it, CRLF, the pattern
// bytes from offset, then CRLF.
std::string chunk(std::size_t size, std::size_t offset, std::string_view hex) {
    return std::string(hex) + "\r\n" + pattern(size, offset) + "\r\n";
}

TEST(ServerWriter, DeclaresTheLengthOfABodyThatFitsTheBuffer) {
    const auto request = makeRequest();
    struct Case {
        std::vector<std::size_t> writes;
        std::string length;
    };
    // An empty body still declares Content-Length 0, and zero-length writes add nothing, so {0, 3,
    // 0} declares 3.
    for (const auto& c : {Case{{}, "0"}, Case{{5}, "5"}, Case{{2048}, "2048"},
                          Case{{1000, 1048}, "2048"}, Case{{0, 3, 0}, "3"}}) {
        SCOPED_TRACE(c.length);
        std::size_t total = 0;
        for (auto n : c.writes) total += n;
        const Finished f = afterWrites(request, c.writes);
        // Content-Type is sniffed from the body bytes, so it appears only when at least one byte
        // was written.
        const std::string type =
            total > 0 ? "Content-Type: text/plain; charset=utf-8\r\n" : std::string();
        EXPECT_EQ(f.bytes, "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: " + c.length +
                               "\r\n" + type + "\r\n" + pattern(total));
        EXPECT_TRUE(f.keeps);
    }
}

TEST(ServerWriter, ChunksABodyThatOutgrowsTheBufferAsABufferedWriterWould) {
    const auto request = makeRequest();
    constexpr std::string_view kHead =
        "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Type: text/plain; charset=utf-8\r\n"
        "Transfer-Encoding: chunked\r\n\r\n";
    struct Case {
        std::vector<std::size_t> writes;
        std::string body;
    };
    // Trace for the last case, {3000, 10, 4000}. The 3000 bytes go into an empty buffer and leave
    // as their own chunk (bb8). The 10 bytes wait. The 4000-byte write tops the buffer up with
    // 2038 bytes, so 2048 leave (800) starting at offset 3000. The remaining 1962 bytes (7aa) fit
    // and wait until finish.
    const Case cases[] = {
        // A large write into an empty buffer is one chunk of its own size.
        {{2049}, chunk(2049, 0, "801")},
        // The buffer is topped up and leaves whole; the rest waits for the end.
        {{1000, 1500}, chunk(2048, 0, "800") + chunk(452, 2048, "1c4")},
        // Topped up, then the remainder is larger than the buffer: straight through.
        {{100, 5000}, chunk(2048, 0, "800") + chunk(3052, 2048, "bec")},
        // A full buffer leaves only when the next byte comes.
        {{2048, 1}, chunk(2048, 0, "800") + chunk(1, 2048, "1")},
        {{3000, 10, 4000},
         chunk(3000, 0, "bb8") + chunk(2048, 3000, "800") + chunk(1962, 5048, "7aa")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.writes.size());
        const Finished f = afterWrites(request, c.writes);
        // Every chunked body ends with the zero-size last chunk and no trailers.
        EXPECT_EQ(f.bytes, std::string(kHead) + c.body + "0\r\n\r\n");
        EXPECT_TRUE(f.keeps);
    }
}

TEST(ServerWriter, FlushSendsTheHeaderEarly) {
    const auto request = makeRequest();
    ServerWriter w;
    w.reset(request);
    w.write("ab");
    // flush fixes the header while the length is still unknown, so the response is chunked
    // although four bytes would have fitted the buffer. Each side of the flush becomes its own
    // chunk.
    w.flush();
    w.write("cd");
    EXPECT_EQ(finish(w).bytes,
              "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Type: text/plain; charset=utf-8\r\n"
              "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\n2\r\ncd\r\n0\r\n\r\n");

    // Nothing to sniff when the header left with no body bytes.
    w.reset(request);
    w.flush();
    w.write("late");
    EXPECT_EQ(finish(w).bytes,
              "HTTP/1.1 200 OK\r\nDate: <date>\r\nTransfer-Encoding: chunked\r\n\r\n"
              "4\r\nlate\r\n0\r\n\r\n");
}

TEST(ServerWriter, EndsAnUnknownLengthHttp10BodyWithTheClose) {
    // HTTP/1.0 has no chunked coding. So 3000 bytes (past the buffer) go out with no length, and
    // the body ends by closing even though the client asked for keep-alive. No Connection header
    // is written.
    const Finished f = afterWrites(makeRequest("GET", 0, "keep-alive"), {3000});
    EXPECT_EQ(f.bytes,
              "HTTP/1.0 200 OK\r\nDate: <date>\r\nContent-Type: text/plain; "
              "charset=utf-8\r\n\r\n" +
                  pattern(3000));
    EXPECT_FALSE(f.keeps);
}

TEST(ServerWriter, KeepsHttp10AliveOnlyWhenAskedAndTheLengthIsKnown) {
    struct Case {
        std::string_view connection;
        std::string_view header;
        bool keeps;
    };
    // The token match is case-insensitive ("Keep-Alive"), while the reply always writes keep-alive
    // in lower case. Without keep-alive, HTTP/1.0 closes by default, so no Connection header is
    // written, not even for close.
    for (const auto& c :
         {Case{"", "", false}, Case{"keep-alive", "Connection: keep-alive\r\n", true},
          Case{"Keep-Alive", "Connection: keep-alive\r\n", true}, Case{"close", "", false}}) {
        SCOPED_TRACE(c.connection);
        const Finished f = afterWrites(makeRequest("GET", 0, c.connection), {2});
        EXPECT_EQ(f.bytes,
                  "HTTP/1.0 200 OK\r\nDate: <date>\r\nContent-Length: 2\r\n"
                  "Content-Type: text/plain; charset=utf-8\r\n" +
                      std::string(c.header) + "\r\nab");
        EXPECT_EQ(f.keeps, c.keeps);
    }
}

TEST(ServerWriter, ClosesHttp11WhenTheClientAsks) {
    // "Close" matches case-insensitively. A close the client asked for is not a paused close, so
    // closesAfterPause stays false.
    const Finished f = afterWrites(makeRequest("GET", 1, "Close"), {2});
    EXPECT_EQ(f.bytes,
              "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 2\r\n"
              "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\nab");
    EXPECT_FALSE(f.keeps);
    EXPECT_FALSE(f.pauses);
}

TEST(ServerWriter, SendsNoBodyForHead) {
    const auto head = makeRequest("HEAD");
    struct Case {
        std::vector<std::size_t> writes;
        std::string headers;
    };
    // For HEAD the written bytes are counted but not sent. A body within the buffer still declares
    // its length and sniffed type.
    const Case cases[] = {
        {{}, ""},
        {{5}, "Content-Length: 5\r\nContent-Type: text/plain; charset=utf-8\r\n"},
        // Past the buffer: neither a length nor chunks.
        {{3000}, "Content-Type: text/plain; charset=utf-8\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.headers);
        const Finished f = afterWrites(head, c.writes);
        EXPECT_EQ(f.bytes, "HTTP/1.1 200 OK\r\nDate: <date>\r\n" + c.headers + "\r\n");
        EXPECT_TRUE(f.keeps);
    }
    // HTTP/1.0 keep-alive holds for HEAD whatever the length.
    const Finished f = afterWrites(makeRequest("HEAD", 0, "keep-alive"), {3000});
    EXPECT_EQ(f.bytes,
              "HTTP/1.0 200 OK\r\nDate: <date>\r\nContent-Type: text/plain; "
              "charset=utf-8\r\nConnection: keep-alive\r\n\r\n");
    // Unlike the GET case with 3000 bytes, no close is needed to end a body here, so keep-alive
    // survives the missing length.
    EXPECT_TRUE(f.keeps);
}

TEST(ServerWriter, StripsFramingFromStatusesWithoutBody) {
    const auto request = makeRequest();
    struct Case {
        int status;
        std::string expected;
    };
    // The handler's Content-Length and Transfer-Encoding are dropped for 204, 304 and 101, and 304
    // also drops Content-Type. Kept fields stay ahead of Date, which the writer appends.
    const Case cases[] = {
        {204,
         "HTTP/1.1 204 No Content\r\nContent-Type: text/html\r\nX-Kept: 1\r\n"
         "Date: <date>\r\n\r\n"},
        {304, "HTTP/1.1 304 Not Modified\r\nX-Kept: 1\r\nDate: <date>\r\n\r\n"},
        {101,
         "HTTP/1.1 101 Switching Protocols\r\nContent-Type: text/html\r\nX-Kept: 1\r\n"
         "Date: <date>\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        ServerWriter w;
        w.reset(request);
        w.headers().set("Content-Length", "10");
        w.headers().set("Transfer-Encoding", "chunked");
        w.headers().set("Content-Type", "text/html");
        w.headers().set("X-Kept", "1");
        // Once the status is one without a body, any non-empty write fails with count 0. The empty
        // write below is accepted.
        w.writeHeader(c.status);
        const auto result = w.write("body");
        EXPECT_EQ(result.count, 0u);
        EXPECT_TRUE(result.error);
        EXPECT_FALSE(w.write("").error) << "an empty write is no body";
        const Finished f = finish(w);
        EXPECT_EQ(f.bytes, c.expected);
        EXPECT_TRUE(f.keeps);
    }
}

TEST(ServerWriter, SortsTheHandlersHeadersBeforeItsOwn) {
    ServerWriter w;
    const auto request = makeRequest("GET", 1, "close");
    w.reset(request);
    w.headers().add("X-Zeta", "1");
    w.headers().add("Content-Type", "text/x-mine");
    w.headers().add("X-Alpha", "2");
    w.headers().add("Cache-Control", "no-cache");
    w.headers().add("X-Alpha", "3");
    w.headers().add("X-Split", "a\r\nInjected: yes");
    // Expected order: the handler's fields sorted by name, with repeats (X-Alpha) kept in
    // insertion order, then the writer's own Date, Content-Length and Connection. CR and LF inside
    // a value each become a space, so X-Split stays one line. The handler's Content-Type
    // suppresses sniffing.
    w.write("ok");
    EXPECT_EQ(finish(w).bytes,
              "HTTP/1.1 200 OK\r\nCache-Control: no-cache\r\nContent-Type: text/x-mine\r\n"
              "X-Alpha: 2\r\nX-Alpha: 3\r\nX-Split: a  Injected: yes\r\nX-Zeta: 1\r\n"
              "Date: <date>\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
}

TEST(ServerWriter, FixesTheHeadersWhenTheStatusIsHandedOver) {
    ServerWriter w;
    const auto request = makeRequest();
    w.reset(request);
    w.headers().set("X-Early", "1");
    w.writeHeader(404);
    // Fields set after writeHeader never reach the response, because the header set is fixed when
    // the status is handed over.
    w.headers().set("X-Late", "1");
    w.writeHeader(500);  // ignored
    w.write("gone");
    EXPECT_EQ(finish(w).bytes,
              "HTTP/1.1 404 Not Found\r\nX-Early: 1\r\nDate: <date>\r\n"
              "Content-Length: 4\r\nContent-Type: text/plain; "
              "charset=utf-8\r\n\r\ngone");
    // status() reports the first status, not the ignored 500.
    EXPECT_EQ(w.status(), 404);
}

// The handed-over fields stay the handler's to read; none of them, nor of an earlier request,
// show up where they should not.
TEST(ServerWriter, TheHandlerStillSeesItsHeadersAfterHandingThemOver) {
    ServerWriter w;
    const auto first = makeRequest();
    w.reset(first);
    w.headers().set("X-Early", "1");
    // An unparsable Content-Length stays readable through headers() but is not sent. The expected
    // text shows the writer declaring the measured 2 bytes instead.
    w.headers().set("Content-Length", "many");
    w.writeHeader(200);
    EXPECT_EQ(w.headers().get("X-Early"), "1");
    EXPECT_EQ(w.headers().get("Content-Length"), "many");
    // X-Late is set after the hand-over and so is missing from the output.
    w.headers().set("X-Late", "1");
    w.write("ok");
    EXPECT_EQ(finish(w).bytes,
              "HTTP/1.1 200 OK\r\nX-Early: 1\r\nDate: <date>\r\n"
              "Content-Length: 2\r\nContent-Type: text/plain; "
              "charset=utf-8\r\n\r\nok");

    const auto second = makeRequest();
    // reset clears the previous request's fields, so nothing from the first response carries over.
    w.reset(second);
    EXPECT_TRUE(w.headers().empty());
    w.writeHeader(204);
    // For 204 the list stays empty after the hand-over; the writer's Date is not added to what the
    // handler sees.
    EXPECT_TRUE(w.headers().empty());
    w.headers().set("X-Late", "2");
    EXPECT_EQ(finish(w).bytes, "HTTP/1.1 204 No Content\r\nDate: <date>\r\n\r\n");
}

TEST(ServerWriter, LeavesTheHandlersDateAndTypeAlone) {
    ServerWriter w;
    const auto request = makeRequest();
    w.reset(request);
    w.headers().set("Date", "mine");
    w.headers().set("Content-Encoding", "gzip");
    // The handler's Date replaces the writer's. With Content-Encoding set, no Content-Type is
    // sniffed for the body.
    w.write("<html>");
    EXPECT_EQ(finish(w).bytes,
              "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nDate: mine\r\n"
              "Content-Length: 6\r\n\r\n<html>");
}

TEST(ServerWriter, ClosesWhenTheBodyMissesItsDeclaredLength) {
    const auto request = makeRequest();
    struct Case {
        std::size_t declared, written;
        bool keeps;
    };
    // Cases: an exact length keeps the connection, and a short body (3 of 5) closes it. An
    // over-long write (6 into 5) is refused whole and also closes. A declared 3000 is sent with
    // its length even past the buffer, without chunking.
    for (const auto& c :
         {Case{5, 5, true}, Case{5, 3, false}, Case{3000, 3000, true}, Case{5, 6, false}}) {
        SCOPED_TRACE(std::to_string(c.declared) + "/" + std::to_string(c.written));
        ServerWriter w;
        w.reset(request);
        w.headers().set("Content-Length", std::to_string(c.declared));
        const auto result = w.write(pattern(c.written));
        EXPECT_EQ(!!result.error, c.written > c.declared) << "no byte beyond the length";
        const Finished f = finish(w);
        // A refused write leaves no body, and so nothing to sniff.
        const std::string body = c.written > c.declared ? "" : pattern(c.written);
        const std::string type = body.empty() ? "" : "Content-Type: text/plain; charset=utf-8\r\n";
        // A handler's Content-Length sorts before the writer's Date, whereas a measured length
        // comes after it.
        EXPECT_EQ(f.bytes, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(c.declared) +
                               "\r\nDate: <date>\r\n" + type + "\r\n" + body);
        EXPECT_EQ(f.keeps, c.keeps);
    }
    // HEAD promises a length it never sends.
    ServerWriter w;
    const auto head = makeRequest("HEAD");
    w.reset(head);
    w.headers().set("Content-Length", "100");
    EXPECT_TRUE(finish(w).keeps);
}

TEST(ServerWriter, EndsAnIdentityCodedBodyWithTheClose) {
    ServerWriter w;
    const auto request = makeRequest();
    w.reset(request);
    // An identity Transfer-Encoding is not forwarded. The expected text has no length even for
    // three bytes and no sniffed type, and the body ends with Connection: close.
    w.headers().set("Transfer-Encoding", "identity");
    w.write("abc");
    const Finished f = finish(w);
    EXPECT_EQ(f.bytes, "HTTP/1.1 200 OK\r\nDate: <date>\r\nConnection: close\r\n\r\nabc");
    EXPECT_FALSE(f.keeps);
}

TEST(ServerWriter, WritesTheCodeOfAnUnnamedStatus) {
    ServerWriter w;
    const auto request = makeRequest();
    w.reset(request);
    // A code with no known reason phrase gets "status code N" as its reason, and the empty body
    // gets Content-Length: 0.
    w.writeHeader(299);
    EXPECT_EQ(finish(w).bytes,
              "HTTP/1.1 299 status code 299\r\nDate: <date>\r\nContent-Length: 0\r\n\r\n");
    w.reset(request);
    // The two-digit code 42 is refused by throwing std::invalid_argument.
    EXPECT_THROW(w.writeHeader(42), std::invalid_argument);
}

TEST(ServerWriter, ClosesAfterAnUnreadBody) {
    const auto request = makeRequest("POST");
    struct Case {
        BodyDiscard discard;
        bool expectContinue;
        bool pauses;
    };
    // All three unread-body outcomes close the connection. Only TooLarge asks for a pause before
    // the close; a failed discard and an unanswered Expect: 100-continue close without one.
    for (const auto& c :
         {Case{BodyDiscard::TooLarge, false, true}, Case{BodyDiscard::Failed, false, false},
          Case{BodyDiscard::NotNeeded, true, false}}) {
        SCOPED_TRACE(static_cast<int>(c.discard));
        ServerWriter w;
        w.reset(request);
        w.write("ok");
        // The last argument marks the request body as unread.
        const Finished f = finish(w, c.discard, c.expectContinue, true);
        EXPECT_EQ(f.bytes,
                  "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 2\r\n"
                  "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\nok");
        EXPECT_FALSE(f.keeps);
        EXPECT_EQ(f.pauses, c.pauses);
    }
}

TEST(ServerWriter, AsksToDropAnUnreadBodyOnlyOnAConnectionThatStays) {
    http::Request post = makeRequest("POST");
    post.contentLength = 10;
    ServerWriter w;
    w.reset(post);
    // true only when the body is unread, no expectation is left unanswered and the request would
    // otherwise keep the connection.
    EXPECT_TRUE(w.beginFinish(false, true));
    w.reset(post);
    EXPECT_FALSE(w.beginFinish(false, false)) << "already read";
    w.reset(post);
    EXPECT_FALSE(w.beginFinish(true, true)) << "closing for the unanswered expectation";
    // wantsClose is set directly here, bypassing makeRequest's derivation.
    post.wantsClose = true;
    w.reset(post);
    EXPECT_FALSE(w.beginFinish(false, true)) << "closing anyway";
}

// Fixture writes a temporary file holding an 18-byte HTML prefix followed by 5000 pattern letters.
// It opens the file read-only and shares it the way writeFile takes it.
class FileBody : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.path() / "body.bin";
        dir_.write("body.bin", "<!DOCTYPE html><p>" + pattern(5000));
        file_ = std::make_shared<const http::FileDescriptor>(::open(path_.c_str(), O_RDONLY));
        // Stops the test if open failed, judged by the descriptor's boolean value.
        ASSERT_TRUE(*file_);
    }
    testing::TempDir dir_;
    std::filesystem::path path_;
    std::shared_ptr<const http::FileDescriptor> file_;
};

TEST_F(FileBody, SniffsAndMeasuresARegion) {
    ServerWriter w;
    const auto request = makeRequest();
    w.reset(request);
    // The region 0..18 is exactly the HTML prefix, so sniffing sees HTML and the declared length
    // is 18.
    EXPECT_EQ(w.writeFile(file_, 0, 18).count, 18u);
    EXPECT_EQ(finish(w).bytes,
              "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 18\r\n"
              "Content-Type: text/html; charset=utf-8\r\n\r\n<!DOCTYPE html><p>");
    // The output refers to the file instead of holding its bytes.
    ASSERT_EQ(w.output().size(), 2u);
    // The second piece points at the same descriptor object the fixture holds.
    EXPECT_EQ(w.output()[1].file, file_.get());
}

TEST_F(FileBody, ChunksThroughFileRegions) {
    ServerWriter w;
    const auto request = makeRequest();
    w.reset(request);
    w.headers().set("Content-Type", "application/octet-stream");
    w.write("12345");
    // Offset 18 skips the prefix, so the file bytes are pattern letters from the start. Trace: 5
    // buffered bytes plus 2043 from the file fill 2048 (800), and the remaining 957 (3bd) fit and
    // go out at finish. The handler's Content-Type replaces sniffing.
    w.writeFile(file_, 18, 3000);
    EXPECT_EQ(finish(w).bytes,
              "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nDate: <date>\r\n"
              "Transfer-Encoding: chunked\r\n\r\n800\r\n12345" +
                  pattern(2043) + "\r\n3bd\r\n" + pattern(957, 2043) + "\r\n0\r\n\r\n");
}

TEST_F(FileBody, KeepsFilesOpenUntilReleased) {
    ServerWriter w;
    const auto request = makeRequest();
    w.reset(request);
    w.writeFile(file_, 0, 10);
    // The writer holds one extra reference while the region is queued.
    EXPECT_EQ(file_.use_count(), 2);
    (void)finish(w);
    // Finishing keeps that reference; release drops it, leaving only the fixture's one.
    w.release();
    EXPECT_EQ(file_.use_count(), 1);
}

}  // namespace
}  // namespace frontserver::server::detail
