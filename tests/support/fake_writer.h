#pragma once

// An in-memory server writer for unit tests of handlers: it records the status, the headers
// as they stood when the status was handed over, and the body, file regions read back.

#include <sys/types.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "http/response_writer.h"
#include "http/status.h"

namespace frontserver::testing {

class FakeWriter : public http::ResponseWriter {
public:
    http::HeaderMap& headers() override { return headers_; }
    void writeHeader(int status) override {
        if (status_) return;
        status_ = status;
        sentHeaders = headers_;
    }
    http::WriteResult write(std::string_view bytes) override {
        if (!status_) writeHeader(200);
        if (!http::statusAllowsBody(*status_))
            return {0, std::make_error_code(std::errc::operation_not_permitted)};
        body.append(bytes);
        return {bytes.size(), {}};
    }
    http::WriteResult writeFile(std::shared_ptr<const http::FileDescriptor> file,
                                std::uint64_t offset, std::uint64_t length) override {
        if (!status_) writeHeader(200);
        std::string bytes(length, '\0');
        auto n = ::pread(file->get(), bytes.data(), length, static_cast<off_t>(offset));
        if (n < 0) return {0, std::error_code(errno, std::generic_category())};
        bytes.resize(static_cast<std::size_t>(n));
        body += bytes;
        return {length, {}};
    }
    void flush() override {
        if (!status_) writeHeader(200);
        ++flushes;
    }

    [[nodiscard]] std::optional<int> status() const { return status_; }

    http::HeaderMap sentHeaders;
    std::string body;
    int flushes = 0;

private:
    std::optional<int> status_;
    http::HeaderMap headers_;
};

}  // namespace frontserver::testing
