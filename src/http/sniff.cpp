#include "http/sniff.h"

#include <array>
#include <cstdint>

namespace frontserver::http {
namespace {

constexpr std::string_view kTextHtml = "text/html; charset=utf-8";
constexpr std::string_view kTextXml = "text/xml; charset=utf-8";
constexpr std::string_view kTextPlain = "text/plain; charset=utf-8";
constexpr std::string_view kOctetStream = "application/octet-stream";

constexpr bool isWhitespace(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

constexpr char upperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

constexpr bool startsWith(std::string_view data, std::string_view prefix) {
    return data.substr(0, prefix.size()) == prefix;
}

// A pattern byte 0 under mask 0 matches anything; other mask bytes compare exactly.
struct MaskedSignature {
    std::string_view pattern;
    std::string_view mask;
    std::string_view type;
};

constexpr bool matches(std::string_view data, const MaskedSignature& s) {
    if (data.size() < s.pattern.size()) return false;
    for (std::size_t i = 0; i < s.pattern.size(); ++i) {
        const auto b = static_cast<unsigned char>(data[i]);
        const auto m = static_cast<unsigned char>(s.mask[i]);
        if ((b & m) != static_cast<unsigned char>(s.pattern[i])) return false;
    }
    return true;
}

// Tags that mark a document as HTML, each to be followed by a space or ">"; letters match in
// either case.
// clang-format off
constexpr std::array<std::string_view, 17> kHtmlTags = {
    "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
    "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--"};
// clang-format on

bool isHtml(std::string_view data) {
    for (std::string_view tag : kHtmlTags) {
        if (data.size() <= tag.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < tag.size() && same; ++i) same = upperAscii(data[i]) == tag[i];
        const char next = data[tag.size()];
        if (same && (next == ' ' || next == '>')) return true;
    }
    return false;
}

std::string_view sniffMarkup(std::string_view data) {
    std::size_t start = 0;
    while (start < data.size() && isWhitespace(data[start])) ++start;
    data.remove_prefix(start);
    if (isHtml(data)) return kTextHtml;
    if (startsWith(data, "<?xml")) return kTextXml;
    return {};
}

using namespace std::string_view_literals;

// Documents and byte-order marks, then images, in the order the WHATWG MIME Sniffing Standard
// tries them.
constexpr std::array<MaskedSignature, 13> kDocumentAndImageSignatures = {{
    {"%PDF-", "\xFF\xFF\xFF\xFF\xFF", "application/pdf"},
    {"%!PS-Adobe-", "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", "application/postscript"},
    // A byte-order mark says text; the MIME Sniffing Standard names no charset for it.
    {"\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain"},
    {"\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain"},
    {"\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv, "text/plain"},
    {"\x00\x00\x01\x00"sv, "\xFF\xFF\xFF\xFF", "image/x-icon"},
    {"\x00\x00\x02\x00"sv, "\xFF\xFF\xFF\xFF", "image/x-icon"},
    {"BM", "\xFF\xFF", "image/bmp"},
    {"GIF87a", "\xFF\xFF\xFF\xFF\xFF\xFF", "image/gif"},
    {"GIF89a", "\xFF\xFF\xFF\xFF\xFF\xFF", "image/gif"},
    {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
     "image/webp"},
    {"\x89PNG\r\n\x1A\n", "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", "image/png"},
    {"\xFF\xD8\xFF", "\xFF\xFF\xFF", "image/jpeg"},
}};

constexpr std::array<MaskedSignature, 6> kAudioVideoSignatures = {{
    {"FORM\x00\x00\x00\x00"
     "AIFF"sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/aiff"},
    {"ID3", "\xFF\xFF\xFF", "audio/mpeg"},
    {"OggS\x00"sv, "\xFF\xFF\xFF\xFF\xFF", "application/ogg"},
    {"MThd\x00\x00\x00\x06"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", "audio/midi"},
    {"RIFF\x00\x00\x00\x00"
     "AVI "sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "video/avi"},
    {"RIFF\x00\x00\x00\x00"
     "WAVE"sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/wave"},
}};

// An ISO base media file whose "ftyp" box names an "mp4" brand, major or compatible.
bool isMp4(std::string_view data) {
    if (data.size() < 12) return false;
    const auto byte = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(data[i]));
    };
    const std::uint32_t boxSize = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    if (data.size() < boxSize || boxSize % 4 != 0) return false;
    if (data.substr(4, 4) != "ftyp") return false;
    if (data.substr(8, 3) == "mp4") return true;
    // Bytes 12 to 15 hold the minor version; the compatible brands follow, four bytes each.
    for (std::size_t at = 16; at < boxSize; at += 4) {
        if (data.substr(at, 3) == "mp4") return true;
    }
    return false;
}

// The number of bytes of the EBML variable-size integer starting with byte b: one more than
// its count of leading zero bits, at most 8.
std::size_t vintLength(unsigned char b) {
    std::size_t length = 1;
    for (unsigned mask = 0x80; length < 8 && (b & mask) == 0; mask >>= 1) ++length;
    return length;
}

// An EBML document whose DocType element (ID 42 82), within the first 38 bytes, says "webm".
bool isWebm(std::string_view data) {
    if (!startsWith(data, "\x1A\x45\xDF\xA3")) return false;
    for (std::size_t at = 4; at + 1 < data.size() && at < 38; ++at) {
        if (data[at] != '\x42' || data[at + 1] != '\x82') continue;
        std::size_t value = at + 2;
        if (value >= data.size()) return false;
        value += vintLength(static_cast<unsigned char>(data[value]));
        if (value + 4 <= data.size() && data.substr(value, 4) == "webm") return true;
    }
    return false;
}

constexpr std::array<MaskedSignature, 6> kFontSignatures = {{
    {"\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00LP"sv,
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF"sv,
     "application/vnd.ms-fontobject"},
    {"\x00\x01\x00\x00"sv, "\xFF\xFF\xFF\xFF", "font/ttf"},
    {"OTTO", "\xFF\xFF\xFF\xFF", "font/otf"},
    {"ttcf", "\xFF\xFF\xFF\xFF", "font/collection"},
    {"wOFF", "\xFF\xFF\xFF\xFF", "font/woff"},
    {"wOF2", "\xFF\xFF\xFF\xFF", "font/woff2"},
}};

// The MIME Sniffing Standard's archives and no others: a WebAssembly module or a RAR5 archive
// without a known extension is application/octet-stream.
constexpr std::array<MaskedSignature, 3> kArchiveSignatures = {{
    {"\x1F\x8B\x08", "\xFF\xFF\xFF", "application/x-gzip"},
    {"PK\x03\x04", "\xFF\xFF\xFF\xFF", "application/zip"},
    {"Rar!\x1A\x07\x00"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF", "application/x-rar-compressed"},
}};

template <std::size_t N>
std::string_view firstMatch(std::string_view data, const std::array<MaskedSignature, N>& sigs) {
    for (const auto& s : sigs) {
        if (matches(data, s)) return s.type;
    }
    return {};
}

// Bytes that never occur in text (control characters other than tab, line and page breaks,
// and escape).
constexpr bool isBinaryByte(unsigned char b) {
    return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

}  // namespace

std::string_view sniffContentType(std::string_view data) {
    data = data.substr(0, kSniffBytes);
    if (auto t = sniffMarkup(data); !t.empty()) return t;
    if (auto t = firstMatch(data, kDocumentAndImageSignatures); !t.empty()) return t;
    if (auto t = firstMatch(data, kAudioVideoSignatures); !t.empty()) return t;
    if (isMp4(data)) return "video/mp4";
    if (isWebm(data)) return "video/webm";
    if (auto t = firstMatch(data, kFontSignatures); !t.empty()) return t;
    if (auto t = firstMatch(data, kArchiveSignatures); !t.empty()) return t;
    for (char c : data) {
        if (isBinaryByte(static_cast<unsigned char>(c))) return kOctetStream;
    }
    return kTextPlain;
}

}  // namespace frontserver::http
