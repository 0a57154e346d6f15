// How the server works.
//
// Workers. serve() runs one worker per CPU the process may run on, each a plain thread with an
// event loop of its own (detail/event_loop.h); the first worker is the caller's thread. All
// share the process's descriptor table. Nothing on the request path takes a lock that another
// worker takes.
//
// A connection's way to a worker. The listener is registered in every worker's loop with
// EPOLLEXCLUSIVE, so a new connection wakes one sleeping worker, and every worker accepts.
// The kernel wakes whoever waits, which can leave a burst of keep-alive connections split
// unevenly for as long as they last; so a worker that accepts a connection while another holds
// fewer hands it over: it leaves the descriptor in that worker's inbox and wakes its loop. An
// inbox is open only while its worker serves; a connection it refuses (a worker that could not
// start, or is stopping) is served where it was accepted. Accepting retries with a growing pause
// when the process is out of descriptors: the connections wait in the listen queue meanwhile.
//
// A request's way through a connection (detail/connection.cpp). Each connection is a coroutine
// of its worker's loop. Its reader receives into the worker's shared buffer and keeps only what
// a request left over; the head parser fills a pooled exchange (request and writer); the handler
// runs synchronously and its writer only records the answer; an unread body is drained
// (detail/body_drain.h) or refused; the writer computes the head and the body's pieces, and the
// sender writes them with vectored writes and sendfile, taking turns with the worker's other
// connections on long answers. Then the connection waits for its next request, holding no
// buffer. Every request, whatever its shape, takes this one sequence (serveRequest).
//
// Stopping. stop() marks the server stopping and stops every worker's loop through its wake-up
// descriptor; each worker closes its inbox and destroys its coroutines, which closes every
// connection, on its own thread. A failure that escapes a worker's loop or its accepting ends
// the server the same way, and serve() returns its text.

#include "server/http_server.h"

#include <sched.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "http/standard_log.h"
#include "server/detail/accept_backoff.h"
#include "server/detail/connection.h"
#include "server/detail/failure_text.h"
#include "server/detail/hand_off.h"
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

// How many connections the accepting loop takes before it lets the worker's other work run.
// Each new connection's first request is served as it is taken, and on a load of one request
// per connection every answer brings the next connection: a loop that went on until no
// connection waited would never end, and connections that had to wait for their request would
// starve behind it.
constexpr int kAcceptsPerTurn = 4;

std::string errnoText(int error) {
    return std::error_code(error, std::system_category()).message();
}

}  // namespace

class HttpServer::Impl {
public:
    Impl(Handler handler, ServerOptions options)
        : handler_(std::move(handler)),
          workerCount_(options.workers > 0 ? options.workers : defaultWorkerCount()) {
        // Everything a worker needs is made here, so that serve() itself cannot run short of
        // descriptors.
        for (unsigned i = 0; i < workerCount_; ++i) {
            workers_.push_back(std::make_unique<detail::Worker>(handler_));
            if (!workers_.back()->loop.ok() && !setupError_)
                setupError_ = "http: event loop: " + errnoText(errno);
        }
    }

    std::optional<std::string> listen(std::string_view address) {
        auto opened = detail::openListener(address);
        if (auto* error = std::get_if<std::string>(&opened)) return std::move(*error);
        auto& listener = std::get<detail::OpenListener>(opened);
        address_.assign(address);
        port_ = listener.port;
        listener_ = std::move(listener.socket);
        return std::nullopt;
    }

    [[nodiscard]] std::uint16_t port() const { return port_; }

    std::optional<std::string> serve() {
        if (!listener_) return "http: serve called before listen";
        if (setupError_) return setupError_;
        // A write to a connection the client has closed must fail with EPIPE, not end the
        // process; sendfile has no flag to say so.
        std::signal(SIGPIPE, SIG_IGN);
        std::vector<std::thread> threads;
        for (unsigned i = 1; i < workerCount_; ++i) {
            try {
                threads.emplace_back([this, i] { runWorker(i); });
            } catch (const std::system_error& e) {
                // Its inbox stays closed: the others serve without it.
                http::logLine("http: worker " + std::to_string(i) + " cannot start: " + e.what());
            }
        }
        runWorker(0);
        stop();
        for (auto& thread : threads) thread.join();
        listener_ = http::FileDescriptor();
        std::lock_guard lock(mutex_);
        return error_;
    }

    void stop() {
        stopping_.store(true, std::memory_order_release);
        for (const auto& worker : workers_) worker->loop.stop();
    }

private:
    void runWorker(unsigned index);
    void startWorker(unsigned index, detail::Watch& listener);
    detail::Task<void> acceptLoop(unsigned index, detail::Watch& listener);
    void takeHandedOver(unsigned index);
    [[nodiscard]] unsigned chooseWorker(unsigned index) const;
    void serveHere(unsigned index, detail::AcceptedConnection connection);
    void endWithError(std::string text) {
        {
            std::lock_guard lock(mutex_);
            if (!error_) error_ = std::move(text);
        }
        stop();
    }

    Handler handler_;
    const unsigned workerCount_;
    std::vector<std::unique_ptr<detail::Worker>> workers_;
    std::optional<std::string> setupError_;
    http::FileDescriptor listener_;
    std::string address_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::optional<std::string> error_;
};

// One worker's whole life on its own thread. Whatever escapes its loop ends the server with its
// text, from every worker alike.
void HttpServer::Impl::runWorker(unsigned index) {
    detail::Worker& worker = *workers_[index];
    try {
        detail::Watch listener(worker.loop, listener_.get(), detail::Watch::Kind::SharedListener);
        if (!listener.ok()) {
            endWithError("listen tcp " + address_ + ": " + errnoText(errno));
        } else {
            startWorker(index, listener);
            worker.loop.run();
        }
    } catch (...) {
        endWithError(detail::failureText("http: worker failed", std::current_exception()));
    }
    // Connections handed over and not yet taken end with the rest.
    (void)worker.inbox.close();
    worker.loop.destroyCoroutines();
}

void HttpServer::Impl::startWorker(unsigned index, detail::Watch& listener) {
    detail::Worker& worker = *workers_[index];
    worker.loop.setWakeHandler([this, index] { takeHandedOver(index); });
    // A failure that escapes accepting ends the loop, and with it the server (runWorker).
    worker.loop.spawn(acceptLoop(index, listener));
    worker.inbox.open();
    // A stop() that came before the inbox opened has already stopped the loop.
    if (stopping_.load(std::memory_order_acquire)) worker.loop.stop();
}

// Runs on every worker. Each accepted connection is served by a coroutine of its own, where it
// was accepted unless another worker holds fewer (chooseWorker); the loop never waits for a
// connection. accept4 gives the peer's address and a non-blocking descriptor in one call.
detail::Task<void> HttpServer::Impl::acceptLoop(unsigned index, detail::Watch& listener) {
    detail::Worker& worker = *workers_[index];
    std::chrono::milliseconds delay{0};
    int taken = 0;
    for (;;) {
        if (++taken > kAcceptsPerTurn) {
            taken = 0;
            co_await worker.loop.yield();
        }
        detail::AcceptedConnection connection;
        auto* address = reinterpret_cast<sockaddr*>(&connection.peer.storage);
        const int fd = ::accept4(listener.fd(), address, &connection.peer.length,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            connection.socket = http::FileDescriptor(fd);
            delay = 0ms;
            const unsigned target = chooseWorker(index);
            if (target != index) {
                // Counted before it is passed, so that the receiver's count cannot fall below
                // what it serves.
                detail::Worker& receiver = *workers_[target];
                receiver.held.fetch_add(1, std::memory_order_relaxed);
                if (receiver.inbox.pass(connection)) {
                    receiver.loop.wake();
                    continue;
                }
                receiver.held.fetch_sub(1, std::memory_order_relaxed);
            }
            worker.held.fetch_add(1, std::memory_order_relaxed);
            serveHere(index, std::move(connection));
            continue;
        }
        const int error = errno;
        // A connection that went away before it was taken: the next one may be waiting.
        if (error == EINTR || error == ECONNABORTED || error == EPROTO) continue;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            listener.clearReadable();
            co_await listener.untilReadable();
            taken = 0;
            continue;
        }
        if (!detail::isTemporaryAcceptError(error)) {
            endWithError("accept tcp " + address_ + ": accept4: " + errnoText(error));
            co_return;
        }
        delay = detail::nextAcceptDelay(delay);
        http::logLine("http: Accept error: " + errnoText(error) + "; retrying in " +
                      detail::formatAcceptDelay(delay));
        co_await worker.loop.sleepFor(delay);
    }
}

// The worker that should serve a connection worker index has just accepted: the one holding the
// fewest, index itself on a tie.
//
// Left alone, a burst of keep-alive connections would settle unevenly and stay so, and the
// fuller worker's connections would wait longer for every answer, for as long as they last
// (four downloads split three to one take three times as long on the three's side). Handing a
// connection over costs a lock and a wake-up, paid only while the counts differ. They are read
// without order, so a choice may be a connection out while others are accepted at once; the
// next one mends it.
unsigned HttpServer::Impl::chooseWorker(unsigned index) const {
    unsigned least = index;
    int fewest = workers_[index]->held.load(std::memory_order_relaxed);
    for (unsigned i = 0; i < workerCount_; ++i) {
        const int held = workers_[i]->held.load(std::memory_order_relaxed);
        if (held < fewest) {
            fewest = held;
            least = i;
        }
    }
    return least;
}

void HttpServer::Impl::takeHandedOver(unsigned index) {
    std::vector<detail::AcceptedConnection> handed;
    workers_[index]->inbox.takeAll(handed);
    for (auto& connection : handed) serveHere(index, std::move(connection));
}

// Serves a connection already counted in the worker's held count.
void HttpServer::Impl::serveHere(unsigned index, detail::AcceptedConnection connection) {
    detail::Worker& worker = *workers_[index];
    worker.loop.spawn(
        detail::serveConnection(worker, std::move(connection.socket), connection.peer));
}

HttpServer::HttpServer(Handler handler, ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(handler), options)) {}

HttpServer::~HttpServer() = default;

std::optional<std::string> HttpServer::listen(std::string_view address) {
    return impl_->listen(address);
}

std::uint16_t HttpServer::port() const {
    return impl_->port();
}

std::optional<std::string> HttpServer::serve() {
    return impl_->serve();
}

void HttpServer::stop() {
    impl_->stop();
}

std::string run(std::string_view address, Handler handler) {
    detail::raiseDescriptorLimit();
    HttpServer server(std::move(handler));
    if (auto error = server.listen(address)) return *error;
    if (auto error = server.serve()) return *error;
    return "http: Server closed";
}

}  // namespace frontserver::server
