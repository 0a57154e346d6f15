#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Settings of the router as a whole rather than of one Router: whatever is created afterwards
// reads them at that moment. Start-up writes them before serving; afterwards they are read.

namespace frontserver::router {

enum class Mode { debug, release, test };

// The environment variable that holds the mode.
constexpr const char* kModeVariable = "ROUTER_MODE";

// "" (and an unset variable) is debug; "debug", "release" and "test" are compared exactly,
// letter case included. Anything else gives nullopt.
[[nodiscard]] std::optional<Mode> parseMode(std::string_view value);
// The error text for a rejected mode value.
[[nodiscard]] std::string unknownModeMessage(std::string_view value);

// Reads kModeVariable and makes it the mode. Returns the error text for a value that is not
// accepted, leaving the mode as it was; the caller ends the process with it.
[[nodiscard]] std::optional<std::string> loadModeFromEnvironment();

// Throws Fault for a value parseMode rejects.
void setMode(std::string_view value);
void setMode(Mode mode);
[[nodiscard]] Mode mode();

// A sink for request-log lines. Implementations are safe to call from any thread.
class LogWriter {
public:
    virtual ~LogWriter() = default;
    virtual void write(std::string_view line) = 0;
    // True for a sink that drops everything, so that callers can skip composing a line.
    [[nodiscard]] virtual bool discards() const { return false; }
};

[[nodiscard]] std::shared_ptr<LogWriter> standardOutputWriter();
[[nodiscard]] std::shared_ptr<LogWriter> discardingWriter();

// The writer a RequestLogger takes when it is created; standard output until replaced. A null
// writer counts as the discarding one.
void setRequestLogWriter(std::shared_ptr<LogWriter> writer);
[[nodiscard]] std::shared_ptr<LogWriter> requestLogWriter();

}  // namespace frontserver::router
