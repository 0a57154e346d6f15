/*
 * Maps file extensions to content types. A ContentTypes starts from the 16 built-in pairs, and its
 * first lookup, under call_once, merges in the lines of a mime.types file, where later lines
 * override earlier ones and the built-ins. Each system line's type must pass isMediaType, which
 * checks the type and subtype tokens and walks the parameters with forEachParameter. It is then
 * stored through withTextCharset, which gives a text type without a charset the UTF-8 one. lookup
 * tries the extension as given, then lower-cased.
 */
#include "files/content_types.h"

#include <array>
#include <cctype>
#include <fstream>
#include <utility>

namespace frontserver::files {

namespace {

// The 16 in the type is the entry count, so a seventeenth entry fails to compile. The constructor
// copies every pair into types_, where a system table entry for the same extension replaces it.
constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kBuiltIn{{
    {".avif", "image/avif"},
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".wasm", "application/wasm"},
    {".webp", "image/webp"},
    {".xml", "text/xml; charset=utf-8"},
}};

// Extensions longer than this are lower-cased on the heap; real ones never are.
constexpr std::size_t kShortExtension = 32;

// RFC 7230 section 3.2.6.
bool isTokenChar(char c) {
    constexpr std::string_view kPunctuation = "!#$%&'*+-.^_`|~";
    const auto u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up are refused before isalnum sees them, so no locale can admit them as
    // letters.
    if (u >= 0x80) return false;
    return std::isalnum(u) != 0 || kPunctuation.find(c) != std::string_view::npos;
}

bool isToken(std::string_view s) {
    // An empty name, subtype or value is not a token.
    if (s.empty()) return false;
    for (char c : s)
        if (!isTokenChar(c)) return false;
    return true;
}

// Only space and tab count as blanks; a carriage return stays in place.
std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// A quoted string of RFC 7230 section 3.2.6, the quotes included.
bool isQuotedString(std::string_view s) {
    // Fewer than two bytes cannot hold both quotes, so a lone quote character is refused.
    if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
    s = s.substr(1, s.size() - 2);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '\\') {
            // A backslash as the last inner byte would escape the closing quote and leave the
            // string unterminated.
            if (++i == s.size()) return false;
            continue;
        }
        // An unescaped quote, a control byte other than tab, and DEL are refused; bytes from 0x80
        // up pass as obs-text.
        if (c == '"' || (c < 0x20 && c != '\t') || c == 0x7F) return false;
    }
    return true;
}

// Calls visit(name, value) for each parameter behind the type; false when one is malformed.
template <typename Visit>
bool forEachParameter(std::string_view params, Visit visit) {
    while (!params.empty()) {
        // params starts at a ";"; a quoted value may hold one, so the end is found by hand.
        params.remove_prefix(1);
        // Scans to the next ";" outside quotes: every unescaped quote toggles quoting, and inside
        // quotes a backslash skips the byte after it.
        std::size_t end = 0;
        bool quoted = false;
        for (; end < params.size(); ++end) {
            const char c = params[end];
            if (quoted && c == '\\') {
                ++end;
            } else if (c == '"') {
                quoted = !quoted;
            } else if (c == ';' && !quoted) {
                break;
            }
        }
        // A backslash as the last byte inside quotes pushes end one past the size, as in
        // ";a=\"x\\", and the escape then runs off the text.
        if (end > params.size()) return false;
        const std::string_view param = trimBlanks(params.substr(0, end));
        // After a break, params again starts at the ";" that ended this parameter, which the next
        // round removes; min covers the case with no ";" left.
        params.remove_prefix(std::min(end, params.size()));
        // Empty parameters, as in "text/plain;;a=b", are skipped, not rejected.
        if (param.empty()) continue;
        const auto eq = param.find('=');
        // Blanks around "=" are not trimmed: "a = b" yields the name "a ", which is not a token,
        // and the whole list fails.
        if (eq == std::string_view::npos) return false;
        const std::string_view name = param.substr(0, eq);
        const std::string_view value = param.substr(eq + 1);
        if (!isToken(name) || !(isToken(value) || isQuotedString(value))) return false;
        visit(name, value);
    }
    return true;
}

// Everything before the first ";", trimmed: " text/css ; x=y" gives "text/css".
std::string_view typeAndSubtype(std::string_view mediaType) {
    return trimBlanks(mediaType.substr(0, mediaType.find(';')));
}

// Keeps the leading ";", which forEachParameter strips before each parameter; empty when there are
// no parameters.
std::string_view parameters(std::string_view mediaType) {
    const auto semicolon = mediaType.find(';');
    return semicolon == std::string_view::npos ? std::string_view{} : mediaType.substr(semicolon);
}

void lowerCase(std::string& s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

}  // namespace

namespace detail {

bool isMediaType(std::string_view text) {
    const std::string_view type = typeAndSubtype(text);
    const auto slash = type.find('/');
    if (slash == std::string_view::npos) return false;
    // Both sides of the slash must be non-empty tokens, so "text/" and "/css" fail, and a second
    // slash fails the subtype check because "/" is no token character.
    if (!isToken(type.substr(0, slash)) || !isToken(type.substr(slash + 1))) return false;
    return forEachParameter(parameters(text), [](std::string_view, std::string_view) {});
}

std::string withTextCharset(std::string_view mediaType) {
    std::string result(mediaType);
    const std::string_view type = typeAndSubtype(mediaType);
    // For example, "text/plain" becomes "text/plain; charset=utf-8", and "TEXT/csv;charset=latin1"
    // stays as it is. A non-text type such as "image/png" is returned as written.
    if (type.size() < 5 || !equalsIgnoringCase(type.substr(0, 5), "text/")) return result;
    bool hasCharset = false;
    const bool wellFormed =
        forEachParameter(parameters(mediaType), [&](std::string_view name, std::string_view) {
            hasCharset = hasCharset || equalsIgnoringCase(name, "charset");
        });
    // A malformed parameter list gets nothing appended, since parsing stops at the bad parameter
    // and a charset after it would go unseen.
    if (wellFormed && !hasCharset) result += "; charset=utf-8";
    return result;
}

}  // namespace detail

ContentTypes::ContentTypes(std::string systemTable) : systemTable_(std::move(systemTable)) {
    for (const auto& [extension, type] : kBuiltIn) types_.emplace(extension, type);
}

const ContentTypes& ContentTypes::system() {
    static const ContentTypes table;
    return table;
}

std::string_view ContentTypes::lookup(std::string_view extension) const {
    // types_ is written only inside this call, so every find below reads a finished table.
    std::call_once(completed_, [this] { completeFromSystemTable(); });
    if (auto type = find(extension); !type.empty()) return type;

    // Extensions of up to 32 bytes are lowered into this stack buffer. The returned view points
    // into the table, not the buffer, so the buffer may end with the function.
    std::array<char, kShortExtension> buffer{};
    if (extension.size() <= buffer.size()) {
        for (std::size_t i = 0; i < extension.size(); ++i)
            buffer[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(extension[i])));
        return find(std::string_view(buffer.data(), extension.size()));
    }
    std::string lowered(extension);
    lowerCase(lowered);
    return find(lowered);
}

std::string_view ContentTypes::find(std::string_view extension) const {
    // The transparent hash and equal_to<> let a string_view search the std::string keys without
    // building a string.
    const auto it = types_.find(extension);
    return it == types_.end() ? std::string_view{} : std::string_view(it->second);
}

void ContentTypes::completeFromSystemTable() const {
    std::ifstream in(systemTable_);
    if (!in) return;  // no system table: the built-in one serves alone
    std::string line;
    while (std::getline(in, line)) {
        // A "#" ends the line's content wherever it stands, not only at the start of the line.
        if (const auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::string_view rest = line;
        auto nextField = [&rest]() {
            const auto begin = rest.find_first_not_of(" \t\r");
            if (begin == std::string_view::npos) return std::string_view{};
            rest.remove_prefix(begin);
            // On the last field find_first_of gives npos, and min clamps it to the length of what
            // remains.
            const auto end = std::min(rest.find_first_of(" \t\r"), rest.size());
            const std::string_view field = rest.substr(0, end);
            rest.remove_prefix(end);
            return field;
        };
        const std::string_view type = nextField();
        // A line whose first field is not a media type is dropped together with all its
        // extensions.
        if (type.empty() || !detail::isMediaType(type)) continue;
        const std::string stored = detail::withTextCharset(type);
        // Extensions are written without their dot, so "text/css css" yields the key ".css".
        for (auto ext = nextField(); !ext.empty(); ext = nextField()) {
            std::string key = ".";
            key += ext;
            // Each extension is stored once as written and once lower-cased: for "image/x-a FOO"
            // both ".FOO" and ".foo" map to the type, so lookup's lower-casing fallback also
            // reaches entries written in upper case.
            types_.insert_or_assign(key, stored);
            lowerCase(key);
            types_.insert_or_assign(std::move(key), stored);
        }
    }
}

}  // namespace frontserver::files
