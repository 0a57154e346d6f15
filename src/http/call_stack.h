#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace frontserver::http {

// The calls a thread was in at one moment, innermost first. Capturing keeps only the return
// addresses; names and source positions are looked up when a report is written, because that
// lookup reads debug information and costs far more than the capture. Immutable once captured.
class CallStack {
public:
    // The stack of the caller of capture(), leaving out its skip innermost frames.
    [[nodiscard]] static CallStack capture(std::size_t skip = 0);

    [[nodiscard]] bool empty() const { return frames_.empty(); }
    [[nodiscard]] std::size_t size() const { return frames_.size(); }

    // One entry per frame: "file:line (0xaddress)\n", followed by "\tfunction: source line\n"
    // when the source file can be read now ("???" for a line the file does not have).
    [[nodiscard]] std::string renderForFaultReport() const;
    // One entry per frame: "function\n\tfile:line (0xaddress)\n".
    [[nodiscard]] std::string renderForFatalReport() const;

private:
    std::vector<const void*> frames_;
};

// A demangled function name shortened as fault reports show it: the part after the last "/",
// then the part after the first ".".
[[nodiscard]] std::string shortFunctionName(std::string name);

}  // namespace frontserver::http
