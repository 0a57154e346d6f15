/*
 * Times the rest of the chain and, once it returns, builds one log line from what the context then
 * holds: the writer's status and body size, the request's address, method, path and query, and the
 * attached errors. The helpers in the anonymous namespace each format one part; composeLine joins
 * them, and operator() is the only caller and hands the result to the writer in one call.
 */
#include "router/request_logger.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace frontserver::router {

namespace {

std::string localTime(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm parts{};
    localtime_r(&seconds, &parts);
    char text[32];
    // The format always yields 21 characters, well inside the buffer, and the count strftime
    // returns sizes the string.
    auto n = std::strftime(text, sizeof text, "%Y/%m/%d - %H:%M:%S", &parts);
    return std::string(text, n);
}

std::string latencyText(std::chrono::nanoseconds taken) {
    char text[32];
    const auto count = taken.count();
    // The unit follows the magnitude; for example, 1'500'000 ns is below 1e9, so it is divided by
    // 1e6 and printed as "1.500ms".
    if (count < 1'000) {
        std::snprintf(text, sizeof text, "%lldns", static_cast<long long>(count));
    } else if (count < 1'000'000) {
        std::snprintf(text, sizeof text, "%.3fus", static_cast<double>(count) / 1e3);
    } else if (count < 1'000'000'000) {
        std::snprintf(text, sizeof text, "%.3fms", static_cast<double>(count) / 1e6);
    } else {
        std::snprintf(text, sizeof text, "%.3fs", static_cast<double>(count) / 1e9);
    }
    return text;
}

std::string attachedErrors(const std::vector<std::string>& errors) {
    std::string text;
    for (std::size_t i = 0; i < errors.size(); ++i)
        text += "Error #" + std::to_string(i + 1) + ": " + errors[i] + "\n";
    return text;
}

std::string composeLine(RequestContext& c, std::chrono::steady_clock::time_point start) {
    // The steady clock measures the duration; the system clock only supplies the wall time shown.
    const auto taken = std::chrono::steady_clock::now() - start;
    const auto& request = c.request();
    auto& w = c.writer();
    char numbers[64];
    // The router sends the header only after the whole chain, so the status may still be pending
    // here and the size may read -1 when nothing was written.
    std::snprintf(numbers, sizeof numbers, " | %3d | %13s | ", w.currentStatus(),
                  latencyText(taken).c_str());
    std::string line = "[ROUTER] " + localTime(std::chrono::system_clock::now()) + numbers;
    line += c.clientIp() + " | " + request.method + " \"" + request.path;
    if (!request.rawQuery.empty()) line += "?" + request.rawQuery;
    line += "\" | " + std::to_string(w.bodySize()) + " bytes\n";
    line += attachedErrors(c.errors());
    return line;
}

}  // namespace

RequestLogger::RequestLogger(std::shared_ptr<LogWriter> writer)
    : writer_(writer ? std::move(writer) : discardingWriter()) {}

void RequestLogger::operator()(RequestContext& c) const {
    // With a discarding writer no clock is read and no line is built.
    if (writer_->discards()) return c.proceed();
    const auto start = std::chrono::steady_clock::now();
    // The chain runs first so that the status, size and errors reflect every later handler.
    c.proceed();
    writer_->write(composeLine(c, start));
}

}  // namespace frontserver::router
