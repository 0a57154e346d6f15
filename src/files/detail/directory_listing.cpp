#include "files/detail/directory_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "http/url.h"

namespace frontserver::files::detail {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

bool isDirectoryEntry(DIR* dir, const dirent& entry) {
    if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
    // Some file systems leave the type out of the entry; ask for it, without following links.
    struct stat info {};
    if (::fstatat(::dirfd(dir), entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return S_ISDIR(info.st_mode);
}

bool isDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

DirectoryRead readDirectory(int fd) {
    DirectoryRead result;
    // closedir closes the descriptor it was given, so it gets a duplicate of the caller's.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        result.error = errno;
        return result;
    }
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(own));
    if (!dir) {
        result.error = errno;
        ::close(own);
        return result;
    }
    // The duplicate shares the caller's file position, which an earlier read may have moved.
    ::rewinddir(dir.get());
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            result.error = errno;
            break;
        }
        if (isDotOrDotDot(entry->d_name)) continue;
        result.entries.push_back({entry->d_name, isDirectoryEntry(dir.get(), *entry)});
    }
    return result;
}

std::string relativeLink(std::string_view name) {
    const auto colon = name.find(':');
    const bool looksLikeScheme = colon != std::string_view::npos && colon < name.find('/');
    std::string link = looksLikeScheme ? "./" : "";
    link += http::escapePath(name);
    return link;
}

std::string renderListing(std::vector<DirectoryEntry> entries) {
    std::sort(entries.begin(), entries.end(),
              [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
    std::string page = "<pre>\n";
    for (auto& entry : entries) {
        if (entry.isDirectory) entry.name += '/';
        page += "<a href=\"";
        page += relativeLink(entry.name);
        page += "\">";
        page += http::escapeHtml(entry.name);
        page += "</a>\n";
    }
    page += "</pre>\n";
    return page;
}

}  // namespace frontserver::files::detail
