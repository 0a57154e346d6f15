#include "http/call_stack.h"

#include <backtrace.h>

#include <boost/core/demangle.hpp>
#include <boost/stacktrace.hpp>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string_view>

namespace frontserver::http {

namespace {

constexpr std::size_t kMaxFrames = 128;
constexpr std::string_view kUnknown = "???";

// One call as the debug information tells it. An address inside code that the compiler
// inlined yields several: the inlined calls innermost first, then the function they sit in.
struct Location {
    std::string file;
    int line = 0;
    std::string function;
};

void ignoreError(void*, const char*, int) {}

// Created once and shared: reading the debug information is what costs, and the state caches
// it. libbacktrace supports concurrent use of a state created with threaded set.
backtrace_state* sharedState() {
    static backtrace_state* state = backtrace_create_state(nullptr, 1, ignoreError, nullptr);
    return state;
}

std::string demangled(const char* name) {
    return name == nullptr ? std::string() : boost::core::demangle(name);
}

int collectLocation(void* data, std::uintptr_t, const char* file, int line, const char* function) {
    auto& locations = *static_cast<std::vector<Location>*>(data);
    locations.push_back(
        Location{file == nullptr ? std::string() : file, line, demangled(function)});
    return 0;
}

void collectSymbol(void* data, std::uintptr_t, const char* symbol, std::uintptr_t, std::uintptr_t) {
    auto& locations = *static_cast<std::vector<Location>*>(data);
    locations.push_back(Location{{}, 0, demangled(symbol)});
}

std::vector<Location> resolve(const void* address) {
    std::vector<Location> locations;
    auto* state = sharedState();
    if (state == nullptr) return {Location{}};
    // A captured address is where the call returns to; the call itself sits one byte before.
    const auto pc = reinterpret_cast<std::uintptr_t>(address) - 1;
    backtrace_pcinfo(state, pc, collectLocation, ignoreError, &locations);
    if (!locations.empty() && !locations.front().file.empty()) return locations;
    locations.clear();
    backtrace_syminfo(state, pc, collectSymbol, ignoreError, &locations);
    if (locations.empty()) locations.emplace_back();
    return locations;
}

std::string trimmed(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r\n\v\f";
    auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(kBlanks);
    return std::string(text.substr(first, last - first + 1));
}

std::string position(const Location& location, const void* address) {
    std::string text = location.file.empty() ? std::string(kUnknown) : location.file;
    char tail[64];
    std::snprintf(tail, sizeof tail, ":%d (0x%" PRIxPTR ")", location.line,
                  reinterpret_cast<std::uintptr_t>(address));
    return text + tail;
}

// The lines of the source files a report refers to, each read once per report. A file that
// cannot be read gives nullptr, and its frames get no source line.
class SourceLines {
public:
    const std::vector<std::string>* linesOf(const std::string& file) {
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

std::string sourceLine(const std::vector<std::string>& lines, int number) {
    if (number <= 0 || static_cast<std::size_t>(number) > lines.size())
        return std::string(kUnknown);
    return trimmed(lines[static_cast<std::size_t>(number) - 1]);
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
        for (const auto& location : resolve(address)) {
            out += position(location, address);
            out += '\n';
            const auto* lines = sources.linesOf(location.file);
            if (lines == nullptr) continue;
            out += '\t';
            out += shortFunctionName(location.function);
            out += ": ";
            out += sourceLine(*lines, location.line);
            out += '\n';
        }
    }
    return out;
}

std::string CallStack::renderForFatalReport() const {
    std::string out;
    for (const void* address : frames_) {
        for (const auto& location : resolve(address)) {
            out += location.function.empty() ? std::string(kUnknown) : location.function;
            out += "\n\t";
            out += position(location, address);
            out += '\n';
        }
    }
    return out;
}

std::string shortFunctionName(std::string name) {
    if (auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
    if (auto dot = name.find('.'); dot != std::string::npos) name.erase(0, dot + 1);
    return name;
}

}  // namespace frontserver::http
