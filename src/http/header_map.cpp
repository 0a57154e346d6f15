#include "http/header_map.h"

#include <algorithm>
#include <array>

namespace frontserver::http {
namespace {

// Fields kept for reuse by a cleared map, and the largest storage a kept field may hold: enough
// for the headers of ordinary requests, without keeping a huge one's memory.
constexpr std::size_t kSpareFields = 32;
constexpr std::size_t kSpareFieldBytes = 1024;

// RFC 7230 section 3.2.6: tchar.
constexpr bool isTokenCharSlow(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return c != 0 &&
           std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

constexpr auto kTokenChars = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c) table[c] = isTokenCharSlow(static_cast<unsigned char>(c));
    return table;
}();

constexpr bool isTokenChar(unsigned char c) {
    return kTokenChars[c];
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

void canonicalHeaderNameInto(std::string& out, std::string_view name) {
    out.resize(name.size());
    bool upper = true;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (!isTokenChar(static_cast<unsigned char>(c))) {
            out.assign(name);
            return;
        }
        out[i] = upper ? toUpper(c) : toLower(c);
        upper = c == '-';
    }
}

std::string canonicalHeaderName(std::string_view name) {
    std::string out;
    canonicalHeaderNameInto(out, name);
    return out;
}

HeaderMap& HeaderMap::operator=(const HeaderMap& other) {
    if (this == &other) return *this;
    // Field by field, so that the strings already here keep their storage.
    const std::size_t common = std::min(fields_.size(), other.fields_.size());
    for (std::size_t i = 0; i < common; ++i) {
        fields_[i].name.assign(other.fields_[i].name);
        fields_[i].value.assign(other.fields_[i].value);
    }
    while (fields_.size() > other.fields_.size()) {
        keep(std::move(fields_.back()));
        fields_.pop_back();
    }
    for (std::size_t i = common; i < other.fields_.size(); ++i) {
        Field& field = appendField();
        field.name.assign(other.fields_[i].name);
        field.value.assign(other.fields_[i].value);
    }
    return *this;
}

void HeaderMap::clear() {
    for (auto& field : fields_) keep(std::move(field));
    fields_.clear();
}

HeaderMap::Field& HeaderMap::appendField() {
    if (spare_.empty()) return fields_.emplace_back();
    Field& field = fields_.emplace_back(std::move(spare_.back()));
    spare_.pop_back();
    return field;
}

void HeaderMap::keep(Field&& field) {
    if (spare_.size() >= kSpareFields) return;
    if (field.name.capacity() + field.value.capacity() > kSpareFieldBytes) return;
    spare_.push_back(std::move(field));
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
    if (first == fields_.end()) return add(name, value);
    first->value.assign(value);
    const auto rest = std::remove_if(std::next(first), fields_.end(), [&](const Field& f) {
        return equalsIgnoringCase(f.name, name);
    });
    for (auto it = rest; it != fields_.end(); ++it) keep(std::move(*it));
    fields_.erase(rest, fields_.end());
}

void HeaderMap::add(std::string_view name, std::string_view value) {
    Field& field = appendField();
    canonicalHeaderNameInto(field.name, name);
    field.value.assign(value);
}

void HeaderMap::remove(std::string_view name) {
    const auto rest = std::remove_if(fields_.begin(), fields_.end(), [&](const Field& f) {
        return equalsIgnoringCase(f.name, name);
    });
    for (auto it = rest; it != fields_.end(); ++it) keep(std::move(*it));
    fields_.erase(rest, fields_.end());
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
