#include "http/path.h"

namespace frontserver::http {

namespace {

// Whether cleaning leaves path as it is: no empty, "." or ".." element and no slash at the
// end. Nearly every path a client asks for is like that.
bool isClean(std::string_view path) {
    if (path == "/") return true;
    // One pass over the bytes: the length of the current element and how many of its bytes
    // are dots tell an empty, "." or ".." element.
    const auto dotsOnly = [](std::size_t length, std::size_t dots) {
        return length == 0 || (dots == length && length <= 2);
    };
    std::size_t length = 0;
    std::size_t dots = 0;
    for (std::size_t i = !path.empty() && path.front() == '/' ? 1 : 0; i < path.size(); ++i) {
        if (path[i] == '/') {
            if (dotsOnly(length, dots)) return false;
            length = dots = 0;
            continue;
        }
        ++length;
        dots += path[i] == '.';
    }
    return !dotsOnly(length, dots);
}

}  // namespace

std::string cleanPath(std::string_view path) {
    if (isClean(path)) return std::string(path);
    const bool rooted = !path.empty() && path.front() == '/';
    // The result is never longer than the path: every element it keeps, and every ".." of an
    // unrooted path, comes from the path with a slash before or behind it.
    std::string out(path.size() + 1, '\0');
    char* const text = out.data();
    std::size_t length = 0;
    if (rooted) text[length++] = '/';
    // Elements start behind base; a ".." may remove what lies behind floor (above it are the
    // root and the leading ".." elements of an unrooted path, which nothing can remove).
    const std::size_t base = length;
    std::size_t floor = base;

    std::size_t i = 0;
    while (i < path.size()) {
        if (path[i] == '/') {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < path.size() && path[end] != '/') ++end;
        const std::string_view element = path.substr(i, end - i);
        i = end;

        if (element == ".") continue;
        if (element == "..") {
            if (length > floor) {
                std::size_t slash = length;
                while (slash > floor && text[slash - 1] != '/') --slash;
                // Back to the slash before the last element, or to the floor when there is none.
                length = slash > floor ? slash - 1 : floor;
            } else if (!rooted) {
                if (length > base) text[length++] = '/';
                text[length++] = '.';
                text[length++] = '.';
                floor = length;
            }
            continue;
        }
        if (length > base) text[length++] = '/';
        element.copy(text + length, element.size());
        length += element.size();
    }

    if (length == 0) return ".";
    out.resize(length);
    return out;
}

}  // namespace frontserver::http
