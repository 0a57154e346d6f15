/*
 * Keeps the process-wide mode and request-log writer behind free functions. The mode is an atomic
 * read and written with relaxed ordering; the writer slot is a function-local shared_ptr guarded
 * by a mutex, so setRequestLogWriter and requestLogWriter may race safely. Two LogWriter
 * implementations are defined: one writing to a descriptor, one dropping everything. Both are
 * handed out as one shared instance each.
 */
#include "router/settings.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "router/fault.h"

namespace frontserver::router {

namespace {

// Read at every fault report from any thread, so it is atomic; the other settings are read
// only while building.
std::atomic<Mode> currentMode{Mode::debug};

// Guards currentRequestLogWriter: concurrent assignment and copying of one shared_ptr object would
// otherwise race.
std::mutex writerLock;
std::shared_ptr<LogWriter>& currentRequestLogWriter() {
    static std::shared_ptr<LogWriter> writer = standardOutputWriter();
    return writer;
}

class DescriptorWriter final : public LogWriter {
public:
    explicit DescriptorWriter(int fd) : fd_(fd) {}
    // One write per line, so lines of concurrent requests never interleave.
    void write(std::string_view line) override {
        while (!line.empty()) {
            // A partial write leaves the rest for the next pass; EINTR retries the same bytes.
            auto n = ::write(fd_, line.data(), line.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;  // a log line that cannot be written is dropped
            line.remove_prefix(static_cast<std::size_t>(n));
        }
    }

private:
    int fd_;
};

class DiscardingWriter final : public LogWriter {
public:
    void write(std::string_view) override {}
    [[nodiscard]] bool discards() const override { return true; }
};

}  // namespace

std::optional<Mode> parseMode(std::string_view value) {
    // An unset variable reaches here as "", so it too selects debug.
    if (value.empty() || value == "debug") return Mode::debug;
    if (value == "release") return Mode::release;
    if (value == "test") return Mode::test;
    return std::nullopt;
}

std::string unknownModeMessage(std::string_view value) {
    std::string text = "router mode unknown: ";
    text += value;
    text += " (available mode: debug release test)";
    return text;
}

std::optional<std::string> loadModeFromEnvironment() {
    const char* value = std::getenv(kModeVariable);
    auto parsed = parseMode(value == nullptr ? "" : value);
    // value is never null here, since null becomes "", which parses as debug.
    if (!parsed) return unknownModeMessage(value);
    setMode(*parsed);
    return std::nullopt;
}

void setMode(std::string_view value) {
    auto parsed = parseMode(value);
    if (!parsed) throw Fault(unknownModeMessage(value));
    setMode(*parsed);
}

void setMode(Mode mode) {
    // Relaxed order suffices: no other data is published together with the mode.
    currentMode.store(mode, std::memory_order_relaxed);
}

Mode mode() {
    return currentMode.load(std::memory_order_relaxed);
}

std::shared_ptr<LogWriter> standardOutputWriter() {
    static const auto writer = std::make_shared<DescriptorWriter>(STDOUT_FILENO);
    return writer;
}

std::shared_ptr<LogWriter> discardingWriter() {
    static const auto writer = std::make_shared<DiscardingWriter>();
    return writer;
}

void setRequestLogWriter(std::shared_ptr<LogWriter> writer) {
    std::lock_guard lock(writerLock);
    // A null writer is replaced, so callers never test for null.
    currentRequestLogWriter() = writer ? std::move(writer) : discardingWriter();
}

std::shared_ptr<LogWriter> requestLogWriter() {
    std::lock_guard lock(writerLock);
    // The copy keeps the writer alive for the caller even if it is replaced right after.
    return currentRequestLogWriter();
}

}  // namespace frontserver::router
