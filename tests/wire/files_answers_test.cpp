// What clients see of the static files: every kind of answer, byte for byte.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/file_access.h"
#include "wire/files_fixture.h"

namespace frontserver::testing {
namespace {

namespace fs = std::filesystem;

std::string lastModified() {
    return "Last-Modified: Tue, 14 Nov 2023 22:13:20 GMT\r\n";
}

std::string notFound() {
    return "HTTP/1.1 404 Not Found\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n"
           "X-Content-Type-Options: nosniff\r\n"
           "Date: <date>\r\n"
           "Content-Length: 19\r\n"
           "\r\n"
           "404 page not found\n";
}

std::string invalidPath() {
    return "HTTP/1.1 400 Bad Request\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n"
           "X-Content-Type-Options: nosniff\r\n"
           "Date: <date>\r\n"
           "Content-Length: 17\r\n"
           "\r\n"
           "invalid URL path\n";
}

std::string redirect(std::string_view location) {
    return "HTTP/1.1 301 Moved Permanently\r\n"
           "Location: " +
           std::string(location) +
           "\r\n"
           "Date: <date>\r\n"
           "Content-Length: 0\r\n"
           "\r\n";
}

using FilesAnswers = FilesWireTest;

TEST_F(FilesAnswers, FileGetAndHead) {
    const std::string head =
        "HTTP/1.1 200 OK\r\n"
        "Accept-Ranges: bytes\r\n"
        "Content-Length: 10\r\n"
        "Content-Type: text/javascript; charset=utf-8\r\n" +
        lastModified() +
        "Date: <date>\r\n"
        "\r\n";
    EXPECT_EQ(get("/app.js"), head + "let x = 1;");
    EXPECT_EQ(send("HEAD", "/app.js"), head);
    // Any other method is answered as a GET.
    EXPECT_EQ(send("POST", "/app.js", "Content-Length: 0\r\n"), head + "let x = 1;");
}

TEST_F(FilesAnswers, ClientSideRoutesGetTheIndexPage) {
    const std::string indexPage =
        "HTTP/1.1 200 OK\r\n"
        "Accept-Ranges: bytes\r\n"
        "Content-Length: " +
        std::to_string(kIndexHtml.size()) +
        "\r\n"
        "Content-Type: text/html; charset=utf-8\r\n" +
        lastModified() +
        "Date: <date>\r\n"
        "\r\n" +
        std::string(kIndexHtml);
    for (const char* target :
         {"/", "/app/settings", "/app/", "/x/y?z", "/x?next=/a/b", "/about", "//etc/passwd"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(get(target), indexPage);
    }
    // HEAD and POST for the probe path take the fallback too.
    EXPECT_EQ(send("HEAD", "/ping"), indexPage.substr(0, indexPage.size() - kIndexHtml.size()));
}

// Links carry queries with dots and slashes (signed tokens, numbers, addresses, return paths),
// and assets carry version queries: the query never decides what is served.
TEST_F(FilesAnswers, AQueryNeverChangesWhichFileIsServed) {
    const std::string route = get("/app/settings");
    const std::string asset = get("/app.js");
    ASSERT_EQ(statusOf(route), 200);
    ASSERT_EQ(bodyOf(route), kIndexHtml);
    ASSERT_EQ(bodyOf(asset), kAppJs);
    struct Case {
        std::string target, expected;
    };
    const Case cases[] = {
        {"/verify?token=eyJh.eyJz.c2ln", route},
        {"/search?q=1.5", route},
        {"/invite?email=a@b.example", route},
        {"/app?ref=a.b", route},
        {"/x?next=/a/b.js", route},
        {"/app/?v=1.2", route},
        {"http://h/route?q=1.5", route},
        {"/app.js?v=3", asset},
        {"/app.js?from=/home", asset},
        {"/app.js?", asset},
        {"/app.js?a=1.2&b=/c.css", asset},
        {"/gone.js?v=3", notFound()},
        {"/index.html?v=2.1", redirect("./?v=2.1")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(get(c.target), c.expected);
    }
}

TEST_F(FilesAnswers, ContentTypesByExtensionAndByContent) {
    std::string png = "\x89PNG\r\n\x1a\n";
    png += std::string(8, '\0');
    file("assets/dist/upper.JS", "x");
    file("assets/dist/readme.md", "# Read me\n\nplain words\n");
    file("assets/dist/empty.zzz", "");
    file("assets/dist/logo.zzz", png);
    // With the system's table, .md is what that table says; without it, sniffed plain text.
    std::string markdown = "text/plain; charset=utf-8";
    if (std::ifstream system("/etc/mime.types"); system) {
        for (std::string line; std::getline(system, line);) {
            std::istringstream fields(line);
            std::string type, extension;
            fields >> type;
            while (fields >> extension)
                if (extension == "md" && !type.starts_with("#"))
                    markdown = type + "; charset=utf-8";
        }
    }
    struct Case {
        std::string target, type, length;
    };
    for (const auto& c :
         {Case{"/upper.JS", "text/javascript; charset=utf-8", "1"},
          Case{"/readme.md", markdown, "23"}, Case{"/empty.zzz", "text/plain; charset=utf-8", "0"},
          Case{"/logo.zzz", "image/png", "16"}}) {
        SCOPED_TRACE(c.target);
        const auto response = get(c.target);
        EXPECT_EQ(statusOf(response), 200);
        EXPECT_EQ(headerOf(response, "Content-Type"), c.type);
        EXPECT_EQ(headerOf(response, "Content-Length"), c.length);
    }
    EXPECT_EQ(bodyOf(get("/logo.zzz")), png);
}

TEST_F(FilesAnswers, MissingFilesAndPathsThroughFilesAreNotFound) {
    for (const char* target :
         {"/missing.js", "/missing.js?v=1", "/no/such/dir.css", "/index.html/x.js", "/app.js/x.js",
          "/a%20b.css", "/notes/week.summary"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(get(target), notFound());
    }
}

TEST_F(FilesAnswers, DotDotElementsAreRefused) {
    for (const char* target : {"/a/../b", "/a/../app.js", "/a/%2E%2E/app.js", "/a/%2e%2e/app.js",
                               "/a%5c..%5capp.js", "/a/..%5Capp.js", "/.."}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(get(target), invalidPath());
    }
    // Dots that are not a whole element are ordinary.
    EXPECT_EQ(get("/a/..b/app.js"), notFound());
    EXPECT_EQ(get("/a/b../app.js"), notFound());
}

TEST_F(FilesAnswers, IndexHtmlRedirectsToItsDirectory) {
    EXPECT_EQ(get("/index.html"), redirect("./"));
    EXPECT_EQ(get("/app/index.html?v=2"), redirect("./?v=2"));
    EXPECT_EQ(get("/index.html?"), redirect("./"));
    EXPECT_EQ(statusOf(get("/INDEX.HTML")), 404);
}

TEST_F(FilesAnswers, DirectoriesRedirectToTheirSlashedName) {
    directory("assets/dist/media.d");
    EXPECT_EQ(get("/media.d"), redirect("media.d/"));
    // The query names nothing, and the redirect keeps it.
    EXPECT_EQ(get("/media.d?x=1"), redirect("media.d/?x=1"));
    EXPECT_EQ(get("/media.d?a=/.."), redirect("media.d/?a=/.."));
    EXPECT_EQ(get("/media.d/."), redirect("./"));
}

// The location is the decoded last element escaped as the listing escapes its links, so that
// no byte of it can name another host, start a query or decode into another name.
TEST_F(FilesAnswers, ADirectoryRedirectEscapesItsNameAsALink) {
    struct Case {
        std::string directory;  // below assets/dist: the target's last segment as sent
        std::string target, location;
    };
    const Case cases[] = {
        // A browser would read "\\evil.d" as a host.
        {"%5C%5Cevil.d", "/%5C%5Cevil.d", "%5C%5Cevil.d/"},
        {"q%3Fx.d", "/q%3Fx.d", "q%3Fx.d/"},
        {"a%2541.d", "/a%2541.d", "a%2541.d/"},
        {"a%20b.d", "/a%20b.d", "a%20b.d/"},
        {"%C3%A9t%C3%A9.d", "/%C3%A9t%C3%A9.d", "%C3%A9t%C3%A9.d/"},
        {"x%0D%0Ay.d", "/x%0D%0Ay.d", "x%0D%0Ay.d/"},
        {"x:y.d", "/x:y.d", "./x:y.d/"},
        {"a&b+c=d.d", "/a&b+c=d.d", "a&b+c=d.d/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        directory("assets/dist/" + c.directory);
        EXPECT_EQ(get(c.target), redirect(c.location));
    }
    // The query no longer takes part in naming the file, so it cannot clean such a name back
    // to the root's redirect either: a missing file.
    EXPECT_EQ(statusOf(get("/%5C%5Cevil.example?/..")), 404);
}

// Only a root index.html that is itself a directory puts a directory behind a path that ends
// in "/": every other such target is a client-side route.
TEST_F(FilesAnswers, ADirectoryWithAnIndexPageServesIt) {
    fs::remove(dir_.path() / "assets/dist/index.html");
    file("assets/dist/index.html/index.html", "<p>inner</p>");
    EXPECT_EQ(get("/"),
              "HTTP/1.1 200 OK\r\n"
              "Accept-Ranges: bytes\r\n"
              "Content-Length: 12\r\n"
              "Content-Type: text/html; charset=utf-8\r\n" +
                  lastModified() +
                  "Date: <date>\r\n"
                  "\r\n"
                  "<p>inner</p>");
}

TEST_F(FilesAnswers, ADirectoryWithoutIndexPageIsListedWithStatus404) {
    fs::remove(dir_.path() / "assets/dist/index.html");
    file("assets/dist/index.html/b.js", "b");
    file("assets/dist/index.html/a b&c", "a");
    file("assets/dist/index.html/x:y", "x");
    directory("assets/dist/index.html/sub");
    touch("assets/dist/index.html");
    const std::string listing =
        "<pre>\n"
        "<a href=\"a%20b&c\">a b&amp;c</a>\n"
        "<a href=\"b.js\">b.js</a>\n"
        "<a href=\"sub/\">sub/</a>\n"
        "<a href=\"./x:y\">x:y</a>\n"
        "</pre>\n";
    EXPECT_EQ(get("/"),
              "HTTP/1.1 404 Not Found\r\n"
              "Content-Type: text/html; charset=utf-8\r\n" +
                  lastModified() +
                  "Date: <date>\r\n"
                  "Content-Length: " +
                  std::to_string(listing.size()) +
                  "\r\n"
                  "\r\n" +
                  listing);
    EXPECT_EQ(get("/", "If-Modified-Since: Tue, 14 Nov 2023 22:13:20 GMT\r\n"),
              "HTTP/1.1 304 Not Modified\r\n"
              "Date: <date>\r\n"
              "\r\n");
}

TEST_F(FilesAnswers, AFileThatMayNotBeOpenedIsForbidden) {
    file("assets/dist/locked.js", "locked");
    fs::permissions(dir_.path() / "assets/dist/locked.js", fs::perms::none);
    // Before the server starts, so that its threads inherit it.
    ScopedFileModeEnforcement enforce;
    const int probe = ::open("assets/dist/locked.js", O_RDONLY | O_CLOEXEC);
    const int error = errno;
    if (probe >= 0) ::close(probe);
    if (probe >= 0 || error != EACCES) GTEST_SKIP() << "this process cannot be denied a file";

    EXPECT_EQ(get("/locked.js"),
              "HTTP/1.1 403 Forbidden\r\n"
              "Content-Type: text/plain; charset=utf-8\r\n"
              "X-Content-Type-Options: nosniff\r\n"
              "Date: <date>\r\n"
              "Content-Length: 14\r\n"
              "\r\n"
              "403 Forbidden\n");
    EXPECT_EQ(statusOf(send("HEAD", "/locked.js")), 403);
}

TEST_F(FilesAnswers, AMissingAssetRootAnswersNotFoundEverywhere) {
    fs::remove_all(dir_.path() / "assets/dist");
    EXPECT_EQ(get("/"), notFound());
    EXPECT_EQ(get("/app.js"), notFound());
}

}  // namespace
}  // namespace frontserver::testing
