// Served names: whatever target a client sends, the chosen file lies inside the asset root.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/static_fallback_handler.h"
#include "http/path.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view target(reinterpret_cast<const char*>(data), size);
    const auto name = frontserver::app::chooseServedName(target);
    if (!name.starts_with(frontserver::app::kAssetRoot)) std::abort();
    const auto resolved = frontserver::http::cleanPath(name);
    if (resolved != "assets/dist" && !resolved.starts_with("assets/dist/")) std::abort();
    // A target without an extension in its last segment always gets the index page.
    const auto slash = target.rfind('/');
    const auto file = slash == std::string_view::npos ? target : target.substr(slash + 1);
    if (file.find('.') == std::string_view::npos && name != frontserver::app::kIndexPage)
        std::abort();
    return 0;
}
