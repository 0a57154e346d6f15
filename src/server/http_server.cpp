#include "server/http_server.h"

#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#include "http/standard_log.h"
#include "server/detail/accept_backoff.h"
#include "server/detail/connection.h"
#include "server/detail/listener.h"
#include "server/detail/worker.h"

namespace frontserver::server {
namespace {

using namespace std::chrono_literals;

// One worker per CPU the process may run on: the affinity mask, so that taskset limits it.
unsigned defaultWorkerCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware > 0 ? hardware : 1;
}

// A connection's coroutine ends by itself; anything escaping it is a fault of the server, which
// must not take the other connections down.
void connectionEnded(std::exception_ptr failure) {
    if (!failure) return;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        http::logLine(std::string("http: connection failed: ") + e.what());
    } catch (...) {
        http::logLine("http: connection failed");
    }
}

}  // namespace

class HttpServer::Impl {
public:
    Impl(Handler handler, ServerOptions options) : handler_(std::move(handler)) {
        const unsigned count = options.workers > 0 ? options.workers : defaultWorkerCount();
        for (unsigned i = 0; i < count; ++i)
            workers_.push_back(std::make_unique<detail::Worker>(handler_));
    }

    ~Impl() {
        // io objects go before the event loops that serve them.
        listener_.reset();
        workers_.clear();
    }

    std::optional<std::string> listen(std::string_view address) {
        auto opened = detail::openListener(address);
        if (auto* error = std::get_if<std::string>(&opened)) return std::move(*error);
        auto& listener = std::get<detail::OpenListener>(opened);
        address_.assign(address);
        port_ = listener.port;
        protocol_ = listener.ipv6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4();
        listener_.emplace(workers_.front()->context);
        std::error_code ec;
        const int fd = listener.socket.release();
        listener_->assign(protocol_, fd, ec);
        if (ec) {
            ::close(fd);
            return "listen tcp " + address_ + ": " + ec.message();
        }
        return std::nullopt;
    }

    [[nodiscard]] std::uint16_t port() const { return port_; }

    std::optional<std::string> serve() {
        if (!listener_) return "http: serve called before listen";
        // A write to a connection the client has closed must fail with EPIPE, not end the
        // process; sendfile has no flag to say so.
        std::signal(SIGPIPE, SIG_IGN);
        auto& first = *workers_.front();
        asio::co_spawn(first.context, acceptLoop(), [](std::exception_ptr failure) {
            if (failure) std::rethrow_exception(failure);
        });

        std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
        for (auto& worker : workers_) guards.push_back(asio::make_work_guard(worker->context));
        std::vector<std::thread> threads;
        for (std::size_t i = 1; i < workers_.size(); ++i) {
            threads.emplace_back([&context = workers_[i]->context] { context.run(); });
        }
        std::optional<std::string> result;
        try {
            first.context.run();
        } catch (const std::exception& e) {
            result = std::string("http: accept loop failed: ") + e.what();
        }
        stop();
        for (auto& thread : threads) thread.join();
        guards.clear();

        std::lock_guard lock(mutex_);
        // Ending the event loops ends every connection with them.
        listener_.reset();
        workers_.clear();
        if (acceptError_) result = std::move(acceptError_);
        return result;
    }

    void stop() {
        std::lock_guard lock(mutex_);
        for (auto& worker : workers_) worker->context.stop();
    }

private:
    asio::awaitable<void> acceptLoop();
    void handOver(detail::Worker& target, http::FileDescriptor fd,
                  const asio::ip::tcp::endpoint& peer) const;
    void endWithError(std::string text) {
        acceptError_ = std::move(text);
        stop();
    }

    Handler handler_;
    std::vector<std::unique_ptr<detail::Worker>> workers_;
    std::optional<detail::ListenerHandle> listener_;
    asio::ip::tcp protocol_ = asio::ip::tcp::v4();
    std::string address_;
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::optional<std::string> acceptError_;
};

// Runs on the first worker. Each accepted connection is handed to the next worker in turn and
// served there by a coroutine of its own; the loop never waits for a connection. accept4 gives
// the peer's address and a non-blocking descriptor in one call.
asio::awaitable<void> HttpServer::Impl::acceptLoop() {
    std::chrono::milliseconds delay{0};
    std::size_t next = 0;
    detail::Worker& first = *workers_.front();
    asio::steady_timer timer(first.context);
    const int listenFd = listener_->native_handle();
    for (;;) {
        asio::ip::tcp::endpoint peer;
        auto length = static_cast<socklen_t>(peer.capacity());
        const int fd = ::accept4(listenFd, peer.data(), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            peer.resize(length);
            delay = 0ms;
            handOver(*workers_[next], http::FileDescriptor(fd), peer);
            next = (next + 1) % workers_.size();
            continue;
        }
        const int error = errno;
        // A connection that went away before it was taken: the next one may be waiting.
        if (error == EINTR || error == ECONNABORTED || error == EPROTO) continue;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            std::error_code ec;
            bool failed = false;  // the next accept4 reports it
            co_await detail::asyncWaitReady(*listener_, first.reactor,
                                            detail::Readiness::Readable, &failed,
                                            asio::redirect_error(asio::use_awaitable, ec));
            if (!ec) continue;
            if (ec != asio::error::operation_aborted)
                endWithError("accept tcp " + address_ + ": " + ec.message());
            co_return;
        }
        const std::string message = std::error_code(error, std::system_category()).message();
        if (!detail::isTemporaryAcceptError(error)) {
            endWithError("accept tcp " + address_ + ": accept4: " + message);
            co_return;
        }
        delay = detail::nextAcceptDelay(delay);
        http::logLine("http: Accept error: " + message + "; retrying in " +
                      detail::formatAcceptDelay(delay));
        timer.expires_after(delay);
        std::error_code ignored;  // the loop tries again either way
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
}

// The descriptor is adopted on the worker's own thread, which registers it with that worker's
// event loop; a coroutine spawned here for another event loop would also begin on this thread.
// A connection that cannot be registered is closed unanswered.
void HttpServer::Impl::handOver(detail::Worker& target, http::FileDescriptor fd,
                                const asio::ip::tcp::endpoint& peer) const {
    asio::post(target.context, [&target, fd = std::move(fd), peer, protocol = protocol_]() mutable {
        detail::Socket socket(target.context);
        if (detail::adoptAccepted(socket, protocol, fd)) return;
        asio::co_spawn(target.context,
                       detail::serveConnection(target, std::move(socket), peer),
                       connectionEnded);
    });
}

HttpServer::HttpServer(Handler handler, ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(handler), options)) {}

HttpServer::~HttpServer() = default;

std::optional<std::string> HttpServer::listen(std::string_view address) {
    return impl_->listen(address);
}

std::uint16_t HttpServer::port() const { return impl_->port(); }

std::optional<std::string> HttpServer::serve() { return impl_->serve(); }

void HttpServer::stop() { impl_->stop(); }

std::string run(std::string_view address, Handler handler) {
    detail::raiseDescriptorLimit();
    HttpServer server(std::move(handler));
    if (auto error = server.listen(address)) return *error;
    if (auto error = server.serve()) return *error;
    return "http: Server closed";
}

}  // namespace frontserver::server
