#pragma once

#include <string_view>

#include "files/content_types.h"
#include "http/request.h"
#include "router/status_tracking_writer.h"

namespace frontserver::files {

// Answers a request with one named file from disk: checks the request path, opens the file,
// honours conditional requests (RFC 7232) and byte ranges (RFC 7233), redirects and lists
// directories, and writes the whole answer (status, headers, body) through the writer.
//
// The name is trusted: it is opened as given, relative to the working directory, and the
// caller is the one that keeps it inside the directory it serves. The request decides
// everything else (its decoded path, raw query, method and conditional headers).
//
// Stateless apart from the shared content-type table, so one responder may serve any number
// of requests at once. A body is handed to the writer as regions of the open file, never read
// into memory; every descriptor it opens is closed once the writer lets go of it.
class StaticFileResponder {
public:
    StaticFileResponder() : types_(&ContentTypes::system()) {}
    explicit StaticFileResponder(const ContentTypes& types) : types_(&types) {}

    void serve(router::StatusTrackingWriter& w, const http::Request& req,
               std::string_view name) const;

private:
    const ContentTypes* types_;
};

}  // namespace frontserver::files
