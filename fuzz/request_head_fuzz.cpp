// Request heads: the outcome does not depend on how the bytes arrive, and a head that is
// accepted says the same thing once written out again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/header_map.h"
#include "http/request.h"
#include "server/detail/request_parser.h"

namespace {

using frontserver::http::headerListsToken;
using frontserver::http::Request;
using frontserver::server::detail::HeadError;
using frontserver::server::detail::RequestParser;

struct Outcome {
    RequestParser::Status status = RequestParser::Status::NeedMore;
    HeadError error = HeadError::None;
    std::size_t consumed = 0;
    Request request;
};

// Feeds input in two pieces, cut at split, and ends the input when the head is still open.
Outcome parse(std::string_view input, std::size_t split, bool afterPost) {
    Outcome out;
    RequestParser parser;
    parser.start(out.request, afterPost);
    for (std::string_view piece : {input.substr(0, split), input.substr(split)}) {
        const auto progress = parser.feed(piece);
        out.consumed += progress.consumed;
        if (progress.status != RequestParser::Status::NeedMore) break;
        // An open head takes everything it is given.
        if (progress.consumed != piece.size()) std::abort();
    }
    if (parser.status() == RequestParser::Status::NeedMore) parser.endOfInput();
    out.status = parser.status();
    out.error = parser.error();
    // Failed heads never leave the parser half-way, nor with a reason that has no answer.
    if (out.status == RequestParser::Status::NeedMore) std::abort();
    if (out.status == RequestParser::Status::Failed && out.error != HeadError::NoRequest &&
        frontserver::server::detail::errorAnswer(out.error).empty())
        std::abort();
    return out;
}

bool sameFields(const Request& a, const Request& b) {
    if (a.method != b.method || a.target != b.target || a.path != b.path ||
        a.rawQuery != b.rawQuery || a.hasQueryMark != b.hasQueryMark || a.scheme != b.scheme ||
        a.authority != b.authority || a.versionMajor != b.versionMajor ||
        a.versionMinor != b.versionMinor || a.host != b.host ||
        a.contentLength != b.contentLength || a.chunked != b.chunked ||
        a.wantsClose != b.wantsClose || a.headers.size() != b.headers.size())
        return false;
    for (std::size_t i = 0; i < a.headers.size(); ++i) {
        const auto& x = a.headers.fields()[i];
        const auto& y = b.headers.fields()[i];
        if (x.name != y.name || x.value != y.value) return false;
    }
    return true;
}

// The head as a well-behaved client would send the request that was understood.
std::string serialise(const Request& r) {
    std::string out = r.method;
    out += ' ';
    out += r.target;
    out += " HTTP/";
    out += std::to_string(r.versionMajor);
    out += '.';
    out += std::to_string(r.versionMinor);
    out += "\r\n";
    bool asksToClose = false;
    for (const auto& field : r.headers.fields()) {
        out += field.name;
        out += ": ";
        out += field.value;
        out += "\r\n";
        if (field.name == "Connection" && headerListsToken(field.value, "close"))
            asksToClose = true;
    }
    // The framing headers are taken out of the map once understood. A chunked request that
    // closes without asking to came with a length beside its chunks.
    if (r.chunked) out += "Transfer-Encoding: chunked\r\n";
    if (r.chunked && r.wantsClose && !asksToClose) out += "Content-Length: 0\r\n";
    out += "\r\n";
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte says whether a POST came before, the next two where the input is cut.
    if (size < 3) return 0;
    const bool afterPost = data[0] & 1;
    const std::string_view input(reinterpret_cast<const char*>(data + 3), size - 3);
    const std::size_t split = (data[1] | std::size_t{data[2]} << 8) % (input.size() + 1);

    const Outcome whole = parse(input, input.size(), afterPost);
    const Outcome cut = parse(input, split, afterPost);
    if (cut.status != whole.status || cut.error != whole.error) std::abort();
    if (whole.status != RequestParser::Status::Done) return 0;
    if (cut.consumed != whole.consumed || !sameFields(cut.request, whole.request)) std::abort();
    if (whole.consumed > input.size()) std::abort();

    const std::string again = serialise(whole.request);
    const Outcome reparsed = parse(again, again.size(), false);
    if (reparsed.status != RequestParser::Status::Done || reparsed.consumed != again.size() ||
        !sameFields(reparsed.request, whole.request))
        std::abort();
    return 0;
}
