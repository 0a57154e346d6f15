/*
 * Encodes nlohmann::json values as compact JSON text by walking them recursively. appendValue
 * dispatches on each value's type to helpers that all append to one growing string, and strings
 * are escaped byte by byte while their UTF-8 is checked. encodeJson returns that string.
 * JsonRenderer encodes into a per-thread buffer and hands it to the writer in one emitBytes call.
 * An unsupported value throws Fault partway through, and the partial output is abandoned as the
 * stack unwinds.
 */
#include "router/json_renderer.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "router/fault.h"

namespace frontserver::router {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

bool inRange(unsigned char byte, unsigned char low, unsigned char high) {
    return byte >= low && byte <= high;
}

// The length of the well-formed UTF-8 sequence that starts text[i] (RFC 3629, section 4), or
// 0 when the byte does not begin one: overlong forms, surrogates and code points above
// U+10FFFF are all ill-formed.
std::size_t wellFormedLength(std::string_view text, std::size_t i) {
    // Bytes past the end read as 0, which fails every continuation check, so a sequence cut off by
    // the end of the text counts as ill-formed.
    auto at = [&](std::size_t k) -> unsigned char {
        return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
    };
    const unsigned char lead = at(0);
    auto tail = [&](std::size_t k) { return inRange(at(k), 0x80, 0xBF); };
    if (lead < 0x80) return 1;
    // 0xC0 and 0xC1 could only start overlong two-byte forms, so the two-byte lead range starts at
    // 0xC2.
    if (inRange(lead, 0xC2, 0xDF)) return tail(1) ? 2 : 0;
    // After 0xE0, a second byte below 0xA0 would make an overlong form; after 0xED, a second byte
    // above 0x9F would encode a surrogate (U+D800 to U+DFFF).
    if (lead == 0xE0) return inRange(at(1), 0xA0, 0xBF) && tail(2) ? 3 : 0;
    if (inRange(lead, 0xE1, 0xEC) || inRange(lead, 0xEE, 0xEF)) return tail(1) && tail(2) ? 3 : 0;
    if (lead == 0xED) return inRange(at(1), 0x80, 0x9F) && tail(2) ? 3 : 0;
    if (lead == 0xF0) return inRange(at(1), 0x90, 0xBF) && tail(2) && tail(3) ? 4 : 0;
    if (inRange(lead, 0xF1, 0xF3)) return tail(1) && tail(2) && tail(3) ? 4 : 0;
    // 0xF4 with a second byte of at most 0x8F reaches no higher than U+10FFFF; leads from 0xF5 up
    // fall through and return 0.
    if (lead == 0xF4) return inRange(at(1), 0x80, 0x8F) && tail(2) && tail(3) ? 4 : 0;
    return 0;
}

void appendEscapedByte(std::string& out, unsigned char byte) {
    out += "\\u00";
    out += kHexDigits[byte >> 4];
    out += kHexDigits[byte & 0xF];
}

// Handles one byte below 0x80; returns false for a byte that needs no escape.
bool appendAsciiEscape(std::string& out, unsigned char byte) {
    switch (byte) {
        case '"':
            out += "\\\"";
            return true;
        case '\\':
            out += "\\\\";
            return true;
        case '\n':
            out += "\\n";
            return true;
        case '\r':
            out += "\\r";
            return true;
        case '\t':
            out += "\\t";
            return true;
        case '<':
        case '>':
        case '&':
            appendEscapedByte(out, byte);
            return true;
        default:
            break;
    }
    if (byte < 0x20) {
        appendEscapedByte(out, byte);
        return true;
    }
    return false;
}

void appendString(std::string& out, std::string_view text) {
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            if (!appendAsciiEscape(out, byte)) out += text[i];
            ++i;
            continue;
        }
        const std::size_t length = wellFormedLength(text, i);
        if (length == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        const auto sequence = text.substr(i, length);
        // These are the UTF-8 encodings of U+2028 and U+2029.
        if (sequence == "\xE2\x80\xA8") {
            out += "\\u2028";
        } else if (sequence == "\xE2\x80\xA9") {
            out += "\\u2029";
        } else {
            out += sequence;
        }
        i += length;
    }
    out += '"';
}

template <typename Integer>
void appendInteger(std::string& out, Integer value) {
    // 24 bytes hold the longest 64-bit value, "-9223372036854775808" at 20 characters, so to_chars
    // cannot run out of room.
    char digits[24];
    auto result = std::to_chars(std::begin(digits), std::end(digits), value);
    out.append(digits, result.ptr);
}

void appendFloat(std::string& out, double value) {
    if (std::isnan(value)) throw Fault("json: unsupported value: NaN");
    if (std::isinf(value))
        throw Fault(value > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf");
    // Shortest round-trip form; RFC 8259 accepts both plain and exponent notation.
    out += nlohmann::json(value).dump();
}

// Declared ahead so that objects and arrays can recurse into it; the recursion depth follows the
// nesting depth of the value.
void appendValue(std::string& out, const nlohmann::json& value);

void appendObject(std::string& out, const nlohmann::json& object) {
    // nlohmann's object is a std::map over std::string, whose comparison orders by unsigned
    // byte value, so iteration already gives the keys in byte order.
    out += '{';
    bool first = true;
    for (auto member = object.begin(); member != object.end(); ++member) {
        if (!first) out += ',';
        first = false;
        appendString(out, member.key());
        out += ':';
        appendValue(out, member.value());
    }
    out += '}';
}

void appendArray(std::string& out, const nlohmann::json& array) {
    out += '[';
    bool first = true;
    for (const auto& element : array) {
        if (!first) out += ',';
        first = false;
        appendValue(out, element);
    }
    out += ']';
}

void appendValue(std::string& out, const nlohmann::json& value) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
        case Type::null:
            out += "null";
            return;
        case Type::boolean:
            out += value.get<bool>() ? "true" : "false";
            return;
        case Type::number_integer:
            appendInteger(out, value.get<std::int64_t>());
            return;
        case Type::number_unsigned:
            appendInteger(out, value.get<std::uint64_t>());
            return;
        case Type::number_float:
            appendFloat(out, value.get<double>());
            return;
        case Type::string:
            appendString(out, value.get_ref<const std::string&>());
            return;
        case Type::object:
            appendObject(out, value);
            return;
        case Type::array:
            appendArray(out, value);
            return;
        case Type::binary:
            throw Fault("json: unsupported type: binary");
        case Type::discarded:
            throw Fault("json: unsupported type: discarded");
    }
    // Reached only for a type value outside the enumerators handled above.
    throw Fault("json: unsupported type");
}

}  // namespace

std::string encodeJson(const nlohmann::json& value) {
    std::string out;
    appendValue(out, value);
    return out;
}

void JsonRenderer::writeContentType(StatusTrackingWriter& w) const {
    auto& headers = w.headerMap();
    // A Content-Type that the handler has already set is kept as it is.
    if (!headers.has("Content-Type")) headers.set("Content-Type", kJsonContentType);
}

void JsonRenderer::render(StatusTrackingWriter& w) const {
    writeContentType(w);
    // Encoded into a buffer of the thread's that keeps its storage, unless one body made it
    // unusually large: the writer copies the bytes, so the buffer is free again at once.
    constexpr std::size_t kKeptBytes = 64 * 1024;
    thread_local std::string body;
    // clear() keeps the buffer's capacity, so later bodies of similar size reuse the same storage.
    body.clear();
    appendValue(body, value_);
    auto result = w.emitBytes(body);
    // Shrinking happens before the error check, so an oversized buffer is released even when the
    // write failed.
    if (body.capacity() > kKeptBytes) std::string().swap(body);
    if (result.error) throw Fault("write: " + result.error.message());
}

}  // namespace frontserver::router
