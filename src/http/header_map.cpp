#include "http/header_map.h"

#include <algorithm>
#include <array>
#include <utility>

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
    // Stored names are canonical and most lookups spell them so.
    if (a == b) return true;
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

// The canonical form of each byte: kCanonical[0] behind a letter or digit, kCanonical[1] at
// the start of a word; 0 for a byte that is not a token character.
constexpr auto kCanonical = [] {
    std::array<std::array<char, 256>, 2> table{};
    for (int c = 0; c < 256; ++c) {
        if (!isTokenChar(static_cast<unsigned char>(c))) continue;
        table[0][c] = toLower(static_cast<char>(c));
        table[1][c] = toUpper(static_cast<char>(c));
    }
    return table;
}();

}  // namespace

void canonicalHeaderNameInto(std::string& out, std::string_view name) {
    out.assign(name);
    std::size_t wordStart = 1;
    for (char& c : out) {
        const auto byte = static_cast<unsigned char>(c);
        const char canonical = kCanonical[wordStart][byte];
        if (canonical == 0) {
            out.assign(name);
            return;
        }
        c = canonical;
        wordStart = byte == '-';
    }
}

std::string canonicalHeaderName(std::string_view name) {
    std::string out;
    canonicalHeaderNameInto(out, name);
    return out;
}

HeaderMap::HeaderMap(const HeaderMap& other)
    : fields_(other.fields_.begin(),
              other.fields_.begin() + static_cast<std::ptrdiff_t>(other.live_)),
      live_(other.live_) {}

HeaderMap::HeaderMap(HeaderMap&& other) noexcept
    : fields_(std::move(other.fields_)), live_(std::exchange(other.live_, 0)) {
    other.fields_.clear();
}

HeaderMap& HeaderMap::operator=(HeaderMap&& other) noexcept {
    if (this == &other) return *this;
    fields_ = std::move(other.fields_);
    live_ = std::exchange(other.live_, 0);
    other.fields_.clear();
    return *this;
}

HeaderMap& HeaderMap::operator=(const HeaderMap& other) {
    if (this == &other) return *this;
    // Field by field, so that the strings already here keep their storage.
    live_ = 0;
    for (const Field& from : other.fields()) {
        Field& field = appendField();
        field.name.assign(from.name);
        field.value.assign(from.value);
    }
    return *this;
}

void HeaderMap::clear() {
    // Storage beyond what ordinary headers need is given back rather than kept.
    if (fields_.size() > kSpareFields) fields_.resize(kSpareFields);
    for (Field& field : fields_) {
        if (field.name.capacity() + field.value.capacity() > kSpareFieldBytes) field = Field{};
    }
    live_ = 0;
}

HeaderMap::Field& HeaderMap::appendField() {
    if (live_ == fields_.size()) fields_.emplace_back();
    return fields_[live_++];
}

void HeaderMap::removeFrom(std::size_t first, std::string_view name) {
    std::size_t kept = first;
    for (std::size_t i = first; i < live_; ++i) {
        if (equalsIgnoringCase(fields_[i].name, name)) continue;
        if (i != kept) std::swap(fields_[i], fields_[kept]);
        ++kept;
    }
    live_ = kept;
}

const std::string* HeaderMap::find(std::string_view name) const {
    for (const auto& f : fields()) {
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
    for (const auto& f : fields()) {
        if (equalsIgnoringCase(f.name, name)) out.emplace_back(f.value);
    }
    return out;
}

void HeaderMap::set(std::string_view name, std::string_view value) {
    // The first field under the name keeps its place so that fields() stays in the order the
    // names first appeared.
    for (std::size_t i = 0; i < live_; ++i) {
        if (!equalsIgnoringCase(fields_[i].name, name)) continue;
        fields_[i].value.assign(value);
        removeFrom(i + 1, name);
        return;
    }
    add(name, value);
}

void HeaderMap::add(std::string_view name, std::string_view value) {
    Field& field = appendField();
    // Every stored name is its own canonical form, and a reused field often held this very
    // name for the request before: then there is nothing to rewrite.
    if (field.name != name) canonicalHeaderNameInto(field.name, name);
    field.value.assign(value);
}

void HeaderMap::remove(std::string_view name) {
    removeFrom(0, name);
}

void HeaderMap::writeSorted(std::string& out) const {
    std::vector<const Field*> order;
    order.reserve(live_);
    std::size_t bytes = 0;
    for (const auto& f : fields()) {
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
