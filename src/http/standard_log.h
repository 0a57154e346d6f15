#pragma once

#include <string_view>

namespace frontserver::http {

// The process's standard log on standard error: each entry is one line, "YYYY/MM/DD hh:mm:ss "
// (local time) then the message and a line end (added when the message has none), written in
// one write under a lock so that entries of concurrent requests never interleave.
void logLine(std::string_view message);

// Where entries go; standard error (descriptor 2) unless a test captures them.
void setStandardLogDescriptor(int fd);

}  // namespace frontserver::http
