#include <gtest/gtest.h>

#include <string>

#include "app/static_fallback_handler.h"
#include "http/path.h"

namespace frontserver::app {
namespace {

constexpr std::string_view kIndex = "./assets/dist/index.html";

std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(ChooseServedName, MapsTargetsToFilesOrTheIndexPage) {
    struct Case {
        std::string target;
        std::string name;
    };
    const Case cases[] = {
        // Client-side routes: no extension in the last segment.
        {"/", std::string(kIndex)},
        {"/app/", std::string(kIndex)},
        {"/a/b/", std::string(kIndex)},
        {"/app/settings", std::string(kIndex)},
        {"*", std::string(kIndex)},
        // Escapes are not decoded.
        {"/a%20b.css", "./assets/dist//a%20b.css"},
        // The last dot starts the extension; a dot alone is one too.
        {"/notes/week.summary", "./assets/dist//notes/week.summary"},
        {"/js/app.min.js", "./assets/dist//js/app.min.js"},
        {"/.env", "./assets/dist//.env"},
        {"/file.", "./assets/dist//file."},
        {"/a/.", "./assets/dist//a"},
        // A backslash behind the last dot cancels the extension; one in front of it does not.
        {"/a\\b.js", "./assets/dist//a\\b.js"},
        {"/a.b\\c", std::string(kIndex)},
        {"/a.b\\", std::string(kIndex)},
        // Absolute form is split and cleaned as a whole.
        {"http://h/x.js", "./assets/dist/http:/h/x.js"},
        {"http://h/x", std::string(kIndex)},
        {"http://h.com", "./assets/dist/http:/h.com"},
        {"http://h", std::string(kIndex)},
        // Cleaning: empty and "." elements go, ".." resolves.
        {"/js/app.js", "./assets/dist//js/app.js"},
        {"/js//app.js", "./assets/dist//js/app.js"},
        {"/./js/./app.js", "./assets/dist//js/app.js"},
        {"/a/b/../app.js", "./assets/dist//a/app.js"},
        {"/a..b/x..y.js", "./assets/dist//a..b/x..y.js"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(chooseServedName(c.target), c.name);
    }
}

// Only the path names a file: dots and slashes in a query neither make a route a file lookup
// nor move the split, and a versioned asset is the asset itself.
TEST(ChooseServedName, TheQueryIsNeverPartOfTheName) {
    struct Case {
        std::string target;
        std::string name;
    };
    const Case cases[] = {
        // Client-side routes.
        {"/verify?token=eyJh.eyJz.c2ln", std::string(kIndex)},
        {"/search?q=1.5", std::string(kIndex)},
        {"/invite?email=a@b.example", std::string(kIndex)},
        {"/app?ref=a.b", std::string(kIndex)},
        {"/x/y?z", std::string(kIndex)},
        {"/x?next=/a/b", std::string(kIndex)},
        {"/x?next=/a/b.js", std::string(kIndex)},
        {"/app/?v=1.2", std::string(kIndex)},
        {"/?a.js", std::string(kIndex)},
        {"?.js", std::string(kIndex)},
        {"http://h/route?q=1.5", std::string(kIndex)},
        // Assets.
        {"/app.js?v=3", "./assets/dist//app.js"},
        {"/app.js?from=/home", "./assets/dist//app.js"},
        {"/app.js?", "./assets/dist//app.js"},
        {"/js/app.js?a?b", "./assets/dist//js/app.js"},
        {"/app.js?x\\y", "./assets/dist//app.js"},
        {"/a%20b.css?q=%2e", "./assets/dist//a%20b.css"},
        {"/a.b\\c?x.js", std::string(kIndex)},
        {"http://h/x.js?v=1", "./assets/dist/http:/h/x.js"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(chooseServedName(c.target), c.name);
    }
}

TEST(ChooseServedName, NeverClimbsOutOfTheAssetRoot) {
    struct Case {
        std::string target;
        std::string name;
    };
    const Case cases[] = {
        {"/../secret.txt", "./assets/dist//secret.txt"},
        {"/" + repeat("../", 40) + "secret.txt", "./assets/dist//secret.txt"},
        {"/a/" + repeat("..//", 40) + "etc/passwd.txt", "./assets/dist//etc/passwd.txt"},
        {"//etc/passwd.txt", "./assets/dist//etc/passwd.txt"},
        // Absolute form is not rooted: ".." elements must not take it above the root.
        {"http://h/x/../../../../../secret.txt", "./assets/dist//secret.txt"},
        {"http://h/x/" + repeat("../", 40) + "secret.txt", "./assets/dist//secret.txt"},
        {"http://h/x/../../..", "./assets/dist/."},
        {"http://h/x?a=/../../../../../secret.txt", std::string(kIndex)},
        {"http:/../../../secret.txt", "./assets/dist//secret.txt"},
        // Escaped dots and slashes are ordinary bytes here (the responder rejects them later).
        {"/%2e%2e/%2e%2e/secret.txt", "./assets/dist//%2e%2e/%2e%2e/secret.txt"},
        {"/..%2f..%2fsecret.txt", "./assets/dist//..%2f..%2fsecret.txt"},
        {"/..\\..\\secret.txt", "./assets/dist//..\\..\\secret.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const auto name = chooseServedName(c.target);
        EXPECT_EQ(name, c.name);
        const auto resolved = http::cleanPath(name);
        EXPECT_TRUE(resolved == "assets/dist" || resolved.starts_with("assets/dist/")) << resolved;
    }
}

}  // namespace
}  // namespace frontserver::app
