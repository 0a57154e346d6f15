#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace frontserver::files::detail {

struct DirectoryEntry {
    std::string name;
    bool isDirectory = false;
};

struct DirectoryRead {
    std::vector<DirectoryEntry> entries;  // without "." and ".."
    int error = 0;                        // errno of the failure, 0 when every entry was read
};

// Reads every entry of the open directory fd, from its start. fd stays open and owned by the
// caller. A symbolic link counts as what it is, not as what it points to.
[[nodiscard]] DirectoryRead readDirectory(int fd);

// A link to name relative to the directory that holds it, as the listing writes it: escaped
// as a URL path, with "./" in front when a ":" before its first "/" would otherwise make the
// link read as a scheme.
[[nodiscard]] std::string relativeLink(std::string_view name);

// The listing page: the entries sorted by name (byte order), one link each, directories with a
// trailing "/". Link targets are relative links, link texts escaped as HTML.
[[nodiscard]] std::string renderListing(std::vector<DirectoryEntry> entries);

}  // namespace frontserver::files::detail
