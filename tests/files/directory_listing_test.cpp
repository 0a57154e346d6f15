/*
 * Tests the two halves of a directory listing. readDirectory reads an open directory descriptor
 * into entries (name and directory flag) plus an errno value, and renderListing turns such entries
 * into an HTML <pre> block with one link per line. Rendering sorts names by raw bytes and adds a
 * slash to directories. It percent-escapes each href and HTML-escapes each shown name.
 */
#include "files/detail/directory_listing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "http/file_descriptor.h"
#include "support/wire.h"

namespace frontserver::files::detail {
namespace {

TEST(RenderListing, SortsByteWiseAndEscapesLinksAndTexts) {
    // The names cover spaces, '&', quotes, angle brackets, '%', colons and bytes above 0x7F, with
    // directories mixed among the files.
    const std::vector<DirectoryEntry> entries = {
        {"b.js", false}, {"a b&c", false},  {"media.d", true},
        {"Zeta", false}, {"<x>\"'", false}, {"c:d", false},
        {"e:f", true},   {"100%", false},   {"\xC3\xA9t\xC3\xA9", false},
        {"a", true},
    };
    // Byte order puts digits and upper case before lower case. A name with a colon gets "./" in
    // front of its href, so the part before the colon cannot be read as a URL scheme. '&' stays
    // raw in the href but becomes &amp; in the text.
    EXPECT_EQ(renderListing(entries),
              "<pre>\n"
              "<a href=\"100%25\">100%</a>\n"
              "<a href=\"%3Cx%3E%22%27\">&lt;x&gt;&#34;&#39;</a>\n"
              "<a href=\"Zeta\">Zeta</a>\n"
              "<a href=\"a/\">a/</a>\n"
              "<a href=\"a%20b&c\">a b&amp;c</a>\n"
              "<a href=\"b.js\">b.js</a>\n"
              "<a href=\"./c:d\">c:d</a>\n"
              "<a href=\"./e:f/\">e:f/</a>\n"
              "<a href=\"media.d/\">media.d/</a>\n"
              "<a href=\"%C3%A9t%C3%A9\">\xC3\xA9t\xC3\xA9</a>\n"
              "</pre>\n");
}

TEST(RenderListing, EmptyDirectoryIsAnEmptyBlock) {
    EXPECT_EQ(renderListing({}), "<pre>\n</pre>\n");
}

TEST(ReadDirectory, ListsEveryEntryButDotAndDotDot) {
    testing::TempDir dir;
    dir.write("file.txt", "x");
    dir.write("sub/inner.txt", "y");
    dir.write(".hidden", "z");
    // The link's entry reports isDirectory false even though its target is a directory, so the
    // flag describes the link itself.
    std::filesystem::create_symlink("sub", dir.path() / "link");
    http::FileDescriptor fd(::open(dir.path().c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY));
    ASSERT_TRUE(fd);

    auto read = readDirectory(fd.get());
    ASSERT_EQ(read.error, 0);
    // No order is promised by readDirectory, so the entries are sorted before they are checked.
    std::sort(read.entries.begin(), read.entries.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    ASSERT_EQ(read.entries.size(), 4u);
    EXPECT_EQ(read.entries[0].name, ".hidden");
    EXPECT_FALSE(read.entries[0].isDirectory);
    EXPECT_EQ(read.entries[1].name, "file.txt");
    EXPECT_FALSE(read.entries[1].isDirectory);
    EXPECT_EQ(read.entries[2].name, "link");
    EXPECT_FALSE(read.entries[2].isDirectory);
    EXPECT_EQ(read.entries[3].name, "sub");
    EXPECT_TRUE(read.entries[3].isDirectory);

    // The caller's descriptor stays open and usable, and a second read starts afresh.
    struct stat info {};
    EXPECT_EQ(::fstat(fd.get(), &info), 0);
    // A second read on the same descriptor again yields all four entries, so a read does not leave
    // the descriptor used up.
    EXPECT_EQ(readDirectory(fd.get()).entries.size(), 4u);
}

TEST(ReadDirectory, ReportsTheErrorForSomethingThatIsNoDirectory) {
    testing::TempDir dir;
    dir.write("file.txt", "x");
    http::FileDescriptor fd(::open((dir.path() / "file.txt").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    const auto read = readDirectory(fd.get());
    // Opening a regular file succeeds, so the failure comes from reading it as a directory. It is
    // reported as ENOTDIR with no entries rather than thrown.
    EXPECT_EQ(read.error, ENOTDIR);
    EXPECT_TRUE(read.entries.empty());
}

}  // namespace
}  // namespace frontserver::files::detail
