// HTTP dates in their three forms: whatever parses formats back to a date that parses the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http/date.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    using namespace frontserver::http;
    auto t = parseHttpDate(input);
    if (!t) return 0;
    auto text = formatHttpDate(*t);
    if (text.size() != kHttpDateBytes) std::abort();
    auto again = parseHttpDate(text);
    if (!again || *again != *t) std::abort();
    return 0;
}
