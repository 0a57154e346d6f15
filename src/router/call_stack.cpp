/*
 * Captures call stacks as bare frame addresses and renders them later in two text forms. A fault
 * report adds each frame's short function name and the trimmed source line, read from the source
 * file itself. A fatal report lists each function name above its position. Names and positions are
 * resolved from the stored addresses only at render time, and within one fault report SourceLines
 * reads each source file at most once.
 */
#include "router/call_stack.h"

#include <boost/stacktrace.hpp>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string_view>

namespace frontserver::router {

namespace {

// Upper bound on captured frames; frames deeper than this are dropped.
constexpr std::size_t kMaxFrames = 128;
constexpr std::string_view kUnknown = "???";

std::string trimmed(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r\n\v\f";
    auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(kBlanks);
    return std::string(text.substr(first, last - first + 1));
}

std::string position(const boost::stacktrace::frame& frame) {
    std::string file = frame.source_file();
    if (file.empty()) file = kUnknown;
    // With 64-bit values the longest tail is 42 characters: a colon, 20 decimal digits, " (0x", 16
    // hex digits and ")".
    char tail[64];
    std::snprintf(tail, sizeof tail, ":%zu (0x%" PRIxPTR ")", frame.source_line(),
                  reinterpret_cast<std::uintptr_t>(frame.address()));
    return file + tail;
}

// The lines of the source files a report refers to, each read once per report. A file that
// cannot be read gives nullptr, and its frames get no source line.
class SourceLines {
public:
    const std::vector<std::string>* linesOf(const std::string& file) {
        // try_emplace inserts an empty entry the first time a file is seen, so a file that failed
        // to read is remembered as nullopt and never retried; std::map keeps pointers returned
        // earlier valid as later files are added.
        auto [it, inserted] = files_.try_emplace(file);
        if (inserted) it->second = read(file);
        return it->second ? &*it->second : nullptr;
    }

private:
    static std::optional<std::vector<std::string>> read(const std::string& file) {
        if (file.empty()) return std::nullopt;
        std::ifstream in(file);
        if (!in) return std::nullopt;
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(std::move(line));
        return lines;
    }

    std::map<std::string, std::optional<std::vector<std::string>>> files_;
};

std::string sourceLine(const std::vector<std::string>& lines, std::size_t number) {
    if (number == 0 || number > lines.size()) return std::string(kUnknown);
    return trimmed(lines[number - 1]);
}

}  // namespace

CallStack CallStack::capture(std::size_t skip) {
    // One more for capture() itself.
    boost::stacktrace::stacktrace trace(skip + 1, kMaxFrames);
    CallStack stack;
    stack.frames_.reserve(trace.size());
    for (const auto& frame : trace) stack.frames_.push_back(frame.address());
    return stack;
}

std::string CallStack::renderForFaultReport() const {
    std::string out;
    SourceLines sources;
    for (const void* address : frames_) {
        boost::stacktrace::frame frame(address);
        out += position(frame);
        out += '\n';
        const auto* lines = sources.linesOf(frame.source_file());
        // A frame whose source file is unnamed or can't be read gets only its position line.
        if (lines == nullptr) continue;
        out += '\t';
        out += shortFunctionName(frame.name());
        out += ": ";
        out += sourceLine(*lines, frame.source_line());
        out += '\n';
    }
    return out;
}

std::string CallStack::renderForFatalReport() const {
    std::string out;
    for (const void* address : frames_) {
        boost::stacktrace::frame frame(address);
        std::string name = frame.name();
        out += name.empty() ? std::string(kUnknown) : name;
        out += "\n\t";
        out += position(frame);
        out += '\n';
    }
    return out;
}

std::string shortFunctionName(std::string name) {
    // Drops everything up to the last slash, then everything up to the first dot: "a/b/pkg.Run"
    // becomes "pkg.Run", then "Run".
    if (auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
    if (auto dot = name.find('.'); dot != std::string::npos) name.erase(0, dot + 1);
    return name;
}

}  // namespace frontserver::router
