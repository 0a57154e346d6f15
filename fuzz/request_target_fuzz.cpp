// Request targets: parsing, percent-decoding and lexical cleaning of whatever a client sends.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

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

// Cleaning written the slow, obvious way: a stack of elements.
std::string cleanByStack(std::string_view path) {
    const bool rooted = !path.empty() && path.front() == '/';
    std::vector<std::string_view> kept;
    std::size_t leadingDotDots = 0;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view element = path.substr(start, end - start);
        start = end + 1;
        if (element.empty() || element == ".") continue;
        if (element != "..") {
            kept.push_back(element);
        } else if (kept.size() > leadingDotDots) {
            kept.pop_back();
        } else if (!rooted) {
            kept.push_back(element);
            ++leadingDotDots;
        }
    }
    std::string out = rooted ? "/" : "";
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) out += '/';
        out += kept[i];
    }
    return out.empty() ? "." : out;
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
        // In origin form the path is the part in front of the "?", decoded.
        if (!input.empty() && input.front() == '/') {
            const auto decoded = percentDecode(input.substr(0, input.find('?')));
            if (!decoded || *decoded != target->path) std::abort();
            if (target->hasQueryMark && target->rawQuery != input.substr(input.find('?') + 1))
                std::abort();
        }
    }

    // Cleaning agrees with the obvious model, is idempotent, a rooted result never climbs
    // above its root, and it never ends in "/" unless it is the root.
    auto cleaned = cleanPath(input);
    if (cleaned != cleanByStack(input)) std::abort();
    if (cleanPath(cleaned) != cleaned) std::abort();
    if (!input.empty() && input.front() == '/' && hasDotDotElement(cleaned)) std::abort();
    if (cleaned.size() > 1 && cleaned.back() == '/') std::abort();

    // Escaping as a path and decoding gives the bytes back.
    auto decoded = percentDecode(escapePath(input));
    if (!decoded || *decoded != input) std::abort();
    return 0;
}
