#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/request.h"
#include "http/response_writer.h"

namespace frontserver::server {

// Called once per request, on the connection's own thread, for every request that the server
// does not answer itself. It must not block on the network.
using Handler = std::function<void(http::ResponseWriter&, const http::Request&)>;

// Optional start-up wiring. The server itself knows nothing of routing.
struct ServerOptions {
    // Worker threads, each with its own event loop; 0 means one per CPU the process may run
    // on (its affinity mask).
    unsigned workers = 0;
};

// An HTTP/1.1 server. listen() and serve() are called from one thread; stop() from any.
class HttpServer {
public:
    explicit HttpServer(Handler handler, ServerOptions options = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Opens the listener on "host:port" (an empty host means every interface, dual-stack
    // where the system allows it). On failure returns the error's text, as in
    // "listen tcp :7341: bind: Address already in use".
    [[nodiscard]] std::optional<std::string> listen(std::string_view address);
    // The port the listener is bound to (useful after listening on port 0).
    [[nodiscard]] std::uint16_t port() const;
    // Runs the workers, each of which accepts connections. Returns the text of the error that
    // ended serving (on any worker), or nullopt after stop().
    std::optional<std::string> serve();
    // Ends serve(): closes the listener and every connection. Safe from any thread.
    void stop();

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

// The run operation: listens on address and serves with handler. Returns only with an error,
// and gives its text.
[[nodiscard]] std::string run(std::string_view address, Handler handler);

}  // namespace frontserver::server
