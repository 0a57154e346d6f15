// The example application in examples/ is served as it would be by
// `cd examples && ../build/frontserver`: every client-side route gets its page, and every
// asset that page refers to exists with its type.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/startup.h"
#include "support/wire.h"
#include "wire/files_fixture.h"

namespace frontserver::testing {
namespace {

const std::filesystem::path kExamples =
    std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "examples";

std::string get(std::uint16_t port, std::string_view target) {
    Client client(port);
    client.send("GET " + std::string(target) + " HTTP/1.1\r\nHost: example\r\n\r\n");
    return client.readResponse();
}

TEST(ExampleApplication, RoutesGetThePageAndThePageItsAssets) {
    ASSERT_TRUE(std::filesystem::exists(kExamples / "assets/dist/index.html")) << kExamples;
    ScopedWorkingDirectory cwd(kExamples);
    auto router = app::buildRouter();
    TestServer server(
        [&router](http::ResponseWriter& w, const http::Request& r) { router.serveRequest(w, r); });

    const auto page = get(server.port(), "/");
    ASSERT_EQ(statusOf(page), 200);
    EXPECT_EQ(headerOf(page, "Content-Type"), "text/html; charset=utf-8");
    for (const char* route : {"/app/settings", "/about", "/no/such/view"}) {
        SCOPED_TRACE(route);
        EXPECT_EQ(bodyOf(get(server.port(), route)), bodyOf(page));
    }

    // Absolute references only: the page is also served at /app/settings, where a relative
    // one would point into /app/.
    const std::string html = bodyOf(page);
    std::vector<std::string> references;
    for (const std::string attribute : {"src=\"", "href=\""}) {
        for (auto at = html.find(attribute); at != std::string::npos;
             at = html.find(attribute, at + 1)) {
            const auto begin = at + attribute.size();
            const std::string target = html.substr(begin, html.find('"', begin) - begin);
            if (target.ends_with(".js") || target.ends_with(".css")) references.push_back(target);
        }
    }
    for (const auto& target : references) {
        SCOPED_TRACE(target);
        EXPECT_TRUE(target.starts_with("/"));
        const auto response = get(server.port(), target);
        EXPECT_EQ(statusOf(response), 200);
        EXPECT_EQ(headerOf(response, "Content-Type"), target.ends_with(".js")
                                                          ? "text/javascript; charset=utf-8"
                                                          : "text/css; charset=utf-8");
    }
    EXPECT_EQ(references.size(), 2u);
}

}  // namespace
}  // namespace frontserver::testing
