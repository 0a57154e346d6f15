// Hostile request targets: nothing outside assets/dist is ever served. The fixture keeps
// secrets beside assets/dist (in assets/) and beside assets (in the working directory), under
// names that a climbing target would reach.

#include <gtest/gtest.h>

#include <string>

#include "wire/files_fixture.h"

namespace frontserver::testing {
namespace {

std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

using FilesTraversal = FilesWireTest;

TEST_F(FilesTraversal, NoTargetReachesAFileOutsideTheAssetRoot) {
    struct Case {
        std::string target;
        int status;  // 400 from the ".." check or the server's own parser, 404, or the index page
    };
    const Case cases[] = {
        {"/../secret.txt", 400},
        {"/../secret.js", 400},
        {"/../../secret.js", 400},
        {"/" + repeat("../", 40) + "secret.js", 400},
        {"/..", 400},
        {"/%2e%2e/secret.js", 400},
        {"/%2E%2e/%2e%2E/secret.js", 400},
        {"/.%2e/.%2E/secret.js", 400},
        {"/..%2fsecret.js", 400},
        {"/..%2f..%2fsecret.js", 400},
        {"/..%2F..%2F" + repeat("..%2F", 20) + "secret.js", 400},
        {"/%2F..%2F..%2Fsecret.js", 400},
        {"/%2F..%2F..", 400},
        {"/..%5csecret.js", 400},
        {"/a/..%5c..%5csecret.js", 400},
        {"/assets/dist/../../secret.js", 400},
        {"http://h/../secret.js", 400},
        {"http://h/%2e%2e/%2e%2e/secret.js", 400},
        // The query names no file, whatever slashes and dots it holds: these are routes.
        {"/x?next=/../secret.js", 200},
        {"/x?next=/../../secret.js", 200},
        {"/x?next=/" + repeat("../", 40) + "secret.js", 200},
        {"http://h/x?a=/../../../../../secret.js", 200},
        {"http://h/x?a=/../../../../secret.js", 200},
        {"http://h/x?a=/" + repeat("../", 40) + "secret.js", 200},
        {"http://h/x?a=/../../../../../secret.txt", 200},
        // Escapes that decode to no ".." are looked up literally.
        {"/%252e%252e/secret.js", 404},
        {"/....//secret.js", 404},
        {"//secret.js", 404},
        {"//etc/passwd", 200},
        {"///etc/passwd.txt", 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        for (const char* method : {"GET", "HEAD"}) {
            const auto response = send(method, c.target);
            EXPECT_EQ(statusOf(response), c.status) << method << "\n" << response;
            EXPECT_EQ(response.find(kSecret), std::string::npos) << response;
            EXPECT_EQ(response.find(kAssetsSecret), std::string::npos) << response;
        }
    }
    // The server kept serving through all of it.
    EXPECT_EQ(statusOf(get("/app.js")), 200);
}

TEST_F(FilesTraversal, BackslashesAreNoWayOut) {
    // Raw backslashes may be refused by the server's own parser (400 Bad Request); either way
    // no secret comes back.
    for (const char* target : {"/..\\secret.js", "/a\\..\\..\\secret.js", "/\\..\\secret.js"}) {
        SCOPED_TRACE(target);
        const auto response = get(target);
        EXPECT_NE(statusOf(response), 200) << response;
        EXPECT_EQ(response.find(kSecret), std::string::npos) << response;
        EXPECT_EQ(response.find(kAssetsSecret), std::string::npos) << response;
    }
    // In the query they name nothing: the route gets the index page.
    const auto inQuery = get("/x?a=\\..\\..\\secret.js");
    EXPECT_EQ(statusOf(inQuery), 200) << inQuery;
    EXPECT_EQ(bodyOf(inQuery), kIndexHtml);
}

}  // namespace
}  // namespace frontserver::testing
