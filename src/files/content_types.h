#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace frontserver::files {

// The table that maps a file extension (with its dot, ".js") to a content type.
//
// It starts from a built-in set and is completed once, by the first lookup, from the system's
// table (a mime.types file: "type ext ext ..." per line); an entry there adds an extension or
// replaces the built-in one. Completing it at the first lookup instead of at start-up keeps
// the file read off the start-up path; lookups that race with it wait for it (call_once), and
// afterwards the table is only read, so concurrent lookups need no lock.
class ContentTypes {
public:
    static constexpr std::string_view kSystemTablePath = "/etc/mime.types";

    // systemTable is the path of the mime.types file; a missing or unreadable file leaves the
    // built-in table alone.
    explicit ContentTypes(std::string systemTable = std::string(kSystemTablePath));
    ContentTypes(const ContentTypes&) = delete;
    ContentTypes& operator=(const ContentTypes&) = delete;

    // The content type for extension, looked up as written and then lower-cased; empty when
    // neither is known. The view stays valid as long as the table.
    [[nodiscard]] std::string_view lookup(std::string_view extension) const;

    // The process's table, over /etc/mime.types.
    [[nodiscard]] static const ContentTypes& system();

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept {
            return std::hash<std::string_view>{}(s);
        }
    };
    using Table = std::unordered_map<std::string, std::string, Hash, std::equal_to<>>;

    void completeFromSystemTable() const;
    [[nodiscard]] std::string_view find(std::string_view extension) const;

    std::string systemTable_;
    mutable std::once_flag completed_;
    mutable Table types_;
};

namespace detail {

// Whether text is a media type: "type/subtype", optionally followed by ";"-separated
// parameters "name=value" whose value is a token or a quoted string (RFC 7231 section 3.1.1.1).
[[nodiscard]] bool isMediaType(std::string_view text);

// The type as the table stores it: a "text/" type without a charset parameter gets
// "; charset=utf-8", so that text is never left to the client's guess.
[[nodiscard]] std::string withTextCharset(std::string_view mediaType);

}  // namespace detail

}  // namespace frontserver::files
