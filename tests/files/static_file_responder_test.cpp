/*
 * Tests the static file responder end to end on real files in a temporary directory whose files
 * and directories get a fixed modification time. Each test builds files through the fixture, then
 * calls serve, which turns a Req into an http::Request, wraps a FakeWriter in a
 * StatusTrackingWriter preset to 404, lets the responder answer and flushes whatever is still
 * pending. The captured status, the headers rendered in sorted order and the body are compared
 * with exact expected text. The cases cover content types, how open errors map to 404, 403 or 500,
 * refused ".." elements, redirects, directory indexes and listings, conditional and range answers,
 * multipart bodies, the epoch as a modification time and descriptor leaks.
 */
#include "files/static_file_responder.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "http/date.h"
#include "support/fake_writer.h"
#include "support/file_access.h"
#include "support/wire.h"

namespace frontserver::files {
namespace {

namespace fs = std::filesystem;

// The default modification time of every file and directory the fixture makes; kMtimeText is its
// HTTP date, so expected Last-Modified lines can be written as text.
constexpr std::time_t kMtime = 1700000000;
constexpr std::string_view kMtimeText = "Tue, 14 Nov 2023 22:13:20 GMT";
// Error answers carry these two headers; kPlainTextHeaders joins them in sorted order, while the
// 416 cases put Last-Modified between them because it sorts there.
const std::string kPlainType = "Content-Type: text/plain; charset=utf-8\r\n";
const std::string kNosniff = "X-Content-Type-Options: nosniff\r\n";
const std::string kPlainTextHeaders = kPlainType + kNosniff;

using Headers = std::vector<std::pair<std::string, std::string>>;

// A request as a case writes it: the defaults make {"/app.js"} a GET with no query and no headers.
struct Req {
    Req(std::string p, std::string m = "GET", std::string q = "", Headers h = {})
        : path(std::move(p)), method(std::move(m)), query(std::move(q)), headers(std::move(h)) {}
    std::string path;
    std::string method;
    std::string query;
    Headers headers;
};

// What reached the fake writer for one request.
struct Answer {
    int status = 0;
    std::string headers;  // as sent, "Name: value\r\n" sorted by name
    std::string body;
};

// Rendering through writeSorted makes the comparisons independent of the order in which the
// responder set its headers.
std::string headerText(const http::HeaderMap& map) {
    std::string out;
    map.writeSorted(out);
    return out;
}

// Sets both the access and the modification time; AT_SYMLINK_NOFOLLOW would touch a link itself,
// not its target. The ASSERT only returns from this helper on failure.
void setMtime(const fs::path& path, std::time_t when) {
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Takes nanoseconds too, so the epoch test can tell {0, 0} from half a second later.
void setMtime(const fs::path& path, timespec when) {
    const timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Every test starts in a fresh temporary directory that holds assets/dist/index.html and
// assets/dist/app.js.
class StaticFileResponderTest : public ::testing::Test {
protected:
    // cwd_ is declared after dir_, so the directory exists before the working directory moves into
    // it; the relative names such as "./assets/dist//app.js" resolve against it.
    StaticFileResponderTest() : cwd_(dir_.path()) {
        file("assets/dist/index.html", "<!doctype html><title>x</title>\n");
        file("assets/dist/app.js", "let x = 1;");
    }

    // The time is set after writing, because the write itself would update it.
    void file(const std::string& relative, std::string_view content, std::time_t mtime = kMtime) {
        dir_.write(relative, content);
        setMtime(dir_.path() / relative, mtime);
    }
    // create_directories also makes the parents; only the last element gets the given time.
    void directory(const std::string& relative, std::time_t mtime = kMtime) {
        fs::create_directories(dir_.path() / relative);
        setMtime(dir_.path() / relative, mtime);
    }

    // Serves one request as the not-found chain would: the writer arrives with 404 pending,
    // and whatever is still pending when the handler returns goes out then.
    Answer serve(const Req& r, std::string_view name) {
        // An empty query sets no question mark, so a request with "?" and nothing after it cannot
        // be written here.
        http::Request req;
        req.method = r.method;
        req.path = r.path;
        req.rawQuery = r.query;
        req.hasQueryMark = !r.query.empty();
        req.target = r.path + (r.query.empty() ? "" : "?" + r.query);
        for (const auto& [k, v] : r.headers) req.headers.add(k, v);
        testing::FakeWriter fake;
        router::StatusTrackingWriter w;
        w.reset(fake);
        // The responder must overwrite this status for files and may leave it for a directory
        // listing, which then goes out as 404.
        w.presetStatus(404);
        responder_.serve(w, req, name);
        w.sendHeaderNow();
        // status() is dereferenced, so every path through the responder must have made the writer
        // send a status.
        return {*fake.status(), headerText(fake.sentHeaders), fake.body};
    }

    testing::TempDir dir_;
    testing::ScopedWorkingDirectory cwd_;
    // No system table, so that types do not depend on the machine.
    ContentTypes types_{"/nonexistent/mime.types"};
    // Declared after types_, so the table is built before the responder receives it.
    StaticFileResponder responder_{types_};
};

// The request path and the file name are separate inputs; the name here holds a doubled slash,
// which the responder must accept.
TEST_F(StaticFileResponderTest, ServesAFileWithItsTypeLengthAndDate) {
    const std::string headers =
        "Accept-Ranges: bytes\r\nContent-Length: 10\r\n"
        "Content-Type: text/javascript; charset=utf-8\r\n"
        "Last-Modified: " +
        std::string(kMtimeText) + "\r\n";
    const auto get = serve({"/app.js"}, "./assets/dist//app.js");
    EXPECT_EQ(get.status, 200);
    EXPECT_EQ(get.headers, headers);
    EXPECT_EQ(get.body, "let x = 1;");

    // Methods other than GET get the same headers; only HEAD loses the body.
    for (const char* method : {"HEAD", "POST", "DELETE"}) {
        SCOPED_TRACE(method);
        const auto other = serve({"/app.js", method}, "./assets/dist//app.js");
        EXPECT_EQ(other.status, 200);
        EXPECT_EQ(other.headers, headers);
        EXPECT_EQ(other.body, std::string_view(method) == "HEAD" ? "" : "let x = 1;");
    }
}

TEST_F(StaticFileResponderTest, TypesByExtensionThenByContent) {
    // The eight-byte PNG signature plus 20 zero bytes, 28 bytes in all, which only content
    // sniffing can type.
    std::string png = "\x89PNG\r\n\x1a\n";
    png += std::string(20, '\0');
    file("assets/dist/upper.JS", "x");
    file("assets/dist/notes.md", "# Notes\nplain text\n");
    file("assets/dist/empty.unknown", "");
    file("assets/dist/picture.bin", png);
    file("assets/dist/page.data", "  \n<!DOCTYPE html><p>x</p>");
    file("assets/dist/noext", "just text");
    // Text for exactly 512 bytes, then a binary byte the sniffer must never see.
    file("assets/dist/long.unknown", std::string(512, 'a') + std::string(1, '\x01'));
    struct Case {
        std::string name, type, length;
    };
    for (const auto& c : {
             // The extension matches regardless of case; names with an extension unknown to the
             // empty table, with none, or an empty file fall back to their content, and leading
             // whitespace before a doctype still reads as HTML.
             Case{"upper.JS", "text/javascript; charset=utf-8", "1"},
             Case{"notes.md", "text/plain; charset=utf-8", "19"},
             Case{"empty.unknown", "text/plain; charset=utf-8", "0"},
             Case{"picture.bin", "image/png", "28"},
             Case{"page.data", "text/html; charset=utf-8", "26"},
             Case{"noext", "text/plain; charset=utf-8", "9"},
             Case{"long.unknown", "text/plain; charset=utf-8", "513"},
         }) {
        SCOPED_TRACE(c.name);
        const auto a = serve({"/" + c.name}, "./assets/dist//" + c.name);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.headers, "Accept-Ranges: bytes\r\nContent-Length: " + c.length +
                                 "\r\nContent-Type: " + c.type +
                                 "\r\nLast-Modified: " + std::string(kMtimeText) + "\r\n");
    }
}

// A missing file keeps the pending 404 and gets the plain-text message; HEAD carries the same
// headers.
TEST_F(StaticFileResponderTest, ErrorAnswersArePlainTextWithTheirMessage) {
    const auto missing = serve({"/missing.js"}, "./assets/dist//missing.js");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.headers, kPlainTextHeaders);
    EXPECT_EQ(missing.body, "404 page not found\n");

    const auto head = serve({"/missing.js", "HEAD"}, "./assets/dist//missing.js");
    EXPECT_EQ(head.status, 404);
    EXPECT_EQ(head.headers, kPlainTextHeaders);
}

TEST_F(StaticFileResponderTest, OpenFailuresAreClassifiedByCause) {
    // A link that points at its own name, so opening it fails with a loop.
    fs::create_symlink("loop.js", dir_.path() / "assets/dist/loop.js");
    const std::string longElement(300, 'a');
    std::string overlongPath;  // longer than PATH_MAX, through a regular file
    // Twenty elements of 251 bytes each make a path of 5020 bytes.
    for (int i = 0; i < 20; ++i) overlongPath += "/" + std::string(250, 'b');
    struct Case {
        std::string why, name;
        int status;
        std::string body;
    };
    // A single 300-byte element is too long for one name and answers 500, while an overlong path
    // that runs through index.html answers 404 like the other not-a-directory case.
    for (const auto& c : {
             Case{"missing file", "./assets/dist//nothing.js", 404, "404 page not found\n"},
             Case{"missing directory", "./assets/dist//no/such/dir.js", 404,
                  "404 page not found\n"},
             Case{"missing root", "./nowhere/dist//x.js", 404, "404 page not found\n"},
             Case{"through a regular file", "./assets/dist//index.html/x.js", 404,
                  "404 page not found\n"},
             Case{"name too long, below directories", "./assets/dist//" + longElement + ".js", 500,
                  "500 Internal Server Error\n"},
             Case{"path too long, through a regular file",
                  "./assets/dist/index.html" + overlongPath + "/x.js", 404, "404 page not found\n"},
             Case{"symbolic link loop", "./assets/dist//loop.js", 500,
                  "500 Internal Server Error\n"},
         }) {
        SCOPED_TRACE(c.why);
        const auto a = serve({"/x.js"}, c.name);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.headers, kPlainTextHeaders);
        EXPECT_EQ(a.body, c.body);
    }
}

// The request path alone is checked; the name always points at a file that exists.
TEST_F(StaticFileResponderTest, RefusesDotDotElementsOfTheDecodedPathFirst) {
    struct Case {
        std::string path;
        int status;
    };
    for (const auto& c : {
             // Backslashes separate elements just as slashes do, and only an element that is
             // exactly ".." is refused with 400.
             Case{"/a/../app.js", 400},
             Case{"/..", 400},
             Case{"..", 400},
             Case{"/a\\..\\app.js", 400},
             Case{"\\..", 400},
             Case{"/a/..\\app.js", 400},
             // ".." must be a whole element.
             Case{"/a/..b/app.js", 200},
             Case{"/a/b../app.js", 200},
             Case{"/.../app.js", 200},
             Case{"/a/./app.js", 200},
         }) {
        SCOPED_TRACE(c.path);
        // The name is a good file: only the path decides.
        const auto a = serve({c.path}, "./assets/dist//app.js");
        EXPECT_EQ(a.status, c.status);
        if (c.status == 400) {
            EXPECT_EQ(a.headers, kPlainTextHeaders);
            EXPECT_EQ(a.body, "invalid URL path\n");
        }
    }
    // Before the index redirect, too.
    EXPECT_EQ(serve({"/../index.html"}, "./assets/dist//missing").status, 400);
}

// The name points at a file that does not exist, so a 301 shows the redirect is decided before
// anything is opened.
TEST_F(StaticFileResponderTest, RedirectsIndexHtmlToItsDirectoryBeforeOpening) {
    struct Case {
        std::string path, query, location;
    };
    for (const auto& c : {
             // The Location is relative, "./", with the raw query appended after "?" unchanged, so
             // "x=%20&y" keeps its escape.
             Case{"/index.html", "", "./"},
             Case{"/app/index.html", "v=2", "./?v=2"},
             Case{"/a b/index.html", "x=%20&y", "./?x=%20&y"},
         }) {
        SCOPED_TRACE(c.path);
        // The name is missing: nothing is opened.
        const auto a = serve({c.path, "GET", c.query}, "./assets/dist//gone.html");
        EXPECT_EQ(a.status, 301);
        EXPECT_EQ(a.headers, "Location: " + c.location + "\r\n");
        EXPECT_EQ(a.body, "");
    }
    // Compared byte for byte.
    EXPECT_EQ(serve({"/INDEX.HTML"}, "./assets/dist//index.html").status, 200);
    // "index.htm" is no match, so the request is served from the name given.
    EXPECT_EQ(serve({"/index.htm"}, "./assets/dist//index.html").status, 200);
}

// A directory named without a trailing slash is redirected to its last path element plus a slash.
TEST_F(StaticFileResponderTest, RedirectsADirectoryWithoutTrailingSlash) {
    directory("assets/dist/media.d");
    struct Case {
        std::string path, query, location;
    };
    for (const auto& c : {
             // The last element of the path plus "/", e.g. "/x/y/media.d" gives "media.d/"; an
             // empty path and a final "." element give "./".
             Case{"/media.d", "", "media.d/"},
             Case{"/media.d", "a=1", "media.d/?a=1"},
             Case{"/x/y/media.d", "", "media.d/"},
             Case{"", "", "./"},
             Case{"/a/.", "", "./"},
             // A decoded path may hold any byte; a header line may not.
             Case{"/evil\r\nSet-Cookie: x=1", "", "./evil%0D%0ASet-Cookie:%20x=1/"},
         }) {
        SCOPED_TRACE(c.path);
        const auto a = serve({c.path, "GET", c.query}, "./assets/dist//media.d");
        EXPECT_EQ(a.status, 301);
        EXPECT_EQ(a.headers, "Location: " + c.location + "\r\n");
        EXPECT_EQ(a.body, "");
    }
}

// A directory asked for with its trailing slash is answered with its index.html, typed by that
// name.
TEST_F(StaticFileResponderTest, ServesADirectorysIndexHtmlInItsPlace) {
    file("assets/dist/docs/index.html", "<p>docs</p>");
    const auto a = serve({"/docs/"}, "./assets/dist//docs");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.headers,
              "Accept-Ranges: bytes\r\nContent-Length: 11\r\n"
              "Content-Type: text/html; charset=utf-8\r\nLast-Modified: " +
                  std::string(kMtimeText) + "\r\n");
    EXPECT_EQ(a.body, "<p>docs</p>");
}

TEST_F(StaticFileResponderTest, ListsADirectoryWithThePendingStatus) {
    file("assets/dist/list/b.txt", "b");
    file("assets/dist/list/a b&c", "a");
    directory("assets/dist/list/sub");
    // An index.html that is itself a directory is no index page.
    directory("assets/dist/list/index.html");
    // Adding entries changed the directory's own time, so it is set back for the expected
    // Last-Modified.
    setMtime(dir_.path() / "assets/dist/list", kMtime);
    // Entries come sorted by name, directories with a trailing slash; the href percent-encodes the
    // space but keeps '&', and the link text escapes '&' as &amp;.
    const std::string listing =
        "<pre>\n"
        "<a href=\"a%20b&c\">a b&amp;c</a>\n"
        "<a href=\"b.txt\">b.txt</a>\n"
        "<a href=\"index.html/\">index.html/</a>\n"
        "<a href=\"sub/\">sub/</a>\n"
        "</pre>\n";
    const std::string headers =
        "Content-Type: text/html; charset=utf-8\r\nLast-Modified: " + std::string(kMtimeText) +
        "\r\n";

    const auto a = serve({"/list/"}, "./assets/dist//list");
    // A listing keeps the pending 404 and has neither Content-Length nor Accept-Ranges.
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(a.headers, headers);
    EXPECT_EQ(a.body, listing);

    // Only If-Modified-Since counts for a directory, and only for GET and HEAD.
    const auto notModified =
        serve({"/list/", "GET", "", {{"If-Modified-Since", std::string(kMtimeText)}}},
              "./assets/dist//list");
    // The 304 for a listing carries no header at all, not even Last-Modified.
    EXPECT_EQ(notModified.status, 304);
    EXPECT_EQ(notModified.headers, "");
    EXPECT_EQ(notModified.body, "");
    const auto post =
        serve({"/list/", "POST", "", {{"If-Modified-Since", std::string(kMtimeText)}}},
              "./assets/dist//list");
    EXPECT_EQ(post.status, 404);
    EXPECT_EQ(post.body, listing);
    // Range and If-Match are both ignored for a directory, which is listed in full.
    const auto ranged =
        serve({"/list/", "GET", "", {{"Range", "bytes=0-1"}, {"If-Match", "\"x\""}}},
              "./assets/dist//list");
    EXPECT_EQ(ranged.status, 404);
    EXPECT_EQ(ranged.body, listing);
}

// A modification time of zero sends no Last-Modified and makes If-Modified-Since be ignored, so
// the full file comes back.
TEST_F(StaticFileResponderTest, AnEpochModificationTimeIsNoDate) {
    file("assets/dist/old.js", "old", 0);
    const auto a = serve({"/old.js", "GET", "", {{"If-Modified-Since", std::string(kMtimeText)}}},
                         "./assets/dist//old.js");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.headers,
              "Accept-Ranges: bytes\r\nContent-Length: 3\r\n"
              "Content-Type: text/javascript; charset=utf-8\r\n");
    EXPECT_EQ(a.body, "old");
}

// Only a time of exactly the epoch is no time: half a second later is a date like any other,
// and the epoch itself is still a date that If-Range can name.
TEST_F(StaticFileResponderTest, OnlyExactlyTheEpochIsNoDate) {
    constexpr std::string_view kEpochText = "Thu, 01 Jan 1970 00:00:00 GMT";
    const std::string epochDate = "Last-Modified: " + std::string(kEpochText) + "\r\n";
    const std::string fileHeaders =
        "Accept-Ranges: bytes\r\nContent-Length: 3\r\n"
        "Content-Type: text/javascript; charset=utf-8\r\n";
    const std::string rangeHeaders =
        "Accept-Ranges: bytes\r\nContent-Length: 1\r\n"
        "Content-Range: bytes 0-0/3\r\n"
        "Content-Type: text/javascript; charset=utf-8\r\n";
    const std::string listingHeaders = "Content-Type: text/html; charset=utf-8\r\n";
    file("assets/dist/epoch.js", "abc");
    // file() set kMtime first; this overwrites it with the exact epoch.
    setMtime(dir_.path() / "assets/dist/epoch.js", timespec{0, 0});
    file("assets/dist/later.js", "abc");
    // Half a second after the epoch: Last-Modified shows the whole second, so it reads as the
    // epoch date.
    setMtime(dir_.path() / "assets/dist/later.js", timespec{0, 500'000'000});
    directory("assets/dist/epoch.d");
    setMtime(dir_.path() / "assets/dist/epoch.d", timespec{0, 0});
    directory("assets/dist/later.d");
    setMtime(dir_.path() / "assets/dist/later.d", timespec{0, 500'000'000});

    const Headers sinceEpoch{{"If-Modified-Since", std::string(kEpochText)}};
    const Headers rangeIfEpoch{{"Range", "bytes=0-0"}, {"If-Range", std::string(kEpochText)}};
    struct Case {
        std::string why;
        Req req;
        std::string name;
        int status;
        std::string headers;
    };
    // later.js gets 304 for If-Modified-Since of the epoch second because only whole seconds are
    // compared; epoch.js still answers 206 to an If-Range naming the epoch.
    const Case cases[] = {
        {"epoch: no Last-Modified", {"/epoch.js"}, "epoch.js", 200, fileHeaders},
        {"epoch: If-Modified-Since not judged",
         {"/epoch.js", "GET", "", sinceEpoch},
         "epoch.js",
         200,
         fileHeaders},
        {"epoch: If-Range holds",
         {"/epoch.js", "GET", "", rangeIfEpoch},
         "epoch.js",
         206,
         rangeHeaders},
        {"later: Last-Modified", {"/later.js"}, "later.js", 200, fileHeaders + epochDate},
        {"later: not modified since the epoch second",
         {"/later.js", "GET", "", sinceEpoch},
         "later.js",
         304,
         epochDate},
        {"later: If-Range holds",
         {"/later.js", "GET", "", rangeIfEpoch},
         "later.js",
         206,
         rangeHeaders + epochDate},
        {"epoch directory: listed",
         {"/epoch.d/", "GET", "", sinceEpoch},
         "epoch.d",
         404,
         listingHeaders},
        {"later directory: not modified", {"/later.d/", "GET", "", sinceEpoch}, "later.d", 304, ""},
        {"later directory: Last-Modified",
         {"/later.d/"},
         "later.d",
         404,
         listingHeaders + epochDate},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto a = serve(c.req, "./assets/dist//" + c.name);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.headers, c.headers);
    }
}

// Each case sends one conditional or Range header to a ten-byte file.
TEST_F(StaticFileResponderTest, ConditionalAndRangeAnswersHaveTheirHeaders) {
    file("assets/dist/ten.js", "0123456789");
    const std::string lastModified = "Last-Modified: " + std::string(kMtimeText) + "\r\n";
    struct Case {
        std::string why;
        Req req;
        int status;
        std::string headers, body;
    };
    const Case cases[] = {
        {"not modified",
         {"/ten.js", "GET", "", {{"If-Modified-Since", std::string(kMtimeText)}}},
         304,
         lastModified,
         ""},
        {"precondition failed",
         {"/ten.js", "GET", "", {{"If-Match", "\"tag\""}}},
         412,
         lastModified,
         ""},
        {"one range",
         {"/ten.js", "GET", "", {{"Range", "bytes=2-4"}}},
         206,
         "Accept-Ranges: bytes\r\nContent-Length: 3\r\nContent-Range: bytes 2-4/10\r\n"
         "Content-Type: text/javascript; charset=utf-8\r\n" +
             lastModified,
         "234"},
        {"one range, HEAD",
         {"/ten.js", "HEAD", "", {{"Range", "bytes=-3"}}},
         206,
         "Accept-Ranges: bytes\r\nContent-Length: 3\r\nContent-Range: bytes 7-9/10\r\n"
         "Content-Type: text/javascript; charset=utf-8\r\n" +
             lastModified,
         ""},
        {"malformed range",
         {"/ten.js", "GET", "", {{"Range", "items=0-1"}}},
         416,
         kPlainType + lastModified + kNosniff,
         "invalid range\n"},
        {"no overlap",
         {"/ten.js", "GET", "", {{"Range", "bytes=10-"}}},
         416,
         "Content-Range: bytes */10\r\n" + kPlainType + lastModified + kNosniff,
         "invalid range: failed to overlap\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto a = serve(c.req, "./assets/dist//ten.js");
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.headers, c.headers);
        EXPECT_EQ(a.body, c.body);
    }
}

TEST_F(StaticFileResponderTest, SeveralRangesMakeAMultipartBody) {
    file("assets/dist/ten.js", "0123456789");
    const auto a =
        serve({"/ten.js", "GET", "", {{"Range", "bytes=0-1,4-5"}}}, "./assets/dist//ten.js");
    EXPECT_EQ(a.status, 206);
    const std::string prefix =
        "Accept-Ranges: bytes\r\nContent-Length: " + std::to_string(a.body.size()) +
        "\r\nContent-Type: multipart/byteranges; boundary=";
    ASSERT_TRUE(a.headers.starts_with(prefix)) << a.headers;
    // Up to 60 characters after the prefix must all be lowercase hex; a shorter boundary would
    // pull in "\r\n" and fail, and a longer one would break the body check, so the boundary is
    // exactly 60 hex digits.
    const std::string boundary = a.headers.substr(prefix.size(), 60);
    EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Each part is a boundary line, its own Content-Range and Content-Type, a blank line, the
    // bytes and CRLF; the closing boundary ends in "--". Content-Length equals this whole body.
    EXPECT_EQ(a.body, "--" + boundary +
                          "\r\nContent-Range: bytes 0-1/10\r\n"
                          "Content-Type: text/javascript; charset=utf-8\r\n\r\n01\r\n--" +
                          boundary +
                          "\r\nContent-Range: bytes 4-5/10\r\n"
                          "Content-Type: text/javascript; charset=utf-8\r\n\r\n45\r\n--" +
                          boundary + "--\r\n");
}

// Counts the entries of /proc/self/fd on Linux; the iterator's own descriptor is counted as well,
// but equally on every call.
int openDescriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// The count must match after each request, so a descriptor left open on any of these paths fails
// at the request that left it.
TEST_F(StaticFileResponderTest, ClosesEveryDescriptorOnEveryPath) {
    file("assets/dist/ten.js", "0123456789");
    file("assets/dist/docs/index.html", "<p>docs</p>");
    directory("assets/dist/list");
    const std::pair<Req, std::string> requests[] = {
        {{"/ten.js"}, "./assets/dist//ten.js"},
        {{"/ten.js", "HEAD"}, "./assets/dist//ten.js"},
        {{"/ten.js", "GET", "", {{"Range", "bytes=1-2"}}}, "./assets/dist//ten.js"},
        {{"/ten.js", "GET", "", {{"Range", "bytes=1-2,5-6"}}}, "./assets/dist//ten.js"},
        {{"/ten.js", "GET", "", {{"Range", "bytes=50-"}}}, "./assets/dist//ten.js"},
        {{"/ten.js", "GET", "", {{"If-None-Match", "*"}}}, "./assets/dist//ten.js"},
        {{"/ten.js", "POST", "", {{"If-None-Match", "*"}}}, "./assets/dist//ten.js"},
        {{"/docs/"}, "./assets/dist//docs"},
        {{"/docs"}, "./assets/dist//docs"},
        {{"/list/"}, "./assets/dist//list"},
        {{"/missing.js"}, "./assets/dist//missing.js"},
        {{"/x.js"}, "./assets/dist//index.html/x.js"},
    };
    const int before = openDescriptors();
    for (const auto& [req, name] : requests) {
        SCOPED_TRACE(name);
        (void)serve(req, name);
        EXPECT_EQ(openDescriptors(), before);
    }
}

// The mode is cleared, then a direct open probes whether this process is actually refused.
TEST_F(StaticFileResponderTest, AFileThatMayNotBeOpenedIsForbidden) {
    file("assets/dist/secret.js", "hidden");
    fs::permissions(dir_.path() / "assets/dist/secret.js", fs::perms::none);
    testing::ScopedFileModeEnforcement enforce;
    const int probe = ::open("assets/dist/secret.js", O_RDONLY | O_CLOEXEC);
    const int error = errno;
    if (probe >= 0) ::close(probe);
    // A process whose privileges ignore file modes, or a failure other than EACCES, cannot test
    // this answer, so the test is skipped.
    if (probe >= 0 || error != EACCES) GTEST_SKIP() << "this process cannot be denied a file";

    const auto a = serve({"/secret.js"}, "./assets/dist//secret.js");
    // A refused open answers 403 with its plain-text message.
    EXPECT_EQ(a.status, 403);
    EXPECT_EQ(a.headers, kPlainTextHeaders);
    EXPECT_EQ(a.body, "403 Forbidden\n");
}

}  // namespace
}  // namespace frontserver::files
