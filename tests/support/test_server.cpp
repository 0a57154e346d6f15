/*
 * Starts an HttpServer on an ephemeral loopback port and runs its serve loop on a background
 * thread; listen or serve errors become test failures rather than exceptions.
 */
#include <gtest/gtest.h>

#include "support/wire.h"

namespace frontserver::testing {

TestServer::TestServer(server::Handler handler, unsigned workers)
    : server_(std::make_unique<server::HttpServer>(std::move(handler),
                                                   server::ServerOptions{workers})) {
    if (auto error = server_->listen("127.0.0.1:0")) {
        ADD_FAILURE() << "test server cannot listen: " << *error;
        return;
    }
    port_ = server_->port();
    thread_ = std::thread([this] {
        if (auto error = server_->serve()) ADD_FAILURE() << "test server stopped: " << *error;
    });
}

TestServer::~TestServer() {
    // stop() makes serve() return before the join; if listen failed, no thread was started and
    // joinable() is false.
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

}  // namespace frontserver::testing
