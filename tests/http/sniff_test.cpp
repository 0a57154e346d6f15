/*
 * Checks sniffContentType against leading-byte patterns for HTML and XML, documents, byte order
 * marks, images, audio and video, fonts and archives. It also checks the fallback that chooses
 * between text and binary. Each case carries a name for the trace and expects one exact type
 * string, with a charset parameter only where the expectation includes one. The last test pins the
 * cut-off at kSniffBytes, beyond which bytes do not change the result.
 */
#include "http/sniff.h"

#include <gtest/gtest.h>

#include <string>

namespace frontserver::http {
namespace {

using namespace std::string_literals;

// name only labels the trace. data is a std::string so that the s-suffixed literals keep their NUL
// bytes, which a plain literal would cut off.
struct Case {
    std::string name;
    std::string data;
    std::string_view type;
};

void expectSniffed(std::initializer_list<Case> cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sniffContentType(c.data), c.type);
    }
}

constexpr std::string_view kHtml = "text/html; charset=utf-8";
// kText is the result when no pattern matches and no binary byte occurs; kBinary is the result
// when one does.
constexpr std::string_view kText = "text/plain; charset=utf-8";
constexpr std::string_view kBinary = "application/octet-stream";

// Leading tab, LF, FF, CR and space are skipped before matching. Tag names match in any case,
// while the XML declaration matches only in lower case.
TEST(SniffContentType, HtmlTagsAfterWhitespaceInEitherCase) {
    expectSniffed({
        {"doctype", "<!DOCTYPE HTML><html>", kHtml},
        {"doctype lower", "<!doctype html>", kHtml},
        {"leading whitespace", "\t\n\f\r <html>", kHtml},
        {"html with attribute", "<HtMl lang=en>", kHtml},
        {"head", "<head>", kHtml},
        {"script", "<script>x()</script>", kHtml},
        {"iframe", "<iframe src=x>", kHtml},
        {"h1", "<h1>Title</h1>", kHtml},
        {"div", "<div>", kHtml},
        {"font", "<font >", kHtml},
        {"table", "<TABLE>", kHtml},
        {"a", "<a href=x>", kHtml},
        {"style", "<style>", kHtml},
        {"title", "<title>", kHtml},
        {"b", "<b>", kHtml},
        {"body", "<body>", kHtml},
        {"br", "<br>", kHtml},
        {"p", "<p>", kHtml},
        {"comment", "<!-- note -->", kHtml},
        {"xml", "<?xml version=\"1.0\"?><svg/>", "text/xml; charset=utf-8"},
        {"xml after whitespace", "\r\n <?xml", "text/xml; charset=utf-8"},
    });
}

// In the passing cases above, each tag name is followed by a space or '>'. Here a longer name, the
// end of the data, a slash or a newline all fail and fall back to text. A vertical tab is not
// skipped as whitespace and gives binary.
TEST(SniffContentType, TagsNeedATerminatingByte) {
    expectSniffed({
        {"longer tag name", "<HTMLX>", kText},
        {"tag at the very end", "<html", kText},
        {"slash", "<br/>", kText},
        {"newline after tag", "<p\n>", kText},
        {"comment without space", "<!--x-->", kText},
        {"upper-case xml", "<?XML version", kText},
        {"vertical tab is no whitespace", "\v<html>", kBinary},
        {"text first", "hello <html>", kText},
    });
}

// Document patterns match only at the first byte, with no whitespace skipped. A byte order mark
// gives text/plain without a charset, but the two-byte mark alone is not enough.
TEST(SniffContentType, DocumentsAndByteOrderMarks) {
    expectSniffed({
        {"pdf", "%PDF-1.7\n", "application/pdf"},
        {"postscript", "%!PS-Adobe-3.0", "application/postscript"},
        {"pdf after whitespace is no pdf", " %PDF-1.7", kText},
        {"utf-16be", "\xFE\xFF\x00h"s, "text/plain"},
        {"utf-16le", "\xFF\xFEh\x00"s, "text/plain"},
        {"utf-8", "\xEF\xBB\xBFhello", "text/plain"},
        {"utf-16 mark alone is too short", "\xFE\xFF", kText},
    });
}

// Only the 87a and 89a versions count as GIF, so the 88a case falls through to text.
TEST(SniffContentType, Images) {
    expectSniffed({
        {"ico", "\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
        {"cursor", "\x00\x00\x02\x00\x01\x00"s, "image/x-icon"},
        {"bmp", "BM\x36\x00"s, "image/bmp"},
        {"gif87a", "GIF87a\x01\x00"s, "image/gif"},
        {"gif89a", "GIF89a\x01\x00"s, "image/gif"},
        {"gif88a", "GIF88a", kText},
        {"webp", "RIFF\x24\x00\x00\x00WEBPVP8 "s, "image/webp"},
        {"png", "\x89PNG\r\n\x1A\n\x00\x00\x00\rIHDR"s, "image/png"},
        {"jpeg", "\xFF\xD8\xFF\xE0\x00\x10JFIF"s, "image/jpeg"},
    });
}

TEST(SniffContentType, AudioAndVideo) {
    // The box size covers size, ftyp, major brand, version and both compatible brands, 24 bytes,
    // so mp41 lies inside the box.
    std::string mp4Compatible =
        "\x00\x00\x00\x18"
        "ftypisom\x00\x00\x02\x00"
        "avc1mp41"s;
    // This box ends after the version field, so the mp41 that follows lies outside it and is not
    // looked at.
    std::string mp4OutsideBox =
        "\x00\x00\x00\x10"
        "ftypisom\x00\x00\x02\x00"
        "mp41"s;
    // The declared box is longer than the 16 bytes given, so nothing inside it is trusted.
    std::string mp4BoxTooLong =
        "\x00\x00\x01\x04"
        "ftypmp42\x00\x00\x00\x00"s;
    // The Ogg pattern needs a NUL after OggS; without one, the 0x01 byte makes the data binary. A
    // RIFF header matches only with a known form type. The webm case matches only when its doc
    // type reads webm, while a matroska doc type or data that ends early gives binary.
    expectSniffed({
        {"aiff",
         "FORM\x00\x00\x10\x00"
         "AIFFCOMM"s,
         "audio/aiff"},
        {"mp3 with id3", "ID3\x03\x00"s, "audio/mpeg"},
        {"ogg", "OggS\x00\x02"s, "application/ogg"},
        {"ogg without nul", "OggS\x01", kBinary},
        {"midi", "MThd\x00\x00\x00\x06\x00\x01"s, "audio/midi"},
        {"avi",
         "RIFF\x00\x10\x00\x00"
         "AVI LIST"s,
         "video/avi"},
        {"wave", "RIFF\x24\x00\x00\x00WAVEfmt "s, "audio/wave"},
        {"riff other", "RIFF\x24\x00\x00\x00XXXX"s, kBinary},
        {"mp4 major brand",
         "\x00\x00\x00\x14"
         "ftypmp42\x00\x00\x00\x00mp42"s,
         "video/mp4"},
        {"mp4 compatible brand", mp4Compatible, "video/mp4"},
        {"mp4 brand behind the box", mp4OutsideBox, kBinary},
        {"mp4 box longer than the data", mp4BoxTooLong, kBinary},
        {"mp4 box size not a multiple of four",
         "\x00\x00\x00\x0D"
         "ftypmp42\x00\x00\x00\x00"s,
         kBinary},
        {"webm", "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm\x42\x87"s, "video/webm"},
        {"matroska", "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x88matroska"s, kBinary},
        {"webm cut short", "\x1A\x45\xDF\xA3\x42\x82\x84we"s, kBinary},
    });
}

// The eot data has 34 filler bytes, so LP sits at offsets 34 and 35. The rar5 and wasm cases match
// no pattern and end as binary, as their control bytes would make any unmatched data.
TEST(SniffContentType, FontsArchivesAndWasm) {
    std::string eot(34, '\x01');
    eot += "LP";
    expectSniffed({
        {"eot", eot, "application/vnd.ms-fontobject"},
        {"ttf", "\x00\x01\x00\x00\x00\x0E"s, "font/ttf"},
        {"otf", "OTTO\x00\x0A"s, "font/otf"},
        {"collection", "ttcf\x00\x01"s, "font/collection"},
        {"woff", "wOFF\x00\x01"s, "font/woff"},
        {"woff2", "wOF2\x00\x01"s, "font/woff2"},
        {"gzip", "\x1F\x8B\x08\x00"s, "application/x-gzip"},
        {"zip", "PK\x03\x04\x14\x00"s, "application/zip"},
        {"rar", "Rar!\x1A\x07\x00\xCF"s, "application/x-rar-compressed"},
        {"rar5", "Rar!\x1A\x07\x01\x00"s, kBinary},
        {"wasm",
         "\x00"
         "asm\x01\x00\x00\x00"s,
         kBinary},
    });
}

// The cases treat 0x00, 0x01, 0x08, 0x0B, 0x0E, 0x1A, 0x1C and 0x1F as binary. Tab, LF, FF, CR,
// ESC, DEL and bytes above 0x7F stay text, and empty data is text.
TEST(SniffContentType, TextUnlessABinaryByteOccurs) {
    expectSniffed({
        {"empty", "", kText},
        {"plain", "hello, world\n", kText},
        {"tab lf ff cr esc", "a\tb\nc\fd\re\x1B", kText},
        {"utf-8 and high bytes", "\xC3\xA9t\xC3\xA9 \xFF", kText},
        {"nul", "a\x00"s, kBinary},
        {"soh", "\x01", kBinary},
        {"backspace", "a\x08", kBinary},
        {"vertical tab", "a\x0B", kBinary},
        {"shift out", "a\x0E", kBinary},
        {"sub", "a\x1A", kBinary},
        {"fs", "a\x1C", kBinary},
        {"us", "a\x1F", kBinary},
        {"del is text", "a\x7F", kText},
    });
}

TEST(SniffContentType, LooksOnlyAtTheFirst512Bytes) {
    // A NUL at index kSniffBytes is ignored, while one at index kSniffBytes - 1 is seen and makes
    // the data binary.
    std::string text(kSniffBytes, 'a');
    EXPECT_EQ(sniffContentType(text + '\x00'), kText);
    EXPECT_EQ(sniffContentType(text.substr(1) + '\x00'), kBinary);

    // After kSniffBytes - 5 spaces, "<html" fills the last five bytes looked at and the '>' falls
    // just outside; one space fewer brings it inside.
    std::string html(kSniffBytes - 5, ' ');
    EXPECT_EQ(sniffContentType(html + "<html>"), kText) << "the '>' lies beyond byte 512";
    EXPECT_EQ(sniffContentType(html.substr(1) + "<html>"), kHtml);
}

}  // namespace
}  // namespace frontserver::http
