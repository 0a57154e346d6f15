#pragma once

#include <string>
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

// The listing page: the entries sorted by name (byte order), one link each, directories with a
// trailing "/". Link targets are escaped as URL paths ("./" in front of a name whose ":" would
// otherwise read as a scheme), link texts as HTML.
[[nodiscard]] std::string renderListing(std::vector<DirectoryEntry> entries);

}  // namespace frontserver::files::detail
