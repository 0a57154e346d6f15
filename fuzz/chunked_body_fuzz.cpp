// Chunked request bodies: the outcome does not depend on where the input is cut, the decoder
// never claims more than it was given, and a well-formed body followed by anything is found to
// end exactly where it ends.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "server/detail/chunked_decoder.h"

namespace {

using frontserver::server::detail::ChunkedDecoder;

struct Outcome {
    ChunkedDecoder::Status status = ChunkedDecoder::Status::NeedMore;
    std::size_t consumed = 0;
    std::uint64_t payload = 0;
};

Outcome decode(std::string_view input, const std::vector<std::size_t>& cuts) {
    Outcome out;
    ChunkedDecoder decoder;
    std::size_t at = 0;
    auto feed = [&](std::string_view piece) {
        const auto progress = decoder.feed(piece);
        if (progress.consumed > piece.size() || progress.payload > progress.consumed) std::abort();
        out.consumed += progress.consumed;
        out.payload += progress.payload;
        out.status = progress.status;
        if (progress.status != decoder.status()) std::abort();
        // Only the end of the body stops the decoder short of its input.
        if (progress.status == ChunkedDecoder::Status::NeedMore &&
            progress.consumed != piece.size())
            std::abort();
    };
    for (std::size_t cut : cuts) {
        if (out.status != ChunkedDecoder::Status::NeedMore) break;
        feed(input.substr(at, cut - at));
        at = cut;
    }
    if (out.status == ChunkedDecoder::Status::NeedMore) feed(input.substr(at));
    return out;
}

bool same(const Outcome& a, const Outcome& b) {
    return a.status == b.status && a.consumed == b.consumed && a.payload == b.payload;
}

// A body in the plainest correct form: sizes in hexadecimal, CR LF line ends, optional
// extensions and trailer fields.
std::string wellFormed(FuzzedDataProvider& fdp, std::uint64_t& payload) {
    std::string body;
    const int chunks = fdp.ConsumeIntegralInRange(0, 8);
    for (int i = 0; i < chunks; ++i) {
        const std::string data = fdp.ConsumeRandomLengthString(300);
        if (data.empty()) continue;
        char size[24];
        const bool upper = fdp.ConsumeBool();
        std::snprintf(size, sizeof size, upper ? "%zX" : "%zx", data.size());
        body += size;
        if (fdp.ConsumeBool()) body += ";name=value";
        body += "\r\n";
        body += data;
        body += "\r\n";
        payload += data.size();
    }
    body += "0\r\n";
    if (fdp.ConsumeBool()) body += "Trailer-Field: value\r\n";
    body += "\r\n";
    return body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider fdp(data, size);
    const bool framed = fdp.ConsumeBool();
    std::uint64_t expectedPayload = 0;
    std::string prefix = framed ? wellFormed(fdp, expectedPayload) : std::string();
    const std::size_t cutA = fdp.ConsumeIntegral<std::uint16_t>();
    const std::size_t cutB = fdp.ConsumeIntegral<std::uint16_t>();
    const std::string input = prefix + fdp.ConsumeRemainingBytesAsString();

    const Outcome whole = decode(input, {});
    std::size_t first = cutA % (input.size() + 1), second = cutB % (input.size() + 1);
    if (first > second) std::swap(first, second);
    if (!same(decode(input, {first}), whole)) std::abort();
    if (!same(decode(input, {first, second}), whole)) std::abort();
    std::vector<std::size_t> everyByte;
    for (std::size_t i = 1; i < input.size() && i < 512; ++i) everyByte.push_back(i);
    if (!same(decode(input, everyByte), whole)) std::abort();

    if (framed) {
        // Whatever follows the body (the next request) is never taken for part of it.
        if (whole.status != ChunkedDecoder::Status::Done || whole.consumed != prefix.size() ||
            whole.payload != expectedPayload)
            std::abort();
    }
    return 0;
}
