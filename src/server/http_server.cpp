#include "server/http_server.h"

#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#include "http/standard_log.h"
#include "server/detail/accept_backoff.h"
#include "server/detail/connection.h"
#include "server/detail/hand_off.h"
#include "server/detail/listener.h"
#include "server/detail/worker.h"
#include "server/detail/worker_isolation.h"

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

// How many connections the accepting (or receiving) loop takes before it lets the worker's other
// work run. Each new connection's first request is served as it is taken, and on a load of
// one request per connection every answer brings the next connection: a loop that went on
// until no connection waited would never end, and connections that had to wait for their
// request would starve behind it.
constexpr int kTakenBeforeYield = 4;

// A count written by one worker and read by the others, on a cache line of its own so that
// updating it does not evict a neighbour's.
struct alignas(64) HeldCount {
    std::atomic<int> connections{0};
};

// "what failed: why", or only what failed when the failure says nothing.
std::string failureText(std::string_view what, std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return std::string(what) + ": " + e.what();
    } catch (...) {
        return std::string(what);
    }
}

// A connection's coroutine ends by itself; anything escaping it is a fault of the server, which
// must not take the other connections down.
void connectionEnded(std::exception_ptr failure) {
    if (failure) http::logLine(failureText("http: connection failed", failure));
}

}  // namespace

class HttpServer::Impl {
public:
    Impl(Handler handler, ServerOptions options)
        : handler_(std::move(handler)),
          workerCount_(options.workers > 0 ? options.workers : defaultWorkerCount()),
          privateTables_(options.privateDescriptorTables),
          held_(std::make_unique<HeldCount[]>(workerCount_)) {
        // Everything a worker needs is made here, so that serve() itself cannot run short of
        // descriptors; only a worker with a table of its own makes its event loop there. A
        // single worker has no one to hand connections to.
        for (unsigned i = 0; workerCount_ > 1 && i < workerCount_ && !setupError_; ++i) {
            auto channel = detail::openHandOffChannel();
            if (channel) {
                channels_.push_back(std::move(*channel));
            } else {
                setupError_ = "http: hand-off channel: " + errnoMessage();
            }
        }
        workers_.resize(workerCount_);
        for (unsigned i = 0; i < workerCount_; ++i)
            if (i == 0 || !privateTables_) workers_[i] = std::make_unique<detail::Worker>(handler_);
    }

    std::optional<std::string> listen(std::string_view address) {
        auto opened = detail::openListener(address);
        if (auto* error = std::get_if<std::string>(&opened)) return std::move(*error);
        auto& listener = std::get<detail::OpenListener>(opened);
        address_.assign(address);
        port_ = listener.port;
        protocol_ = listener.ipv6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4();
        listenFd_ = http::FileDescriptor(listener.socket.release());
        return std::nullopt;
    }

    [[nodiscard]] std::uint16_t port() const { return port_; }

    std::optional<std::string> serve() {
        if (!listenFd_) return "http: serve called before listen";
        if (setupError_) return setupError_;
        // A write to a connection the client has closed must fail with EPIPE, not end the
        // process; sendfile has no flag to say so.
        std::signal(SIGPIPE, SIG_IGN);
        {
            std::lock_guard lock(mutex_);
            running_.assign(workerCount_, nullptr);
        }
        std::vector<std::thread> threads;
        for (unsigned i = 1; i < workerCount_; ++i) threads.emplace_back([this, i] { runWorker(i); });
        std::optional<std::string> result;
        try {
            runWorker(0);
        } catch (const std::exception& e) {
            result = std::string("http: worker failed: ") + e.what();
        }
        stop();
        for (auto& thread : threads) thread.join();
        // Ending the event loops ends every connection with them.
        workers_.clear();
        listenFd_ = http::FileDescriptor();

        std::lock_guard lock(mutex_);
        channels_.clear();  // stop() may still be at work on them
        if (acceptError_) result = std::move(acceptError_);
        return result;
    }

    // A worker with a table of its own cannot be stopped through its event loop from another
    // thread: waking the loop is a call on its descriptors, whose numbers mean nothing outside
    // its table. It stops itself when its channel ends instead.
    void stop() {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (detail::Worker* worker : running_)
            if (worker != nullptr) worker->context.stop();
        for (const auto& channel : channels_) detail::endHandOffs(channel);
    }

private:
    static std::string errnoMessage() {
        return std::error_code(errno, std::system_category()).message();
    }

    // One worker's whole life on its own thread: its event loop, and with it every connection,
    // is made and ended there, so each descriptor is opened and closed in the table it lives in.
    // Every worker accepts; the first keeps the table the listener was opened in.
    void runWorker(unsigned index);
    bool enlist(unsigned index, detail::Worker* worker) {
        std::lock_guard lock(mutex_);
        // A worker that cannot be stopped directly learns of a stop from its channel.
        if (stopping_ && worker != nullptr) return false;
        running_[index] = worker;
        return true;
    }
    asio::awaitable<void> acceptLoop(detail::Worker& worker, unsigned index,
                                     detail::ListenerHandle& listener);
    asio::awaitable<void> receiveLoop(detail::Worker& worker, unsigned index,
                                      detail::Socket& receiver);
    [[nodiscard]] unsigned chooseWorker(unsigned index) const;
    void serveHere(detail::Worker& worker, unsigned index, http::FileDescriptor fd,
                   const asio::ip::tcp::endpoint& peer) const;
    void endWithError(std::string text) {
        {
            std::lock_guard lock(mutex_);
            if (!acceptError_) acceptError_ = std::move(text);
        }
        stop();
    }

    Handler handler_;
    const unsigned workerCount_;
    const bool privateTables_;
    http::FileDescriptor listenFd_;
    // channels_[i] carries connections to worker i; both ends are made before any worker
    // starts, so that they are in every worker's table. None with a single worker.
    std::vector<detail::HandOffChannel> channels_;
    // held_[i] counts the connections worker i serves, and those handed to it on their way.
    std::unique_ptr<HeldCount[]> held_;
    std::vector<std::unique_ptr<detail::Worker>> workers_;  // empty where a worker makes its own
    std::optional<std::string> setupError_;
    asio::ip::tcp protocol_ = asio::ip::tcp::v4();
    std::string address_;
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    bool stopping_ = false;
    std::vector<detail::Worker*> running_;
    std::optional<std::string> acceptError_;
};

void HttpServer::Impl::runWorker(unsigned index) {
    const detail::HandOffChannel* channel = channels_.empty() ? nullptr : &channels_[index];
    std::unique_ptr<detail::Worker> own;
    if (!workers_[index]) {
        // What the worker uses: the listener, its own channel's receiving end, and every other
        // channel's sending end.
        std::vector<int> keep{listenFd_.get(), channel->receiving.get()};
        for (unsigned i = 0; i < channels_.size(); ++i)
            if (i != index) keep.push_back(channels_[i].sending.get());
        (void)detail::takePrivateDescriptorTable(std::move(keep));
        own = std::make_unique<detail::Worker>(handler_);
    }
    (void)detail::takePrivateCredentials();
    detail::Worker& worker = own ? *own : *workers_[index];
    // Only workers that share the caller's table may be stopped directly (see stop()).
    detail::Worker* stoppable = own ? nullptr : &worker;
    // Neither handle owns its descriptor: the server closes those itself, and a worker's private
    // copies go with its table.
    std::optional<detail::ListenerHandle> listener;
    std::optional<detail::Socket> receiver;
    struct Release {
        std::optional<detail::ListenerHandle>& listener;
        std::optional<detail::Socket>& receiver;
        ~Release() {
            std::error_code ignored;
            if (listener && listener->is_open()) (void)listener->release(ignored);
            if (receiver && receiver->is_open()) (void)receiver->release(ignored);
        }
    } release{listener, receiver};
    std::error_code ec;
    if (channel != nullptr) {
        receiver.emplace(worker.context);
        receiver->assign(protocol_, channel->receiving.get(), ec);
        // Connections handed over would wait unserved: they are served where they are accepted.
        if (ec) {
            detail::endHandOffs(*channel);
            // Counted as full, so that no other worker tries to pass it connections.
            held_[index].connections.store(std::numeric_limits<int>::max() / 2);
            http::logLine("http: worker " + std::to_string(index) + " cannot start: " +
                          ec.message());
            return;
        }
        asio::co_spawn(worker.context, receiveLoop(worker, index, *receiver), connectionEnded);
    }
    listener.emplace(worker.context);
    listener->assign(protocol_, listenFd_.get(), ec);
    if (!ec && workerCount_ > 1 && !detail::wakeOneLoopPerConnection(*listener, worker.reactor))
        ec = std::error_code(errno, std::system_category());
    if (ec) {
        endWithError("listen tcp " + address_ + ": " + ec.message());
        return;
    }
    // A worker's thread has no caller to take an exception: a fault that ends one worker's
    // accepting ends the server, with its text.
    asio::co_spawn(worker.context, acceptLoop(worker, index, *listener),
                   [this](std::exception_ptr failure) {
                       if (failure) endWithError(failureText("http: accept loop failed", failure));
                   });
    if (!enlist(index, stoppable)) return;
    auto guard = asio::make_work_guard(worker.context);
    try {
        worker.context.run();
    } catch (...) {
        (void)enlist(index, nullptr);
        throw;
    }
    (void)enlist(index, nullptr);
}

// Runs on every worker. Each accepted connection is served by a coroutine of its own, where it
// was accepted unless another worker holds fewer (chooseWorker); the loop never waits for a
// connection. accept4 gives the peer's address and a non-blocking descriptor in one call.
asio::awaitable<void> HttpServer::Impl::acceptLoop(detail::Worker& worker, unsigned index,
                                                   detail::ListenerHandle& listener) {
    std::chrono::milliseconds delay{0};
    asio::steady_timer timer(worker.context);
    const int listenFd = listener.native_handle();
    int taken = 0;
    for (;;) {
        if (++taken > kTakenBeforeYield) {
            taken = 0;
            co_await asio::post(worker.context, asio::use_awaitable);
        }
        asio::ip::tcp::endpoint peer;
        auto length = static_cast<socklen_t>(peer.capacity());
        const int fd = ::accept4(listenFd, peer.data(), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            peer.resize(length);
            delay = 0ms;
            http::FileDescriptor connection(fd);
            const unsigned target = chooseWorker(index);
            if (target != index) {
                // Counted before it is passed, so that the receiver's count cannot fall below
                // what it serves.
                held_[target].connections.fetch_add(1, std::memory_order_relaxed);
                if (detail::passConnection(channels_[target], connection, peer)) continue;
                // A worker too far behind to take it, or gone, leaves the connection here.
                held_[target].connections.fetch_sub(1, std::memory_order_relaxed);
            }
            held_[index].connections.fetch_add(1, std::memory_order_relaxed);
            serveHere(worker, index, std::move(connection), peer);
            continue;
        }
        const int error = errno;
        // A connection that went away before it was taken: the next one may be waiting.
        if (error == EINTR || error == ECONNABORTED || error == EPROTO) continue;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            std::error_code ec;
            bool failed = false;  // the next accept4 reports it
            co_await detail::asyncWaitReady(listener, worker.reactor, detail::Readiness::Readable,
                                            &failed, asio::redirect_error(asio::use_awaitable, ec));
            taken = 0;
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

// The worker that should serve a connection worker index has just accepted: the one holding the
// fewest, index itself on a tie.
//
// Every worker accepts, and the kernel wakes whichever happened to be waiting: left alone, a
// burst of keep-alive connections would settle unevenly and stay so, and the fuller worker's
// connections would wait longer for every answer, for as long as they last (four downloads
// split three to one take three times as long on the three's side). Handing a connection over
// costs three system calls, paid only while the counts differ. They are read without order, so
// a choice may be a connection out while others are accepted at once; the next one mends it.
unsigned HttpServer::Impl::chooseWorker(unsigned index) const {
    unsigned least = index;
    int fewest = held_[index].connections.load(std::memory_order_relaxed);
    for (unsigned i = 0; i < workerCount_; ++i) {
        const int held = held_[i].connections.load(std::memory_order_relaxed);
        if (held < fewest) {
            fewest = held;
            least = i;
        }
    }
    return least;
}

// Takes the connections other workers hand to this one.
asio::awaitable<void> HttpServer::Impl::receiveLoop(detail::Worker& worker, unsigned index,
                                                    detail::Socket& receiver) {
    const detail::HandOffChannel& channel = channels_[index];
    int taken = 0;
    for (;;) {
        if (++taken > kTakenBeforeYield) {
            taken = 0;
            co_await asio::post(worker.context, asio::use_awaitable);
        }
        auto passed = detail::takeConnection(channel);
        if (passed) {
            serveHere(worker, index, std::move(passed->fd), passed->peer);
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            // A connection this worker had no room for is gone with its message; the others
            // wait in the channel.
            if (errno == EMFILE || errno == ENFILE) {
                held_[index].connections.fetch_sub(1, std::memory_order_relaxed);
                continue;
            }
            // The server is stopping (or the channel failed): so does this worker, with every
            // connection it serves.
            worker.context.stop();
            co_return;
        }
        std::error_code ec;
        bool closed = false;
        co_await detail::asyncWaitReady(receiver, worker.reactor, detail::Readiness::Readable,
                                        &closed, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        taken = 0;
    }
}

// Serves a connection already counted in held_[index]. One that cannot be registered with the
// event loop is closed unanswered.
void HttpServer::Impl::serveHere(detail::Worker& worker, unsigned index, http::FileDescriptor fd,
                                 const asio::ip::tcp::endpoint& peer) const {
    std::atomic<int>& held = held_[index].connections;
    detail::Socket socket(worker.context);
    if (detail::adoptAccepted(socket, protocol_, fd)) {
        held.fetch_sub(1, std::memory_order_relaxed);
        return;
    }
    asio::co_spawn(worker.context, detail::serveConnection(worker, std::move(socket), peer),
                   [&held](std::exception_ptr failure) {
                       held.fetch_sub(1, std::memory_order_relaxed);
                       connectionEnded(failure);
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
    HttpServer server(std::move(handler), ServerOptions{0, true});
    if (auto error = server.listen(address)) return *error;
    if (auto error = server.serve()) return *error;
    return "http: Server closed";
}

}  // namespace frontserver::server
