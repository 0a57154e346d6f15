#pragma once

#include <string>
#include <string_view>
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
// A map is reused from request to request: clear() keeps the storage of the fields it drops
// and the next fields are written into it, so that a steady stream of requests costs no
// allocation for their headers. A copy takes the fields only.
class HeaderMap {
public:
    struct Field {
        std::string name;
        std::string value;
    };

    HeaderMap() = default;
    HeaderMap(const HeaderMap& other) : fields_(other.fields_) {}
    HeaderMap& operator=(const HeaderMap& other);
    HeaderMap(HeaderMap&&) noexcept = default;
    HeaderMap& operator=(HeaderMap&&) noexcept = default;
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

    [[nodiscard]] bool empty() const { return fields_.empty(); }
    [[nodiscard]] std::size_t size() const { return fields_.size(); }
    // In the order added.
    [[nodiscard]] const std::vector<Field>& fields() const { return fields_; }

    // Appends "Name: value\r\n" for every field, sorted by name (byte order; the values of
    // one name keep their order).
    void writeSorted(std::string& out) const;

private:
    // A new last field, its strings taken from the kept storage when there is some.
    Field& appendField();
    // Keeps a dropped field's storage, unless there is enough kept or it is unusually large.
    void keep(Field&& field);

    std::vector<Field> fields_;
    std::vector<Field> spare_;
};

// Whether a comma-separated header value lists token (letter case ignored, blanks trimmed).
[[nodiscard]] bool headerListsToken(std::string_view value, std::string_view token);

}  // namespace frontserver::http
