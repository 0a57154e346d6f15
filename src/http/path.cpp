#include "http/path.h"

namespace frontserver::http {

std::string cleanPath(std::string_view path) {
    const bool rooted = !path.empty() && path.front() == '/';
    std::string out;
    out.reserve(path.size() + 1);
    if (rooted) out.push_back('/');
    // Elements start behind base; a ".." may remove what lies behind floor (above it are the
    // root and the leading ".." elements of an unrooted path, which nothing can remove).
    const std::size_t base = out.size();
    std::size_t floor = base;

    std::size_t i = 0;
    while (i < path.size()) {
        if (path[i] == '/') {
            ++i;
            continue;
        }
        std::size_t end = path.find('/', i);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view element = path.substr(i, end - i);
        i = end;

        if (element == ".") continue;
        if (element == "..") {
            if (out.size() > floor) {
                const std::size_t slash = out.rfind('/');
                out.resize(slash != std::string::npos && slash >= floor ? slash : floor);
            } else if (!rooted) {
                if (out.size() > base) out.push_back('/');
                out.append("..");
                floor = out.size();
            }
            continue;
        }
        if (out.size() > base) out.push_back('/');
        out.append(element);
    }

    if (out.empty()) return ".";
    return out;
}

}  // namespace frontserver::http
