/*
 * Tests a table that maps file extensions to content types, built from a fixed built-in map plus a
 * mime.types file whose path is given to the constructor. The file is not read at construction but
 * once, at the first lookup, even when threads race to make it; its entries add to the built-in
 * ones or replace them. A lookup that finds no exact spelling is retried lower-cased, and one that
 * finds nothing gives an empty view. detail::isMediaType and detail::withTextCharset are tested on
 * their own: the first judges a type string, and the second appends a UTF-8 charset to text types
 * that name none.
 */
#include "files/content_types.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/wire.h"

namespace frontserver::files {
namespace {

// A path that does not exist leaves the built-in entries alone in the table, and a missing file
// causes no error.
constexpr std::string_view kNoSystemTable = "/nonexistent/mime.types";

TEST(ContentTypes, BuiltInTableStandsAloneWithoutASystemTable) {
    const ContentTypes types{std::string(kNoSystemTable)};
    struct Case {
        std::string_view extension, type;
    };
    // Built-in text types already carry a UTF-8 charset; a key needs a leading dot and a name, so
    // "", "." and "js" find nothing.
    for (const auto& c : {
             Case{".avif", "image/avif"},
             Case{".css", "text/css; charset=utf-8"},
             Case{".gif", "image/gif"},
             Case{".htm", "text/html; charset=utf-8"},
             Case{".html", "text/html; charset=utf-8"},
             Case{".jpeg", "image/jpeg"},
             Case{".jpg", "image/jpeg"},
             Case{".js", "text/javascript; charset=utf-8"},
             Case{".json", "application/json"},
             Case{".mjs", "text/javascript; charset=utf-8"},
             Case{".pdf", "application/pdf"},
             Case{".png", "image/png"},
             Case{".svg", "image/svg+xml"},
             Case{".wasm", "application/wasm"},
             Case{".webp", "image/webp"},
             Case{".xml", "text/xml; charset=utf-8"},
             // Lower-cased when the exact spelling is unknown.
             Case{".JS", "text/javascript; charset=utf-8"},
             Case{".Html", "text/html; charset=utf-8"},
             // Unknown, and not an extension at all.
             Case{".md", ""},
             Case{".txt", ""},
             Case{"js", ""},
             Case{"", ""},
             Case{".", ""},
         }) {
        SCOPED_TRACE(c.extension);
        EXPECT_EQ(types.lookup(c.extension), c.type);
    }
}

TEST(ContentTypes, SystemTableAddsAndReplacesEntries) {
    testing::TempDir dir;
    // Each line is a type followed by blank-separated extensions. The file mixes comment lines,
    // blank lines, a trailing '#' comment, a CRLF ending and several malformed types, and none of
    // these may spoil the lines around them.
    dir.write("mime.types",
              "# comment line js\n"
              "text/plain\t\ttxt TEXT\n"
              "text/markdown\t\t\tmd markdown   # trailing comment\n"
              "text/x-latin;charset=latin1 lat\n"
              "text/x-quoted;CharSet=\"utf-8\" qtd\n"
              "application/javascript js\n"
              "image/x-Thing THG\n"
              "not-a-media-type bad\n"
              "text/ empty\n"
              "te@xt/plain at\n"
              "text/plain;charset broken\n"
              "application/without-extensions\n"
              "\n"
              "   \t  \n"
              "image/x-crlf crlf\r\n");
    // Each test points the constructor at its own temporary file, so no test reads another test's
    // table.
    const ContentTypes types{(dir.path() / "mime.types").string()};
    struct Case {
        std::string_view extension, type;
    };
    for (const auto& c : {
             // A text type from the file that has no charset gains "; charset=utf-8", while one
             // that names a charset, in any case, stays byte for byte with no space added. ".js"
             // comes from the file, replacing the built-in entry, while ".png" is still the
             // built-in one. The words of a comment line never become extensions.
             Case{".txt", "text/plain; charset=utf-8"},
             Case{".TEXT", "text/plain; charset=utf-8"},
             Case{".text", "text/plain; charset=utf-8"},
             Case{".md", "text/markdown; charset=utf-8"},
             Case{".markdown", "text/markdown; charset=utf-8"},
             Case{".lat", "text/x-latin;charset=latin1"},
             Case{".qtd", "text/x-quoted;CharSet=\"utf-8\""},
             Case{".js", "application/javascript"},
             Case{".JS", "application/javascript"},
             Case{".THG", "image/x-Thing"},
             Case{".thg", "image/x-Thing"},
             Case{".crlf", "image/x-crlf"},
             Case{".bad", ""},
             Case{".empty", ""},
             Case{".at", ""},
             Case{".broken", ""},
             Case{".comment", ""},
             Case{".png", "image/png"},
         }) {
        SCOPED_TRACE(c.extension);
        EXPECT_EQ(types.lookup(c.extension), c.type);
    }
}

TEST(ContentTypes, SystemTableIsReadOnceAtTheFirstLookup) {
    testing::TempDir dir;
    dir.write("mime.types", "text/markdown md\n");
    const ContentTypes types{(dir.path() / "mime.types").string()};
    // Written after construction but before the first lookup: it counts.
    dir.write("mime.types", "text/x-later md\n");
    // The replacement type is also text, so it gains the charset suffix too.
    EXPECT_EQ(types.lookup(".md"), "text/x-later; charset=utf-8");
    // After the first lookup the table is fixed.
    dir.write("mime.types", "text/x-too-late md\n");
    EXPECT_EQ(types.lookup(".md"), "text/x-later; charset=utf-8");
}

TEST(ContentTypes, ConcurrentFirstLookupsAllSeeTheCompletedTable) {
    testing::TempDir dir;
    std::string table;
    // A large table stretches the first read, so the eight threads' first lookups can overlap it;
    // each must find the last entry, so no lookup may see a partly filled table.
    for (int i = 0; i < 2000; ++i)
        table += "application/x-e" + std::to_string(i) + " e" + std::to_string(i) + "\n";
    dir.write("mime.types", table);
    const ContentTypes types{(dir.path() / "mime.types").string()};
    std::vector<std::string> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = std::string(types.lookup(".e1999")); });
    for (auto& t : threads) t.join();
    for (const auto& s : seen) EXPECT_EQ(s, "application/x-e1999");
}

TEST(ContentTypes, ProcessTableReadsTheSystemFileWhenPresent) {
    // system() is the process-wide table read from kSystemTablePath, so which branch runs below
    // depends on whether that file exists on the test machine.
    const auto& types = ContentTypes::system();
    // Built-in entries hold either way (Debian's table agrees on these).
    EXPECT_EQ(types.lookup(".js"), "text/javascript; charset=utf-8");
    EXPECT_EQ(types.lookup(".png"), "image/png");
    std::ifstream system{std::string(ContentTypes::kSystemTablePath)};
    if (!system) {
        // ".txt" has no built-in entry, so without the file it must come back empty.
        EXPECT_EQ(types.lookup(".txt"), "");
        return;
    }
    // Pick an entry the built-in table lacks and check that it arrived.
    std::string line;
    // Takes the first line that is not a comment and has an extension after its type, builds
    // ".ext" from its first extension and checks only that one. A line holding only a type is
    // skipped.
    while (std::getline(system, line)) {
        if (line.empty() || line[0] == '#') continue;
        const auto blank = line.find_first_of(" \t");
        if (blank == std::string::npos) continue;
        const auto ext = line.find_first_not_of(" \t", blank);
        if (ext == std::string::npos) continue;
        const auto end = line.find_first_of(" \t", ext);
        const std::string extension = "." + line.substr(ext, end - ext);
        SCOPED_TRACE(line);
        EXPECT_FALSE(types.lookup(extension).empty());
        return;
    }
}

TEST(MediaType, AcceptsTypesWithWellFormedParameters) {
    for (std::string_view valid :
         {"text/plain", "application/vnd.api+json", "text/plain; charset=utf-8",
          "text/plain;charset=utf-8", "a/b; x=\"q;v\"; y=z", "a/b;", "a/b; x=\"esc\\\"aped\""}) {
        SCOPED_TRACE(valid);
        // Parameters are name=value pairs after semicolons. A quoted value may hold semicolons and
        // backslash escapes, and a trailing lone ';' is allowed.
        EXPECT_TRUE(detail::isMediaType(valid));
    }
    for (std::string_view invalid :
         {"", "text", "text/", "/plain", "te xt/plain", "text/pl@in", "text/plain; charset",
          "text/plain; =x", "a/b; x=\"open", "a/b; x=y z"}) {
        SCOPED_TRACE(invalid);
        // Rejected forms include a parameter name without a value, a value without a name, an
        // unclosed quote and a space inside an unquoted value.
        EXPECT_FALSE(detail::isMediaType(invalid));
    }
}

TEST(MediaType, TextTypesWithoutCharsetGetUtf8) {
    struct Case {
        std::string_view in, out;
    };
    for (const auto& c :
         {Case{"text/plain", "text/plain; charset=utf-8"},
          Case{"TEXT/CSV", "TEXT/CSV; charset=utf-8"},
          Case{"text/html; level=1", "text/html; level=1; charset=utf-8"},
          Case{"text/html; Charset=latin1", "text/html; Charset=latin1"},
          Case{"application/json", "application/json"}, Case{"image/svg+xml", "image/svg+xml"}}) {
        SCOPED_TRACE(c.in);
        // The "text" type and the charset name are matched ignoring case, and the charset goes
        // after any other parameters; non-text types come back unchanged.
        EXPECT_EQ(detail::withTextCharset(c.in), c.out);
    }
}

}  // namespace
}  // namespace frontserver::files
