// Request targets: parsing, percent-decoding and lexical cleaning of whatever a client sends.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/path.h"
#include "http/url.h"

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
    std::string_view input(reinterpret_cast<const char*>(data), size);
    using namespace frontserver::http;

    for (bool connect : {false, true}) {
        auto target = parseRequestTarget(input, connect);
        if (!target) continue;
        // The query is what follows the first "?", byte for byte.
        if (target->hasQueryMark && input.find('?') == std::string_view::npos) std::abort();
        if (!target->rawQuery.empty() && input.find(target->rawQuery) == std::string_view::npos)
            std::abort();
    }

    // Cleaning is idempotent, a rooted result never climbs above its root, and it never ends
    // in "/" unless it is the root.
    auto cleaned = cleanPath(input);
    if (cleanPath(cleaned) != cleaned) std::abort();
    if (!input.empty() && input.front() == '/' && hasDotDotElement(cleaned)) std::abort();
    if (cleaned.size() > 1 && cleaned.back() == '/') std::abort();

    // Escaping as a path and decoding gives the bytes back.
    auto decoded = percentDecode(escapePath(input));
    if (!decoded || *decoded != input) std::abort();
    return 0;
}
