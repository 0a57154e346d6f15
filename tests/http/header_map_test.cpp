/*
 * Checks canonicalHeaderName and HeaderMap. Names are stored in canonical form unless they hold a
 * byte that cannot appear in a token, lookups ignore case, and repeated names keep their insertion
 * order. set and remove act on every field of a name, and writeSorted emits fields ordered by
 * their name bytes. It also checks that fields a map keeps for reuse never reappear through clear,
 * later adds, copies or moves, and how headerListsToken matches a token in a comma-separated list.
 */
#include "http/header_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace frontserver::http {
namespace {

// The first byte of the name and each byte after a dash go to upper case and the rest to lower
// case. Only a dash starts a word, so an underscore does not. A digit at the start of a word stays
// as it is while the letters after it are lowered, as in 1st-Choice and X-3d. Empty stays empty.
TEST(CanonicalHeaderName, CapitalisesEachDashSeparatedWord) {
    struct Case {
        std::string_view in, out;
    };
    for (const auto& c : {
             Case{"content-type", "Content-Type"},
             Case{"CONTENT-LENGTH", "Content-Length"},
             Case{"x-FORWARDED-for", "X-Forwarded-For"},
             Case{"etag", "Etag"},
             Case{"www-authenticate", "Www-Authenticate"},
             Case{"a--b", "A--B"},
             Case{"-x", "-X"},
             Case{"x-", "X-"},
             Case{"x_y-z", "X_y-Z"},
             Case{"1st-choice", "1st-Choice"},
             Case{"x-3d", "X-3d"},
             Case{"", ""},
         }) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(canonicalHeaderName(c.in), c.out);
    }
}

// Space, colon, non-ASCII bytes, tab, parentheses, slash, at sign or a quote each make the whole
// name come back unchanged, letter case included.
TEST(CanonicalHeaderName, LeavesNamesWithNonTokenBytesAlone) {
    for (std::string_view name : {"foo bar", "content type", "x:y", "na\xc3\xafve-name",
                                  "tab\there", "(comment)", "a/b", "x@y", "\"quoted\""}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(canonicalHeaderName(name), name);
    }
}

// Matching covers the whole name regardless of case, so a prefix or a longer name misses. get
// gives an empty view for a missing name while find gives null, so find or has tells a missing
// field from an empty value.
TEST(HeaderMap, StoresCanonicalNamesAndLooksUpIgnoringCase) {
    HeaderMap h;
    h.add("content-type", "text/plain");
    h.add("x weird", "1");
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h.fields()[0].name, "Content-Type");
    EXPECT_EQ(h.fields()[1].name, "x weird");
    for (std::string_view name : {"Content-Type", "content-type", "CONTENT-TYPE", "cOnTeNt-TyPe"}) {
        SCOPED_TRACE(name);
        ASSERT_NE(h.find(name), nullptr);
        EXPECT_EQ(*h.find(name), "text/plain");
        EXPECT_EQ(h.get(name), "text/plain");
        EXPECT_TRUE(h.has(name));
    }
    EXPECT_EQ(h.get("X WEIRD"), "1");
    EXPECT_EQ(h.find("Content-Typ"), nullptr);
    EXPECT_EQ(h.find("Content-Types"), nullptr);
    EXPECT_EQ(h.get("Missing"), "");
    EXPECT_FALSE(h.has("Missing"));
}

// get returns only the first value. values returns each value in insertion order, the empty one
// included, and an unrelated field in between does not change it.
TEST(HeaderMap, KeepsSeveralValuesInOrder) {
    HeaderMap h;
    h.add("Vary", "a");
    h.add("Age", "1");
    h.add("vary", "b");
    h.add("VARY", "");
    EXPECT_EQ(h.get("Vary"), "a");
    EXPECT_EQ(h.values("vary"), (std::vector<std::string_view>{"a", "b", ""}));
    EXPECT_TRUE(h.values("Missing").empty());
}

// set keeps the position of the first matching field, gives it the new value and drops the later
// ones, so the size goes from four to three and Set-Cookie stays at index 1. An absent name is
// appended in canonical form.
TEST(HeaderMap, SetReplacesEveryValueInPlaceOfTheFirst) {
    HeaderMap h;
    h.add("A", "1");
    h.add("Set-Cookie", "x");
    h.add("B", "2");
    h.add("set-cookie", "y");
    h.set("SET-COOKIE", "z");
    ASSERT_EQ(h.size(), 3u);
    EXPECT_EQ(h.fields()[1].name, "Set-Cookie");
    EXPECT_EQ(h.fields()[1].value, "z");
    EXPECT_EQ(h.values("Set-Cookie"), (std::vector<std::string_view>{"z"}));

    h.set("new-one", "v");
    ASSERT_EQ(h.size(), 4u);
    EXPECT_EQ(h.fields()[3].name, "New-One");
}

// remove deletes every field of the name in any case and leaves other names; an absent name
// changes nothing.
TEST(HeaderMap, RemoveDropsEveryValueOfTheNameOnly) {
    HeaderMap h;
    h.add("Content-Length", "1");
    h.add("Content-Type", "a");
    h.add("content-length", "2");
    h.remove("CONTENT-LENGTH");
    EXPECT_FALSE(h.has("Content-Length"));
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h.get("Content-Type"), "a");
    h.remove("Absent");
    EXPECT_EQ(h.size(), 1u);
    h.clear();
    EXPECT_TRUE(h.empty());
}

// A cleared or thinned map keeps dropped fields behind its live ones for their storage; none
// of them may show through lookups, copies or moves.
TEST(HeaderMap, DroppedFieldsNeverShowThroughReuseCopiesOrMoves) {
    HeaderMap h;
    h.add("A", "1");
    h.add("B", std::string(4000, 'b'));  // too large to keep
    h.add("C", "3");
    h.add("b", "2");
    // Both B fields go, the long one among them, while A and C stay live and lookups of C still
    // work.
    h.remove("B");
    EXPECT_EQ(h.size(), 2u);
    EXPECT_EQ(h.values("B"), std::vector<std::string_view>{});
    EXPECT_EQ(h.get("C"), "3");

    h.clear();
    EXPECT_TRUE(h.empty());
    EXPECT_EQ(h.find("A"), nullptr);
    EXPECT_EQ(h.find("C"), nullptr);
    h.add("d", "4");
    h.set("A", "x");
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h.fields()[0].name, "D");
    EXPECT_EQ(h.fields()[1].name, "A");
    EXPECT_EQ(h.fields()[1].value, "x");

    HeaderMap bigger;
    for (int i = 0; i < 6; ++i) bigger.add("Z" + std::to_string(i), "old");
    bigger = h;  // assigned over more fields than it takes
    ASSERT_EQ(bigger.size(), 2u);
    EXPECT_EQ(bigger.get("D"), "4");
    EXPECT_FALSE(bigger.has("Z3"));

    // The copy must hold only the two live fields of the map it was built from.
    const HeaderMap copy(bigger);
    EXPECT_EQ(copy.size(), 2u);

    HeaderMap moved(std::move(bigger));
    EXPECT_EQ(moved.get("A"), "x");
    EXPECT_TRUE(bigger.empty());  // NOLINT(bugprone-use-after-move): a moved-from map is empty
    bigger.add("E", "5");
    EXPECT_EQ(bigger.size(), 1u);
    // Move-assigning over a map that holds D and A must replace them both, so only E remains.
    moved = std::move(bigger);
    EXPECT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved.get("E"), "5");
    EXPECT_FALSE(moved.has("A"));
}

// Each round reuses the field freed by clear, so its stored name must be rebuilt from the new
// spelling rather than kept from the last one; the space-separated names stay as given.
TEST(HeaderMap, AReusedFieldTakesTheCanonicalFormOfEachNewName) {
    HeaderMap h;
    for (std::string_view name : {"x-a", "X-A", "x-A", "x a", "X A", "x-a"}) {
        SCOPED_TRACE(name);
        h.clear();
        h.add(name, "v");
        EXPECT_EQ(h.fields()[0].name, canonicalHeaderName(name));
    }
    EXPECT_EQ(h.fields()[0].name, "X-A");
}

// Names compare as raw bytes, so canonical upper-case names sort before the lower-case raw one.
// The two Vary fields keep their insertion order. Each field is appended as name, colon, space,
// value and CRLF after the text already in the output.
TEST(HeaderMap, WritesFieldsSortedByNameBytesKeepingTheOrderOfValues) {
    HeaderMap h;
    h.add("x-b", "1");
    h.add("Vary", "first");
    h.add("lower name", "raw");  // not canonicalised, so lower-case: sorts after upper-case
    h.add("Content-Type", "t");
    h.add("vary", "second");
    h.add("X-A", "2");
    h.add("Content-Length", "5");
    std::string out = "HTTP/1.1 200 OK\r\n";
    h.writeSorted(out);
    EXPECT_EQ(out,
              "HTTP/1.1 200 OK\r\n"
              "Content-Length: 5\r\n"
              "Content-Type: t\r\n"
              "Vary: first\r\n"
              "Vary: second\r\n"
              "X-A: 2\r\n"
              "X-B: 1\r\n"
              "lower name: raw\r\n");
}

// An empty map appends nothing, not even a blank line.
TEST(HeaderMap, WritesNothingWhenEmpty) {
    std::string out = "x";
    HeaderMap().writeSorted(out);
    EXPECT_EQ(out, "x");
}

// The value is split at commas, spaces and tabs around each element are ignored, and the match
// ignores case. Empty elements are passed over. A quoted element, a parameter or an inner space
// makes the element differ from the token.
TEST(HeaderListsToken, FindsTheTokenAmongCommaSeparatedValues) {
    struct Case {
        std::string_view value, token;
        bool listed;
    };
    for (const auto& c : {
             Case{"close", "close", true},
             Case{"Close", "close", true},
             Case{"keep-alive, CLOSE", "close", true},
             Case{" \tclose\t ", "close", true},
             Case{"upgrade,close,te", "close", true},
             Case{",,close,", "close", true},
             Case{"", "close", false},
             Case{"closed", "close", false},
             Case{"clo se", "close", false},
             Case{"keep-alive", "close", false},
             Case{"\"close\"", "close", false},
             Case{"close;q=1", "close", false},
             Case{"100-continue", "100-continue", true},
             Case{"100-Continue ", "100-continue", true},
         }) {
        SCOPED_TRACE(std::string(c.value) + " / " + std::string(c.token));
        EXPECT_EQ(headerListsToken(c.value, c.token), c.listed);
    }
}

}  // namespace
}  // namespace frontserver::http
