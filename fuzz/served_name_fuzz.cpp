// Served names: whatever target a client sends, the chosen file is the index page or lies
// inside the asset root with no ".." element on the way.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/static_fallback_handler.h"
#include "http/path.h"

namespace {

bool hasDotDotElement(std::string_view p) {
    std::size_t start = 0;
    while (start <= p.size()) {
        auto end = p.find('/', start);
        if (end == std::string_view::npos) end = p.size();
        if (p.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

// A cleaned path: "." alone, or elements that are neither empty nor "." with ".." only leading an
// unrooted path, and cleaning it again changes nothing.
void checkCleaned(std::string_view path) {
    const auto cleaned = frontserver::http::cleanPath(path);
    if (frontserver::http::cleanPath(cleaned) != cleaned) std::abort();
    if (cleaned == "." || cleaned == "/") return;
    const bool rooted = cleaned.front() == '/';
    std::size_t start = rooted ? 1 : 0;
    bool leading = !rooted;
    while (start <= cleaned.size()) {
        auto end = cleaned.find('/', start);
        if (end == std::string_view::npos) end = cleaned.size();
        const std::string_view element = std::string_view(cleaned).substr(start, end - start);
        if (element.empty() || element == ".") std::abort();
        if (element == "..") {
            if (!leading) std::abort();
        } else {
            leading = false;
        }
        start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using frontserver::app::kAssetRoot;
    using frontserver::app::kIndexPage;
    const std::string_view target(reinterpret_cast<const char*>(data), size);
    checkCleaned(target);
    const auto name = frontserver::app::chooseServedName(target);
    if (name == kIndexPage) return 0;
    if (!name.starts_with(kAssetRoot) || hasDotDotElement(name)) std::abort();
    const auto resolved = frontserver::http::cleanPath(name);
    if (resolved != "assets/dist" && !resolved.starts_with("assets/dist/")) std::abort();
    // A target without an extension in the last segment of its path (the query names nothing)
    // always gets the index page.
    const auto path = target.substr(0, target.find('?'));
    const auto slash = path.rfind('/');
    const auto file = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (file.find('.') == std::string_view::npos) std::abort();
    // Cleaning the name changes nothing behind the root: it is handed out cleaned already.
    if (frontserver::http::cleanPath(name.substr(kAssetRoot.size())) !=
        name.substr(kAssetRoot.size()))
        std::abort();
    return 0;
}
