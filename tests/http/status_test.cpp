/*
 * Checks the HTTP status helpers. reasonPhrase must return the registered phrase for a known code
 * and an empty string for any other. statusAllowsBody must refuse a body for 1xx, 204 and 304 and
 * allow it for every other code tried.
 */
#include "http/status.h"

#include <gtest/gtest.h>

namespace frontserver::http {
namespace {

TEST(ReasonPhrase, GivesTheRegisteredPhrase) {
    struct Case {
        int code;
        std::string_view phrase;
    };
    for (const auto& c : {
             Case{100, "Continue"},
             Case{200, "OK"},
             Case{204, "No Content"},
             Case{206, "Partial Content"},
             Case{301, "Moved Permanently"},
             Case{304, "Not Modified"},
             Case{307, "Temporary Redirect"},
             Case{400, "Bad Request"},
             Case{403, "Forbidden"},
             Case{404, "Not Found"},
             Case{412, "Precondition Failed"},
             Case{416, "Requested Range Not Satisfiable"},
             Case{417, "Expectation Failed"},
             Case{431, "Request Header Fields Too Large"},
             Case{500, "Internal Server Error"},
             Case{501, "Not Implemented"},
             Case{505, "HTTP Version Not Supported"},
             Case{511, "Network Authentication Required"},
         }) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(reasonPhrase(c.code), c.phrase);
    }
}

TEST(ReasonPhrase, IsEmptyForUnregisteredCodes) {
    // These probe just outside the 1xx to 5xx classes (99, 600), unassigned codes inside a class
    // (209, 306, 419) and a negative value.
    for (int code : {0, 99, 199, 209, 306, 419, 499, 509, 600, 999, -200}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(reasonPhrase(code), "");
    }
}

TEST(StatusAllowsBody, RefusesInformationalNoContentAndNotModified) {
    // 150 and 199 have no registered phrase, so the whole 1xx range must be refused, not only the
    // named codes.
    for (int code : {100, 101, 150, 199, 204, 304}) {
        SCOPED_TRACE(code);
        EXPECT_FALSE(statusAllowsBody(code));
    }
    for (int code : {200, 201, 205, 206, 301, 303, 400, 404, 500}) {
        SCOPED_TRACE(code);
        EXPECT_TRUE(statusAllowsBody(code));
    }
}

}  // namespace
}  // namespace frontserver::http
