#include "http/header_map.h"

#include <algorithm>

namespace frontserver::http {
namespace {

// RFC 7230 section 3.2.6: tchar.
constexpr bool isTokenChar(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return c != 0 &&
           std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

constexpr char toLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
constexpr char toUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (toLower(a[i]) != toLower(b[i])) return false;
    }
    return true;
}

constexpr bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

std::string canonicalHeaderName(std::string_view name) {
    std::string out(name);
    for (char c : name) {
        if (!isTokenChar(static_cast<unsigned char>(c))) return out;
    }
    bool upper = true;
    for (char& c : out) {
        c = upper ? toUpper(c) : toLower(c);
        upper = c == '-';
    }
    return out;
}

const std::string* HeaderMap::find(std::string_view name) const {
    for (const auto& f : fields_) {
        if (equalsIgnoringCase(f.name, name)) return &f.value;
    }
    return nullptr;
}

std::string_view HeaderMap::get(std::string_view name) const {
    const std::string* v = find(name);
    return v ? std::string_view(*v) : std::string_view();
}

std::vector<std::string_view> HeaderMap::values(std::string_view name) const {
    std::vector<std::string_view> out;
    for (const auto& f : fields_) {
        if (equalsIgnoringCase(f.name, name)) out.emplace_back(f.value);
    }
    return out;
}

void HeaderMap::set(std::string_view name, std::string_view value) {
    // The first field under the name keeps its place so that fields() stays in the order the
    // names first appeared.
    auto first = std::find_if(fields_.begin(), fields_.end(),
                              [&](const Field& f) { return equalsIgnoringCase(f.name, name); });
    if (first == fields_.end()) {
        fields_.push_back({canonicalHeaderName(name), std::string(value)});
        return;
    }
    first->value.assign(value);
    fields_.erase(std::remove_if(std::next(first), fields_.end(),
                                 [&](const Field& f) { return equalsIgnoringCase(f.name, name); }),
                  fields_.end());
}

void HeaderMap::add(std::string_view name, std::string_view value) {
    fields_.push_back({canonicalHeaderName(name), std::string(value)});
}

void HeaderMap::remove(std::string_view name) {
    fields_.erase(std::remove_if(fields_.begin(), fields_.end(),
                                 [&](const Field& f) { return equalsIgnoringCase(f.name, name); }),
                  fields_.end());
}

void HeaderMap::writeSorted(std::string& out) const {
    std::vector<const Field*> order;
    order.reserve(fields_.size());
    std::size_t bytes = 0;
    for (const auto& f : fields_) {
        order.push_back(&f);
        bytes += f.name.size() + f.value.size() + 4;
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const Field* a, const Field* b) { return a->name < b->name; });
    out.reserve(out.size() + bytes);
    for (const Field* f : order) {
        out.append(f->name).append(": ").append(f->value).append("\r\n");
    }
}

bool headerListsToken(std::string_view value, std::string_view token) {
    while (true) {
        std::size_t comma = value.find(',');
        if (equalsIgnoringCase(trimBlanks(value.substr(0, comma)), token)) return true;
        if (comma == std::string_view::npos) return false;
        value.remove_prefix(comma + 1);
    }
}

}  // namespace frontserver::http
