/*
 * Tests RequestParser and errorAnswer. The parser is started on a Request and then fed bytes until
 * it reports Done or Failed; errorAnswer turns a HeadError into the bytes of an answer. Every case
 * is parsed whole, split in two at each byte, and one byte per feed, and all three must agree, so
 * the parser has to carry partial lines across feeds. The tests also pin the head's byte and field
 * limits, the skipping of line ends after a POST, what the end of input means, and reuse of one
 * parser for the next head.
 */
#include "server/detail/request_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace frontserver::server::detail {
namespace {

using Status = RequestParser::Status;

// What one parse left: the status and error read from the parser after all feeding, the bytes it
// consumed summed over the pieces, and the request it filled.
struct Outcome {
    Status status = Status::NeedMore;
    HeadError error = HeadError::None;
    std::size_t consumed = 0;
    http::Request request;
};

// Feeds input in the given pieces, as reads from a connection would deliver it, and signals the
// end of input afterwards when the head is still open and endOfInput is asked for.
Outcome parsePieces(const std::vector<std::string_view>& pieces, bool afterPost, bool endOfInput) {
    Outcome out;
    RequestParser parser;
    // start binds the parser to out.request; afterPost lets leading line ends be skipped, as
    // SkipsUpToFourLineEndBytesOnlyAfterAPost shows.
    parser.start(out.request, afterPost);
    for (auto piece : pieces) {
        const auto progress = parser.feed(piece);
        out.consumed += progress.consumed;
        // Once the head ends or fails, the rest of the input is left unfed, since bytes behind the
        // head belong to what comes next.
        if (progress.status != Status::NeedMore) break;
        // While the head is open the parser keeps any partial line itself, so a piece is never
        // handed back in part.
        EXPECT_EQ(progress.consumed, piece.size()) << "an open head takes the whole piece";
    }
    // Called whatever the status is; the tests that ask for it feed only heads that are still
    // open.
    if (endOfInput) parser.endOfInput();
    out.status = parser.status();
    out.error = parser.error();
    return out;
}

// The outcome of input fed whole, checked to be the same when the input is split at every byte
// and when it arrives one byte at a time.
Outcome parseEverySplit(std::string_view input, bool afterPost = false, bool endOfInput = false) {
    const Outcome whole = parsePieces({input}, afterPost, endOfInput);
    // The cut runs up to input.size() inclusive, so both an empty first piece and an empty second
    // piece are fed; for "GET" the cuts 0 to 3 give "" and "GET" through "GET" and "".
    for (std::size_t cut = 0; cut <= input.size(); ++cut) {
        SCOPED_TRACE("split at " + std::to_string(cut));
        const Outcome split =
            parsePieces({input.substr(0, cut), input.substr(cut)}, afterPost, endOfInput);
        // Only status, error, consumed, method, target and the field count are compared here; the
        // callers check the remaining fields on the whole parse.
        EXPECT_EQ(split.status, whole.status);
        EXPECT_EQ(split.error, whole.error);
        EXPECT_EQ(split.consumed, whole.consumed);
        EXPECT_EQ(split.request.method, whole.request.method);
        EXPECT_EQ(split.request.target, whole.request.target);
        EXPECT_EQ(split.request.headers.size(), whole.request.headers.size());
    }
    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < input.size(); ++i) bytes.push_back(input.substr(i, 1));
    const Outcome byByte = parsePieces(bytes, afterPost, endOfInput);
    EXPECT_EQ(byByte.status, whole.status);
    EXPECT_EQ(byByte.error, whole.error);
    EXPECT_EQ(byByte.consumed, whole.consumed);
    return whole;
}

TEST(RequestParser, ReadsTheFieldsOfAcceptedHeads) {
    struct Case {
        std::string_view input;
        std::string_view method, target, path, query, host;
        int major, minor;
        std::int64_t contentLength;
        bool chunked, wantsClose;
    };
    // The rows trace these rules. HTTP/1.0 closes unless Connection asks for keep-alive, and a
    // close token anywhere in the list, in any case, closes. Chunked sets contentLength to -1, and
    // with a Content-Length beside it also closes. Equal duplicate lengths count as one. Under
    // HTTP/1.0 an unknown Transfer-Encoding is ignored but closes. The bare PRI line is Done as
    // version 2.0. CONNECT takes its host from the authority and leaves path empty. An absolute
    // target's host wins over the Host header.
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nHost: example.com\r\n\r\n", "GET", "/", "/", "", "example.com", 1, 1, 0,
         false, false},
        {"GET /a%20b?x=1;y=2 HTTP/1.1\nHost: h:8080\n\n", "GET", "/a%20b?x=1;y=2", "/a b",
         "x=1;y=2", "h:8080", 1, 1, 0, false, false},
        {"GET / HTTP/1.0\r\n\r\n", "GET", "/", "/", "", "", 1, 0, 0, false, true},
        {"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", "GET", "/", "/", "", "", 1, 0, 0,
         false, false},
        {"GET / HTTP/1.1\r\nHost: h\r\nConnection: keep-alive, CLOSE\r\n\r\n", "GET", "/", "/", "",
         "h", 1, 1, 0, false, true},
        {"POST /f HTTP/1.1\r\nHost: h\r\nTransfer-Encoding:  Chunked \r\n\r\n", "POST", "/f", "/f",
         "", "h", 1, 1, -1, true, false},
        // Both framings: the chunks decide, and the connection ends after the answer.
        {"POST /f HTTP/1.1\r\nHost: h\r\nTransfer-Encoding:  Chunked \r\nContent-Length: 5\r\n\r\n",
         "POST", "/f", "/f", "", "h", 1, 1, -1, true, true},
        {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n", "POST",
         "/", "/", "", "h", 1, 1, 5, false, false},
        {"POST / HTTP/1.0\r\nTransfer-Encoding: gzip\r\nContent-Length: 3\r\n\r\n", "POST", "/",
         "/", "", "", 1, 0, 3, false, true},
        {"PRI * HTTP/2.0\r\n\r\n", "PRI", "*", "*", "", "", 2, 0, -1, false, true},
        {"CONNECT example.com:443 HTTP/1.1\r\n\r\n", "CONNECT", "example.com:443", "", "",
         "example.com:443", 1, 1, 0, false, false},
        {"GET http://a.example/p?q HTTP/1.1\r\nHost: other\r\n\r\n", "GET", "http://a.example/p?q",
         "/p", "q", "a.example", 1, 1, 0, false, false},
        {"OPTIONS * HTTP/1.2\r\nHost: h\r\n\r\n", "OPTIONS", "*", "*", "", "h", 1, 2, 0, false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const Outcome out = parseEverySplit(c.input);
        ASSERT_EQ(out.status, Status::Done);
        EXPECT_EQ(out.consumed, c.input.size());
        const http::Request& r = out.request;
        EXPECT_EQ(r.method, c.method);
        EXPECT_EQ(r.target, c.target);
        // path is percent-decoded ("/a%20b" gives "/a b"), while rawQuery keeps the text after '?'
        // as it was sent.
        EXPECT_EQ(r.path, c.path);
        EXPECT_EQ(r.rawQuery, c.query);
        EXPECT_EQ(r.host, c.host);
        EXPECT_EQ(r.versionMajor, c.major);
        EXPECT_EQ(r.versionMinor, c.minor);
        EXPECT_EQ(r.contentLength, c.contentLength);
        EXPECT_EQ(r.chunked, c.chunked);
        EXPECT_EQ(r.wantsClose, c.wantsClose);
    }
}

// Each dash-separated word of a name is capitalized and the rest lowercased ("x-custom-NAME"
// becomes "X-Custom-Name"). Spaces and tabs around a value go. Transfer-Encoding and
// Content-Length go into the framing, not the fields, so five field lines leave three; an empty
// value still stays as a field.
TEST(RequestParser, CanonicalizesNamesTrimsValuesAndDropsFramingHeaders) {
    const Outcome out = parseEverySplit(
        "POST / HTTP/1.1\r\nhost: h\r\nx-custom-NAME: \t spaced value \t\r\n"
        "transfer-encoding: chunked\r\ncontent-length: 9\r\nX-Empty:\r\n\r\n");
    ASSERT_EQ(out.status, Status::Done);
    const auto& fields = out.request.headers.fields();
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[0].name, "Host");
    EXPECT_EQ(fields[1].name, "X-Custom-Name");
    EXPECT_EQ(fields[1].value, "spaced value");
    EXPECT_EQ(fields[2].name, "X-Empty");
    EXPECT_EQ(fields[2].value, "");
}

TEST(RequestParser, StopsRightBehindTheHead) {
    const std::string_view input = "GET / HTTP/1.1\r\nHost: h\r\n\r\nGET /next HTTP/1.1\r\n";
    const Outcome out = parseEverySplit(input);
    ASSERT_EQ(out.status, Status::Done);
    // consumed stops at the blank line, so the pipelined second request stays in the input for the
    // next start and feed.
    EXPECT_EQ(input.substr(out.consumed), "GET /next HTTP/1.1\r\n");
}

TEST(RequestParser, RejectsMalformedHeads) {
    struct Case {
        std::string_view input;
        HeadError error;
    };
    // Among the failures are any byte before the request line when no POST came first, a doubled
    // or trailing space, lowercase http, a two-digit major, a CR without LF, a bare relative
    // target, a bad percent escape, a folded or indented field line, and a second Host.
    // Content-Length also fails when it is empty, blank, signed, a list, too large, or repeated
    // with different values. Any Transfer-Encoding other than one chunked is unsupported.
    const Case cases[] = {
        {"\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n", HeadError::BadRequest},
        {"GET  / HTTP/1.1\r\nHost: h\r\n\r\n", HeadError::BadRequest},
        {"GET / HTTP/1.1 \r\nHost: h\r\n\r\n", HeadError::BadRequest},
        {"GET /\r\nHost: h\r\n\r\n", HeadError::BadRequest},
        {"G(T / HTTP/1.1\r\nHost: h\r\n\r\n", HeadError::BadRequest},
        {" GET / HTTP/1.1\r\nHost: h\r\n\r\n", HeadError::BadRequest},
        {"GET / HTTP/1.x\r\nHost: h\r\n\r\n", HeadError::BadRequest},
        {"GET / HTTP/10.0\r\nHost: h\r\n\r\n", HeadError::BadRequest},
        {"GET / http/1.1\r\nHost: h\r\n\r\n", HeadError::BadRequest},
        {"GET / HTTP/1.1\r\r\nHost: h\r\n\r\n", HeadError::BadRequest},
        {"GET relative HTTP/1.1\r\nHost: h\r\n\r\n", HeadError::BadRequest},
        {"GET /%zz HTTP/1.1\r\nHost: h\r\n\r\n", HeadError::BadRequest},
        {"GET / HTTP/1.1\r\nHost: h\r\nNo colon here\r\n\r\n", HeadError::BadRequest},
        {"GET / HTTP/1.1\r\nHost: h\r\nX-Folded: a\r\n b\r\n\r\n", HeadError::BadRequest},
        {"GET / HTTP/1.1\r\n Host: h\r\n\r\n", HeadError::BadRequest},
        {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", HeadError::BadRequest},
        {"GET / HTTP/1.1\r\nHost: h\r\nContent-Length: abc\r\n\r\n", HeadError::BadRequest},
        {"GET / HTTP/1.1\r\nHost: h\r\nContent-Length:\r\n\r\n", HeadError::BadRequest},
        {"GET / HTTP/1.1\r\nHost: h\r\nContent-Length: \t \r\n\r\n", HeadError::BadRequest},
        {"GET / HTTP/1.0\r\nContent-Length:\r\nContent-Length:\r\n\r\n", HeadError::BadRequest},
        {"GET / HTTP/1.1\r\nHost: h\r\nContent-Length: -1\r\n\r\n", HeadError::BadRequest},
        {"GET / HTTP/1.1\r\nHost: h\r\nContent-Length: +1\r\n\r\n", HeadError::BadRequest},
        {"GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 5, 5\r\n\r\n", HeadError::BadRequest},
        {"GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 99999999999999999999\r\n\r\n",
         HeadError::BadRequest},
        {"GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n",
         HeadError::BadRequest},
        {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n",
         HeadError::UnsupportedTransferEncoding},
        {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
         HeadError::UnsupportedTransferEncoding},
        {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n"
         "Transfer-Encoding: chunked\r\n\r\n",
         HeadError::UnsupportedTransferEncoding},
        // The framing is checked before the protocol version and the Host header.
        {"POST / HTTP/2.0\r\nTransfer-Encoding: gzip\r\n\r\n",
         HeadError::UnsupportedTransferEncoding},
        {"GET / HTTP/2.0\r\nHost: h\r\n\r\n", HeadError::VersionNotSupported},
        {"GET / HTTP/0.9\r\nHost: h\r\n\r\n", HeadError::VersionNotSupported},
        {"PRI / HTTP/2.0\r\n\r\n", HeadError::VersionNotSupported},
        // Only the bare request line opens HTTP/2.
        {"PRI * HTTP/2.0\r\nX: y\r\n\r\n", HeadError::VersionNotSupported},
        {"PRI * HTTP/2.0\r\nHost: h\r\n\r\n", HeadError::VersionNotSupported},
        {"PRI * HTTP/2.0\r\nTransfer-Encoding: chunked\r\n\r\n", HeadError::VersionNotSupported},
        {"PRI * HTTP/2.0\r\nContent-Length: 0\r\n\r\n", HeadError::VersionNotSupported},
        {"GET / HTTP/1.1\r\n\r\n", HeadError::MissingHost},
        {"GET / HTTP/1.1\r\nHost: a b\r\n\r\n", HeadError::MalformedHost},
        {"GET / HTTP/1.1\r\nHost: a/b\r\n\r\n", HeadError::MalformedHost},
        {"GET / HTTP/1.1\r\nHost: h\r\nBad Name: x\r\n\r\n", HeadError::InvalidHeaderName},
        {"GET / HTTP/1.1\r\nHost: h\r\nName : x\r\n\r\n", HeadError::InvalidHeaderName},
        {"GET / HTTP/1.1\r\nHost: h\r\n: x\r\n\r\n", HeadError::InvalidHeaderName},
        {"GET / HTTP/1.1\r\nHost: h\r\nX: a\x01z\r\n\r\n", HeadError::InvalidHeaderValue},
        {"GET / HTTP/1.1\r\nHost: h\r\nX: a\x7fz\r\n\r\n", HeadError::InvalidHeaderValue},
        {"GET / HTTP/1.1\r\nHost: h\r\nX: a\rz\r\n\r\n", HeadError::InvalidHeaderValue},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const Outcome out = parseEverySplit(c.input);
        EXPECT_EQ(out.status, Status::Failed);
        EXPECT_EQ(out.error, c.error);
    }
}

// A tab and bytes of 0x80 and above pass through a value unchanged, while other control bytes, DEL
// and a bare CR fail as InvalidHeaderValue.
TEST(RequestParser, AcceptsTabsAndHighBytesInValues) {
    const Outcome out = parseEverySplit("GET / HTTP/1.1\r\nHost: h\r\nX: a\tb \xc3\xa9\r\n\r\n");
    ASSERT_EQ(out.status, Status::Done);
    EXPECT_EQ(out.request.headers.get("X"), "a\tb \xc3\xa9");
}

TEST(RequestParser, SkipsUpToFourLineEndBytesOnlyAfterAPost) {
    struct Case {
        std::string_view input;
        bool afterPost;
        Status status;
    };
    // Only with afterPost are up to four leading line-end bytes dropped: "\r\n\r\n" is four and
    // "\n\n" is two, but a fifth, as in "\r\n\r\n\n", fails the head, and without a POST even one
    // CR LF does.
    const Case cases[] = {
        {"\r\n\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n", true, Status::Done},
        {"\n\nGET / HTTP/1.1\r\nHost: h\r\n\r\n", true, Status::Done},
        {"\r\n\r\n\nGET / HTTP/1.1\r\nHost: h\r\n\r\n", true, Status::Failed},
        {"\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n", false, Status::Failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const Outcome out = parseEverySplit(c.input, c.afterPost);
        EXPECT_EQ(out.status, c.status);
        if (c.status == Status::Done) {
            EXPECT_EQ(out.request.method, "GET");
        }
    }
}

TEST(RequestParser, EndOfInputAnswersOnlyARequestThatBegan) {
    struct Case {
        std::string_view input;
        bool afterPost;
        HeadError error;
    };
    // At end of input, nothing at all, or only skipped line ends after a POST, is NoRequest; a
    // head cut off anywhere after its first byte is BadRequest.
    const Case cases[] = {
        {"", false, HeadError::NoRequest},
        {"\r\n", true, HeadError::NoRequest},
        {"G", false, HeadError::BadRequest},
        {"GET / HTTP/1.1", false, HeadError::BadRequest},
        {"GET / HTTP/1.1\r\nHost: h\r\n", false, HeadError::BadRequest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const Outcome out = parseEverySplit(c.input, c.afterPost, true);
        EXPECT_EQ(out.status, Status::Failed);
        EXPECT_EQ(out.error, c.error);
    }
}

// A head of exactly limit bytes, ending in the empty line.
std::string headOfSize(std::size_t size) {
    const std::string start = "GET / HTTP/1.1\r\nHost: h\r\nX-Filler: ";
    const std::string end = "\r\n\r\n";
    // The filler is size minus 39 bytes (35 for start, 4 for end), so size must be at least 39;
    // size 100 gives 61 'f's.
    return start + std::string(size - start.size() - end.size(), 'f') + end;
}

TEST(RequestParser, LimitsTheHeadToOneMebibyteAndFourKibibytes) {
    // Cuts at 0, 1, 4096 and one byte short of the limit show that the count runs across pieces;
    // each time a head of exactly kHeadLimitBytes is Done and one byte longer is TooLarge.
    for (std::size_t cut :
         {std::size_t{0}, std::size_t{1}, std::size_t{4096}, kHeadLimitBytes - 1}) {
        SCOPED_TRACE(cut);
        const std::string fits = headOfSize(kHeadLimitBytes);
        const std::string_view all = fits;
        Outcome out = parsePieces({all.substr(0, cut), all.substr(cut)}, false, false);
        EXPECT_EQ(out.status, Status::Done);

        const std::string over = headOfSize(kHeadLimitBytes + 1);
        out =
            parsePieces({std::string_view(over).substr(0, cut), std::string_view(over).substr(cut)},
                        false, false);
        EXPECT_EQ(out.status, Status::Failed);
        EXPECT_EQ(out.error, HeadError::TooLarge);
    }
}

TEST(RequestParser, LimitsTheNumberOfHeaderFields) {
    // Host and the fillers make up the fields; the head stays far below the byte limit.
    auto headWithFields = [](std::size_t fields) {
        std::string head = "GET / HTTP/1.1\r\nHost: h\r\n";
        // Host plus fields minus one "A:b" lines makes exactly fields fields.
        for (std::size_t i = 1; i < fields; ++i) head += "A:b\r\n";
        return head + "\r\n";
    };
    for (std::size_t cut : {std::size_t{0}, std::size_t{1000}, std::size_t{49990}}) {
        SCOPED_TRACE(cut);
        const std::string most = headWithFields(kMaxHeaderFields);
        Outcome out =
            parsePieces({std::string_view(most).substr(0, cut), std::string_view(most).substr(cut)},
                        false, false);
        EXPECT_EQ(out.status, Status::Done);
        // Host counts toward kMaxHeaderFields, since the Done head holds exactly that many fields.
        EXPECT_EQ(out.request.headers.size(), kMaxHeaderFields);

        const std::string over = headWithFields(kMaxHeaderFields + 1);
        out =
            parsePieces({std::string_view(over).substr(0, cut), std::string_view(over).substr(cut)},
                        false, false);
        // One field past the limit fails as TooLarge, the same error as too many bytes.
        EXPECT_EQ(out.status, Status::Failed);
        EXPECT_EQ(out.error, HeadError::TooLarge);
    }
}

TEST(RequestParser, RefusesAnEndlessLineAsSoonAsItPassesTheLimit) {
    // No line end ever comes, so the parser must fail once the open line passes the limit rather
    // than wait for more.
    const std::string line = "GET / HTTP/1.1\r\nX: " + std::string(kHeadLimitBytes, 'x');
    const Outcome out = parsePieces({line}, false, false);
    EXPECT_EQ(out.status, Status::Failed);
    EXPECT_EQ(out.error, HeadError::TooLarge);
}

TEST(RequestParser, ReportsAMalformedLineBeforeTheLimit) {
    // The bad line ends well inside the limit, so BadRequest is reported for it before the long
    // last line reaches TooLarge.
    const std::string input =
        "GET / HTTP/1.1\r\nno colon\r\nX: " + std::string(kHeadLimitBytes, 'x');
    const Outcome out = parsePieces({input}, false, false);
    EXPECT_EQ(out.error, HeadError::BadRequest);
}

TEST(RequestParser, IsReusableForTheNextHead) {
    RequestParser parser;
    http::Request request;
    parser.start(request, false);
    ASSERT_EQ(parser.feed("POST /a?q HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\n").status,
              Status::Done);
    // Restarting on the same request clears what the POST set, as the checks below show, and
    // afterPost lets the leading CR LF go.
    parser.start(request, true);
    ASSERT_EQ(parser.feed("\r\nGET /b HTTP/1.0\r\n\r\n").status, Status::Done);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/b");
    EXPECT_EQ(request.rawQuery, "");
    // An empty host passes because this head is HTTP/1.0; under HTTP/1.1 the same head would be
    // MissingHost.
    EXPECT_EQ(request.host, "");
    EXPECT_EQ(request.contentLength, 0);
    EXPECT_TRUE(request.headers.empty());
}

TEST(ErrorAnswer, IsTheStatusLineTwoHeadersAndAShortBody) {
    constexpr std::string_view kBlock =
        "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";
    struct Case {
        HeadError error;
        std::string expected;
    };
    // Most bodies repeat the status text that follows "HTTP/1.1 ", including the detail for 505
    // and for the missing Host. The 501 body is its own phrase. NoRequest gives an empty string.
    const Case cases[] = {
        {HeadError::TooLarge, "HTTP/1.1 431 Request Header Fields Too Large" + std::string(kBlock) +
                                  "431 Request Header Fields Too Large"},
        {HeadError::UnsupportedTransferEncoding,
         "HTTP/1.1 501 Not Implemented" + std::string(kBlock) + "Unsupported transfer encoding"},
        {HeadError::VersionNotSupported,
         "HTTP/1.1 505 HTTP Version Not Supported: unsupported protocol version" +
             std::string(kBlock) + "505 HTTP Version Not Supported: unsupported protocol version"},
        {HeadError::MissingHost, "HTTP/1.1 400 Bad Request: missing required Host header" +
                                     std::string(kBlock) +
                                     "400 Bad Request: missing required Host header"},
        {HeadError::BadRequest,
         "HTTP/1.1 400 Bad Request" + std::string(kBlock) + "400 Bad Request"},
        {HeadError::NoRequest, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(errorAnswer(c.error), c.expected);
    }
}

}  // namespace
}  // namespace frontserver::server::detail
