#pragma once

#include <string>
#include <string_view>

namespace frontserver::http {

// The process's standard log on standard error: each entry is one line, "YYYY/MM/DD hh:mm:ss "
// (local time, taken when the entry is logged) then the message and a line end (added when the
// message has none).
//
// Thread-safe, and it never blocks the caller on standard error: entries go through a bounded
// queue to one writer thread, which writes them whole, one write each, in the order they were
// logged. A reader that stops reading stalls only that thread; once the queue is full, further
// entries are dropped and counted, and the count is written as an entry of its own when writing
// works again. A write that fails loses its entry and nothing more.
void logLine(std::string_view message);

// Queues record to be written exactly as it is, whole, in order with the other entries: for a
// record that carries its own layout (a fault report). Never blocks, as logLine.
void logRecord(std::string record);

// Waits until every entry logged before the call has been written or has failed, and the count
// of dropped entries with them. It blocks for as long as standard error does: for tests, and for
// a process about to end that wants its last words after the log.
void flushStandardLog();

// Writes bytes whole to fd on the calling thread, waiting while fd is full; on an error the rest
// is lost, as there is nowhere left to report it. It may block: for a descriptor of the
// caller's own, or for last words after flushStandardLog.
void writeWhole(int fd, std::string_view bytes);

// Where entries go; standard error (descriptor 2) unless a test captures them. Entries logged
// before the call are written to the previous descriptor first.
void setStandardLogDescriptor(int fd);

}  // namespace frontserver::http
