/*
 * Checks that cleanPath collapses repeated slashes, drops . elements and trailing slashes, and
 * resolves .. against the element before it, for rooted and unrooted paths. Every expected result
 * is cleaned again to check that it does not change.
 */
#include "http/path.h"

#include <gtest/gtest.h>

namespace frontserver::http {
namespace {

struct Case {
    std::string_view in, out;
};

void expectCleaned(std::initializer_list<Case> cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(cleanPath(c.in), c.out);
        // Cleaning what is already clean changes nothing.
        EXPECT_EQ(cleanPath(c.out), c.out);
    }
}

// A .. at the root is dropped, so a rooted result never rises above /.
TEST(CleanPath, RootedPaths) {
    expectCleaned({
        {"/", "/"},
        {"//", "/"},
        {"///a", "/a"},
        {"/a/", "/a"},
        {"/a//b///c//", "/a/b/c"},
        {"/.", "/"},
        {"/./", "/"},
        {"/./a/./b/.", "/a/b"},
        {"/a/b/../app.js", "/a/app.js"},
        {"/a/b/..", "/a"},
        {"/a/b/../", "/a"},
        {"/a/../..", "/"},
        {"/..", "/"},
        {"/../", "/"},
        {"/../../a", "/a"},
        {"/a/../../b/../c", "/c"},
        {"//js/app.js", "/js/app.js"},
        {"/js//app.js", "/js/app.js"},
    });
}

// An empty path becomes ".". A .. with nothing left to cancel is kept, so unrooted results may
// start with one or more .. elements.
TEST(CleanPath, UnrootedPaths) {
    expectCleaned({
        {"", "."},
        {".", "."},
        {"./", "."},
        {"a", "a"},
        {"a/", "a"},
        {"a//b", "a/b"},
        {"a/..", "."},
        {"a/../", "."},
        {"..", ".."},
        {"../", ".."},
        {"../..", "../.."},
        {"../a/..", ".."},
        {"a/../..", ".."},
        {"a/../../b", "../b"},
        {"../../a/b/../c", "../../a/c"},
        {"abc/def/../../..", ".."},
        {"./../a", "../a"},
        {"./assets/dist//js/app.js", "assets/dist/js/app.js"},
    });
}

// Only an element that is exactly . or .. counts. The query is not split off, so in /x?p=../.. the
// final .. removes the element x?p=.. and leaves /.
TEST(CleanPath, DotsCountOnlyAsWholeElements) {
    expectCleaned({
        {"/a..b", "/a..b"},
        {"/...", "/..."},
        {"/.../a", "/.../a"},
        {"/..a/", "/..a"},
        {"/a./.b", "/a./.b"},
        {"/x?p=..", "/x?p=.."},
        {"/x?p=../..", "/"},
    });
}

// Only a forward slash separates elements, and nothing is decoded, so backslash forms and %2e%2e
// are ordinary names.
TEST(CleanPath, BackslashesAndEscapesAreOrdinaryBytes) {
    expectCleaned({
        {"/a\\..\\b", "/a\\..\\b"},
        {"/a/..\\b", "/a/..\\b"},
        {"\\..", "\\.."},
        {"/a/%2e%2e/b", "/a/%2e%2e/b"},
        {"/a%2f..%2fb", "/a%2f..%2fb"},
        {"/a b/\xff/c", "/a b/\xff/c"},
    });
}

}  // namespace
}  // namespace frontserver::http
