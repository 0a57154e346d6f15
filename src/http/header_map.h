#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace frontserver::http {

// The canonical spelling of a header name: the first letter and every letter behind a "-"
// upper-case, the others lower-case ("content-type" -> "Content-Type"). A name holding a byte
// that is not an HTTP token character is returned unchanged.
[[nodiscard]] std::string canonicalHeaderName(std::string_view name);

// Writes the canonical spelling of name into out, reusing out's storage.
void canonicalHeaderNameInto(std::string& out, std::string_view name);

// Header fields of a request or a response. Names are stored canonical and compared without
// regard to letter case; a name may carry several values, kept in the order they were added.
// Not thread-safe: each map belongs to one request.
//
// A map is reused from request to request: clear() keeps the fields it drops, with their
// storage, behind the live ones, and the next fields are written into them, so that a steady
// stream of requests costs no allocation for their headers. A copy takes the live fields only.
class HeaderMap {
public:
    struct Field {
        std::string name;
        std::string value;
    };

    HeaderMap() = default;
    HeaderMap(const HeaderMap& other);
    HeaderMap& operator=(const HeaderMap& other);
    HeaderMap(HeaderMap&& other) noexcept;
    HeaderMap& operator=(HeaderMap&& other) noexcept;
    ~HeaderMap() = default;

    // The first value under name, or nullptr.
    [[nodiscard]] const std::string* find(std::string_view name) const;
    // The first value under name, or an empty view.
    [[nodiscard]] std::string_view get(std::string_view name) const;
    [[nodiscard]] bool has(std::string_view name) const { return find(name) != nullptr; }
    [[nodiscard]] std::vector<std::string_view> values(std::string_view name) const;

    // Replaces every value under name with this one.
    void set(std::string_view name, std::string_view value);
    void add(std::string_view name, std::string_view value);
    void remove(std::string_view name);
    void clear();
    // Exchanges the fields and the kept storage of two maps.
    void swap(HeaderMap& other) noexcept {
        fields_.swap(other.fields_);
        std::swap(live_, other.live_);
    }

    [[nodiscard]] bool empty() const { return live_ == 0; }
    [[nodiscard]] std::size_t size() const { return live_; }
    // In the order added.
    [[nodiscard]] std::span<const Field> fields() const { return {fields_.data(), live_}; }

    // Appends "Name: value\r\n" for every field, sorted by name (byte order; the values of
    // one name keep their order).
    void writeSorted(std::string& out) const;

private:
    // A new last field, reusing a kept one's strings when there is one.
    Field& appendField();
    // Drops the live fields from first on under name, keeping the order of the others.
    void removeFrom(std::size_t first, std::string_view name);

    // The first live_ fields are the map's; the rest are dropped ones kept for their storage.
    std::vector<Field> fields_;
    std::size_t live_ = 0;
};

// Whether a comma-separated header value lists token (letter case ignored, blanks trimmed).
[[nodiscard]] bool headerListsToken(std::string_view value, std::string_view token);

}  // namespace frontserver::http
