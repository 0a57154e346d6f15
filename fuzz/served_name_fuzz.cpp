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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using frontserver::app::kAssetRoot;
    using frontserver::app::kIndexPage;
    const std::string_view target(reinterpret_cast<const char*>(data), size);
    const auto name = frontserver::app::chooseServedName(target);
    if (name == kIndexPage) return 0;
    if (!name.starts_with(kAssetRoot) || hasDotDotElement(name)) std::abort();
    const auto resolved = frontserver::http::cleanPath(name);
    if (resolved != "assets/dist" && !resolved.starts_with("assets/dist/")) std::abort();
    // A target without an extension in its last segment always gets the index page.
    const auto slash = target.rfind('/');
    const auto file = slash == std::string_view::npos ? target : target.substr(slash + 1);
    if (file.find('.') == std::string_view::npos) std::abort();
    // Cleaning the name changes nothing behind the root: it is handed out cleaned already.
    if (frontserver::http::cleanPath(name.substr(kAssetRoot.size())) !=
        name.substr(kAssetRoot.size()))
        std::abort();
    return 0;
}
