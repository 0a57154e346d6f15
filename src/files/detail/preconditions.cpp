#include "files/detail/preconditions.h"

#include <optional>

#include "http/date.h"

namespace frontserver::files::detail {
namespace {

bool isListBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isEtagChar(unsigned char c) {
    return c == 0x21 || (c >= 0x23 && c != 0x7F);
}

bool isSafeMethod(std::string_view method) {
    return method == "GET" || method == "HEAD";
}

std::size_t skipBlanks(std::string_view s, std::size_t pos) {
    while (pos < s.size() && isListBlank(s[pos])) ++pos;
    return pos;
}

// Returns the position just behind one entity tag (RFC 7232 section 2.3) starting at pos, or
// nullopt when none starts there.
std::optional<std::size_t> endOfEntityTag(std::string_view s, std::size_t pos) {
    if (s.substr(pos, 2) == "W/") pos += 2;
    if (pos >= s.size() || s[pos] != '"') return std::nullopt;
    for (++pos; pos < s.size(); ++pos) {
        const auto c = static_cast<unsigned char>(s[pos]);
        if (c == '"') return pos + 1;
        if (!isEtagChar(c)) return std::nullopt;
    }
    return std::nullopt;
}

// Whether an If-Match or If-None-Match list reaches the wildcard. The responses carry no entity
// tag, so a listed tag can never match; the tags are read only to find where the list turns
// malformed, because nothing behind that point counts. Empty elements are skipped as RFC 7230
// section 7 asks of every list.
bool listMeetsWildcard(std::string_view list) {
    std::size_t pos = 0;
    while (true) {
        pos = skipBlanks(list, pos);
        if (pos >= list.size()) return false;
        if (list[pos] == ',') {
            ++pos;
            continue;
        }
        if (list[pos] == '*') return true;
        const auto end = endOfEntityTag(list, pos);
        if (!end) return false;
        pos = skipBlanks(list, *end);
        if (pos >= list.size()) return false;
        if (list[pos] != ',') return false;  // more than one tag in an element
        ++pos;
    }
}

// A date that does not parse counts as if the header were absent.
std::optional<std::time_t> headerDate(std::string_view value) {
    if (value.empty()) return std::nullopt;
    return http::parseHttpDate(value);
}

// RFC 7232 section 3.1 with only the wildcard able to match.
bool ifMatchFails(std::string_view ifMatch) {
    return !listMeetsWildcard(ifMatch);
}

// RFC 7232 section 3.4; a file without a time cannot be judged and passes.
bool modifiedSince(std::string_view ifUnmodifiedSince, ModificationTime modified) {
    if (!modified.known) return false;
    const auto date = headerDate(ifUnmodifiedSince);
    return date && modified.seconds > *date;
}

// RFC 7233 section 3.2: only a date can validate here, since no entity tag is ever served, and
// it must match exactly, as a weak comparison of dates is not allowed. A file stamped with the
// epoch still has that date: a client that names it has seen this very file.
bool ifRangeHolds(std::string_view ifRange, ModificationTime modified) {
    const auto date = headerDate(ifRange);
    return date && *date == modified.seconds;
}

std::string_view rangeToHonour(const ConditionalHeaders& headers, std::string_view method,
                               ModificationTime modified) {
    if (headers.range.empty()) return {};
    if (!isSafeMethod(method) || headers.ifRange.empty()) return headers.range;
    return ifRangeHolds(headers.ifRange, modified) ? headers.range : std::string_view{};
}

}  // namespace

PreconditionResult checkPreconditions(const ConditionalHeaders& headers, std::string_view method,
                                      ModificationTime modified) {
    if (!headers.ifMatch.empty()) {
        if (ifMatchFails(headers.ifMatch)) return {Precondition::kFailed, {}};
    } else if (modifiedSince(headers.ifUnmodifiedSince, modified)) {
        return {Precondition::kFailed, {}};
    }

    if (!headers.ifNoneMatch.empty()) {
        if (listMeetsWildcard(headers.ifNoneMatch)) {
            return {isSafeMethod(method) ? Precondition::kNotModified : Precondition::kFailed, {}};
        }
    } else if (notModifiedSince(headers.ifModifiedSince, method, modified)) {
        return {Precondition::kNotModified, {}};
    }

    return {Precondition::kPass, rangeToHonour(headers, method, modified)};
}

bool notModifiedSince(std::string_view ifModifiedSince, std::string_view method,
                      ModificationTime modified) {
    if (!isSafeMethod(method) || !modified.known) return false;
    const auto date = headerDate(ifModifiedSince);
    return date && modified.seconds <= *date;
}

}  // namespace frontserver::files::detail
