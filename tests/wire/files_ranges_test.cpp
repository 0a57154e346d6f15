// Conditional requests (RFC 7232) and byte ranges (RFC 7233) of static files, over the wire.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wire/files_fixture.h"

namespace frontserver::testing {
namespace {

// Each byte is the digit of its own offset, so a range's bytes show its bounds directly: bytes=7-9
// must yield "789".
constexpr std::string_view kTen = "0123456789";
// The same date as the fixture's kMtimeText; file() stamps ten.js with kMtime, so every expected
// response can carry this exact line.
constexpr std::string_view kLastModified = "Last-Modified: Tue, 14 Nov 2023 22:13:20 GMT\r\n";
// One second before the file's modification time, so a condition given this date sees the file as
// modified after it.
constexpr std::string_view kOneSecondEarlier = "Tue, 14 Nov 2023 22:13:19 GMT";

// Every expectation is a whole raw response with Date masked to "<date>" by send, so header order
// and spelling are checked along with status and body.
class FilesRanges : public FilesWireTest {
protected:
    FilesRanges() { file("assets/dist/ten.js", kTen); }

    static std::string whole() {
        return "HTTP/1.1 200 OK\r\n"
               "Accept-Ranges: bytes\r\n"
               "Content-Length: 10\r\n"
               "Content-Type: text/javascript; charset=utf-8\r\n" +
               std::string(kLastModified) +
               "Date: <date>\r\n"
               "\r\n" +
               std::string(kTen);
    }
    // A HEAD answer is the same without the bytes.
    static std::string partial(std::string_view range, std::string_view bytes, bool head = false) {
        // Content-Length always counts the range's bytes, also for HEAD, where only the body is
        // left out.
        return "HTTP/1.1 206 Partial Content\r\n"
               "Accept-Ranges: bytes\r\n"
               "Content-Length: " +
               std::to_string(bytes.size()) +
               "\r\n"
               "Content-Range: bytes " +
               std::string(range) +
               "\r\n"
               "Content-Type: text/javascript; charset=utf-8\r\n" +
               std::string(kLastModified) +
               "Date: <date>\r\n"
               "\r\n" +
               (head ? std::string() : std::string(bytes));
    }
    static std::string notModified() {
        // A 304 carries no Content-Length or Content-Type, only Last-Modified and Date.
        return "HTTP/1.1 304 Not Modified\r\n" + std::string(kLastModified) +
               "Date: <date>\r\n"
               "\r\n";
    }
    static std::string preconditionFailed() {
        // A 412 has an empty body with an explicit Content-Length of 0 and no Content-Type.
        return "HTTP/1.1 412 Precondition Failed\r\n" + std::string(kLastModified) +
               "Date: <date>\r\n"
               "Content-Length: 0\r\n"
               "\r\n";
    }
    static std::string unsatisfiable(std::string_view message, std::string_view contentRange) {
        // contentRange is a complete header line or empty; the body is the message plus a newline,
        // so "invalid range" (13 characters) gives Content-Length 14.
        return "HTTP/1.1 416 Requested Range Not Satisfiable\r\n" + std::string(contentRange) +
               "Content-Type: text/plain; charset=utf-8\r\n" + std::string(kLastModified) +
               "X-Content-Type-Options: nosniff\r\n"
               "Date: <date>\r\n"
               "Content-Length: " +
               std::to_string(message.size() + 1) +
               "\r\n"
               "\r\n" +
               std::string(message) + "\n";
    }
    // Each header in headers must end with CRLF of its own; send adds only the blank line that
    // ends the head.
    std::string request(std::string_view method, std::string_view headers) {
        return send(method, "/ten.js", headers);
    }
};

TEST_F(FilesRanges, ConditionalHeaders) {
    const std::string lm = "If-Modified-Since: Tue, 14 Nov 2023 22:13:20 GMT\r\n";
    const std::string lmEarlier = "If-Modified-Since: " + std::string(kOneSecondEarlier) + "\r\n";
    const std::string ius = "If-Unmodified-Since: Tue, 14 Nov 2023 22:13:20 GMT\r\n";
    const std::string iusEarlier =
        "If-Unmodified-Since: " + std::string(kOneSecondEarlier) + "\r\n";
    // POST cases carry an empty framed body so the request ends at its head.
    const std::string post = "Content-Length: 0\r\n";
    struct Case {
        std::string why, method, headers, expected;
    };
    // The expected answers show the precedence: If-Modified-Since is ignored outside GET and HEAD,
    // a wildcard If-None-Match gives 304 for GET but 412 for POST, and since whole() carries no
    // ETag, a quoted tag never matches, so If-None-Match "a" serves the file despite a matching
    // date and If-Match "a" fails.
    const Case cases[] = {
        {"not modified since", "GET", lm, notModified()},
        {"not modified since, HEAD", "HEAD", lm, notModified()},
        {"modified since", "GET", lmEarlier, whole()},
        {"If-Modified-Since is for GET and HEAD", "POST", post + lm, whole()},
        {"If-None-Match wildcard, GET", "GET", "If-None-Match: *\r\n", notModified()},
        {"If-None-Match wildcard, POST", "POST", post + "If-None-Match: *\r\n",
         preconditionFailed()},
        {"If-None-Match with a tag wins over a date", "GET", "If-None-Match: \"a\"\r\n" + lm,
         whole()},
        {"If-Match with a tag", "GET", "If-Match: \"a\"\r\n", preconditionFailed()},
        {"If-Match wildcard skips If-Unmodified-Since", "GET", "If-Match: *\r\n" + iusEarlier,
         whole()},
        {"unmodified since", "GET", ius, whole()},
        {"modified after the date", "GET", iusEarlier, preconditionFailed()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(request(c.method, c.headers), c.expected);
    }
}

TEST_F(FilesRanges, SingleRanges) {
    struct Case {
        std::string range, contentRange, bytes;
    };
    // A suffix range counts from the end (-3 gives 7-9), a last byte past the end is clamped
    // (5-100 gives 5-9), an over-long suffix still answers 206 for 0-9, and spaces and an empty
    // trailing element are tolerated.
    for (const auto& c :
         {Case{"bytes=0-0", "0-0/10", "0"}, Case{"bytes=-3", "7-9/10", "789"},
          Case{"bytes=5-100", "5-9/10", "56789"}, Case{"bytes=-100", "0-9/10", "0123456789"},
          Case{"bytes= 2-4 ,", "2-4/10", "234"}}) {
        SCOPED_TRACE(c.range);
        EXPECT_EQ(request("GET", "Range: " + c.range + "\r\n"), partial(c.contentRange, c.bytes));
    }
    // HEAD gets the same 206 head as GET with no bytes after it.
    EXPECT_EQ(request("HEAD", "Range: bytes=1-2\r\n"), partial("1-2/10", "12", true));
}

TEST_F(FilesRanges, RangesThatGiveTheWholeFile) {
    // Two ranges that together exceed the file, a list with no range in it, and an If-Range that
    // is a tag or any date but the exact Last-Modified all fall back to the plain 200.
    for (const char* headers :
         {"Range: bytes=0-,0-\r\n", "Range: bytes=\r\n", "Range: bytes=,,\r\n",
          "Range: bytes=0-0\r\nIf-Range: \"tag\"\r\n",
          "Range: bytes=0-0\r\nIf-Range: Tue, 14 Nov 2023 22:13:19 GMT\r\n"}) {
        SCOPED_TRACE(headers);
        EXPECT_EQ(request("GET", headers), whole());
    }
    // Only the exact Last-Modified date in If-Range keeps the range.
    EXPECT_EQ(request("GET", "Range: bytes=0-0\r\nIf-Range: Tue, 14 Nov 2023 22:13:20 GMT\r\n"),
              partial("0-0/10", "0"));
    // If-Range is for GET and HEAD.
    EXPECT_EQ(request("POST", "Content-Length: 0\r\nRange: bytes=0-0\r\nIf-Range: \"tag\"\r\n"),
              partial("0-0/10", "0"));
}

TEST_F(FilesRanges, UnsatisfiableRanges) {
    // Malformed specs, including a capitalised unit, give 416 without a Content-Range header.
    for (const char* range : {"items=0-1", "bytes=1-0", "bytes=abc", "bytes=0-1,x", "Bytes=0-1"}) {
        SCOPED_TRACE(range);
        EXPECT_EQ(request("GET", "Range: " + std::string(range) + "\r\n"),
                  unsatisfiable("invalid range", ""));
    }
    for (const char* range : {"bytes=10-", "bytes=-0", "bytes=20-30,40-"}) {
        SCOPED_TRACE(range);
        EXPECT_EQ(
            request("GET", "Range: " + std::string(range) + "\r\n"),
            unsatisfiable("invalid range: failed to overlap", "Content-Range: bytes */10\r\n"));
    }
    // Even bytes=0- cannot overlap an empty file; 33 is the 32-character message plus its newline.
    file("assets/dist/empty.js", "");
    EXPECT_EQ(send("GET", "/empty.js", "Range: bytes=0-\r\n"),
              "HTTP/1.1 416 Requested Range Not Satisfiable\r\n"
              "Content-Range: bytes */0\r\n"
              "Content-Type: text/plain; charset=utf-8\r\n" +
                  std::string(kLastModified) +
                  "X-Content-Type-Options: nosniff\r\n"
                  "Date: <date>\r\n"
                  "Content-Length: 33\r\n"
                  "\r\n"
                  "invalid range: failed to overlap\n");
}

struct Part {
    std::string contentRange;
    std::string contentType;
    std::string bytes;
};

// Splits a multipart/byteranges body (RFC 2046) at its boundary; an empty list when the body
// is not framed exactly as the boundary says.
std::vector<Part> parseMultipart(std::string_view body, std::string_view boundary) {
    std::vector<Part> parts;
    // The first delimiter has no leading CRLF; later ones begin with CRLF, which belongs to the
    // delimiter and not to the preceding part's bytes.
    const std::string first = "--" + std::string(boundary) + "\r\n";
    const std::string between = "\r\n--" + std::string(boundary);
    if (!body.starts_with(first)) return {};
    body.remove_prefix(first.size());
    for (;;) {
        Part part;
        // A part's head ends at its first blank line; any line other than Content-Range or
        // Content-Type makes the whole body count as badly framed.
        const auto headEnd = body.find("\r\n\r\n");
        if (headEnd == std::string_view::npos) return {};
        std::string_view head = body.substr(0, headEnd);
        while (!head.empty()) {
            // The head slice excludes its final CRLF, so its last line has no line end and is
            // clamped to the slice's size.
            const auto lineEnd = std::min(head.find("\r\n"), head.size());
            const auto line = head.substr(0, lineEnd);
            if (line.starts_with("Content-Range: "))
                part.contentRange = line.substr(15);
            else if (line.starts_with("Content-Type: "))
                part.contentType = line.substr(14);
            else
                return {};
            head.remove_prefix(std::min(lineEnd + 2, head.size()));
        }
        body.remove_prefix(headEnd + 4);
        // A part's bytes run to the next CRLF and boundary; the letters-only content below never
        // contains that sequence.
        const auto end = body.find(between);
        if (end == std::string_view::npos) return {};
        part.bytes = body.substr(0, end);
        parts.push_back(part);
        body.remove_prefix(end + between.size());
        // The close delimiter ends with "--" and CRLF; anything else must be a CRLF that starts
        // the next part.
        if (body == "--\r\n") return parts;
        if (!body.starts_with("\r\n")) return {};
        body.remove_prefix(2);
    }
}

TEST_F(FilesRanges, SeveralRangesMakeAMultipartBody) {
    std::string content;
    // 3000 bytes cycling a to z, so a part taken from the wrong offset shows up as different
    // bytes.
    for (int i = 0; i < 3000; ++i) content += static_cast<char>('a' + i % 26);
    file("assets/dist/big.js", content);
    struct Want {
        std::uint64_t first, last;
    };
    struct Case {
        std::string range;
        std::vector<Want> parts;
    };
    // 2990- runs to the last byte 2999 and -5 means 2995-2999; parts are neither sorted nor
    // merged.
    for (const auto& c : {Case{"bytes=0-1,4-5", {{0, 1}, {4, 5}}},
                          Case{"bytes=2990-,-5,100-199", {{2990, 2999}, {2995, 2999}, {100, 199}}},
                          Case{"bytes=10-19,0-99", {{10, 19}, {0, 99}}},
                          // Repeated and overlapping ranges stay, in request order.
                          Case{"bytes=5-9,5-9,0-6", {{5, 9}, {5, 9}, {0, 6}}}}) {
        SCOPED_TRACE(c.range);
        const auto response = send("GET", "/big.js", "Range: " + c.range + "\r\n");
        ASSERT_EQ(statusOf(response), 206);
        const auto type = headerOf(response, "Content-Type").value_or("");
        const std::string prefix = "multipart/byteranges; boundary=";
        ASSERT_TRUE(type.starts_with(prefix)) << type;
        const std::string boundary = type.substr(prefix.size());
        // The boundary must be 60 lowercase hex digits.
        EXPECT_EQ(boundary.size(), 60u);
        EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef"), std::string::npos);
        const auto body = bodyOf(response);
        EXPECT_EQ(headerOf(response, "Content-Length"), std::to_string(body.size()));
        EXPECT_EQ(headerOf(response, "Accept-Ranges"), "bytes");

        const auto parts = parseMultipart(body, boundary);
        // A badly framed body parses to an empty list, so this assertion fails and prints the
        // body.
        ASSERT_EQ(parts.size(), c.parts.size()) << body;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const auto& want = c.parts[i];
            EXPECT_EQ(parts[i].contentRange, "bytes " + std::to_string(want.first) + "-" +
                                                 std::to_string(want.last) + "/3000");
            EXPECT_EQ(parts[i].contentType, "text/javascript; charset=utf-8");
            // Ranges are inclusive: 4-5 selects two bytes, want.last - want.first + 1.
            EXPECT_EQ(parts[i].bytes, content.substr(want.first, want.last - want.first + 1));
        }
    }
    // HEAD: the same head, a fresh boundary, no body.
    const auto head = send("HEAD", "/big.js", "Range: bytes=0-1,4-5\r\n");
    // The boundary differs per response, so HEAD is checked by status, type prefix and empty body
    // rather than against the GET response.
    EXPECT_EQ(statusOf(head), 206);
    EXPECT_TRUE(headerOf(head, "Content-Type").value_or("").starts_with("multipart/byteranges"));
    EXPECT_TRUE(bodyOf(head).empty());
}

}  // namespace
}  // namespace frontserver::testing
