#pragma once

#include <sys/epoll.h>

#include <asio/associated_allocator.hpp>
#include <asio/async_result.hpp>
#include <asio/basic_stream_socket.hpp>
#include <asio/detail/bind_handler.hpp>
#include <asio/detail/fenced_block.hpp>
#include <asio/detail/handler_alloc_helpers.hpp>
#include <asio/detail/handler_cont_helpers.hpp>
#include <asio/detail/handler_work.hpp>
#include <asio/detail/reactor.hpp>
#include <asio/detail/reactor_op.hpp>
#include <asio/detail/socket_ops.hpp>
#include <asio/version.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <memory>
#include <system_error>
#include <utility>

#include "http/file_descriptor.h"

namespace frontserver::server::detail {

// What the server does with its sockets below Asio's public interface, where that interface
// costs a system call per request or per connection that the server can do without. It reaches
// into Asio's epoll reactor as Debian 12 ships it, and is checked against that version.
static_assert(ASIO_VERSION == 102201,
              "socket_io.h relies on the internals of Asio 1.22.1's epoll reactor");

using Socket = asio::basic_stream_socket<asio::ip::tcp, asio::io_context::executor_type>;
// The listening socket, registered with every worker's event loop only to wait for
// connections, which are taken with accept4. A stream socket object serves for that: it is the
// one whose registration the waits below can reach.
using ListenerHandle = Socket;
using Reactor = asio::detail::reactor;

// Which readiness a connection waits for.
enum class Readiness { Readable = Reactor::read_op, Writable = Reactor::write_op };

namespace asio_access {

// Private members of the reactor, named where the language does not check access: in the
// template arguments of an explicit instantiation.
template <typename Tag, typename Tag::type Member>
struct Grant {
    friend typename Tag::type memberOf(Tag) { return Member; }
};
struct EpollFd {
    using type = int Reactor::*;
    friend type memberOf(EpollFd);
};
struct RegisteredEvents {
    using type = std::uint32_t Reactor::descriptor_state::*;
    friend type memberOf(RegisteredEvents);
};
template struct Grant<EpollFd, &Reactor::epoll_fd_>;
template struct Grant<RegisteredEvents, &Reactor::descriptor_state::registered_events_>;

// The events epoll last reported for a descriptor, which the reactor keeps in the descriptor's
// own queue entry while it runs the operations waiting on it.
struct OperationAccess : asio::detail::scheduler_operation {
    static constexpr auto kReadyEvents = &OperationAccess::task_result_;
};
inline std::uint32_t readyEvents(Reactor::descriptor_state* state) {
    // The descriptor's state derives privately from its queue entry; only a cast reaches it.
    auto& entry = (asio::detail::scheduler_operation&)(*state);
    return entry.*OperationAccess::kReadyEvents;
}

// Reaches a socket's descriptor, state and reactor registration, which Asio keeps protected.
template <typename IoObject>
struct ImplAccess : IoObject {
    static constexpr auto kImpl = &ImplAccess::impl_;
};

template <typename IoObject>
auto& implementationOf(IoObject& object) {
    return (object.*ImplAccess<IoObject>::kImpl).get_implementation();
}

}  // namespace asio_access

// Waits until the socket is readable or writable, and costs no system call of its own.
//
// Asio's socket wait re-arms the descriptor in epoll (EPOLL_CTL_MOD) every time, one extra
// system call per request on a keep-alive connection. The descriptor is registered
// edge-triggered for reading from the start (and for writing after the first wait for it), so
// a wait only has to be queued where the next edge finds it. That is sound only when the
// caller has seen EAGAIN, or a short read while the peer's close is watched (watchPeerClose),
// since the event loop last ran for this socket: an edge that came while nothing waited is
// gone. The connection keeps track of that.
//
// Built on Asio's reactor operation, the way Asio's own wait is, with two differences: when
// Asio offers to complete the operation at once (it speculates that the descriptor may be
// ready), it declines, since the caller has just seen that it is not; and when epoll reports
// that the peer has finished sending (or the connection failed), it sets *peerClosed.
namespace readiness_detail {

// True while the wait is being queued: Asio's speculative attempt then reports "not ready".
inline thread_local bool queueing = false;

template <typename Handler, typename IoExecutor>
class ReadinessOp : public asio::detail::reactor_op {
public:
    ASIO_DEFINE_HANDLER_PTR(ReadinessOp);

    ReadinessOp(Handler& handler, const IoExecutor& executor, Reactor::descriptor_state* state,
                bool* peerClosed)
        : reactor_op(asio::error_code(), &ReadinessOp::perform, &ReadinessOp::complete),
          handler_(std::move(handler)),
          work_(handler_, executor),
          state_(state),
          peerClosed_(peerClosed) {}

    static status perform(reactor_op* base) {
        if (queueing) return not_done;
        auto* op = static_cast<ReadinessOp*>(base);
        if (asio_access::readyEvents(op->state_) & (EPOLLRDHUP | EPOLLHUP | EPOLLERR))
            *op->peerClosed_ = true;
        return done;
    }

    static void complete(void* owner, asio::detail::operation* base, const asio::error_code&,
                         std::size_t) {
        auto* op = static_cast<ReadinessOp*>(base);
        ptr p = {std::addressof(op->handler_), op, op};
        asio::detail::handler_work<Handler, IoExecutor> work(std::move(op->work_));
        // The handler is moved out so the operation's memory is free before the upcall.
        asio::detail::binder1<Handler, asio::error_code> bound(op->handler_, op->ec_);
        p.h = std::addressof(bound.handler_);
        p.reset();
        if (owner) {
            asio::detail::fenced_block fence(asio::detail::fenced_block::half);
            work.complete(bound, bound.handler_);
        }
    }

private:
    Handler handler_;
    asio::detail::handler_work<Handler, IoExecutor> work_;
    Reactor::descriptor_state* state_;
    bool* peerClosed_;
};

}  // namespace readiness_detail

// Completes with an error code: success once ready, operation_aborted when the socket closes.
// *peerClosed must live until then.
template <typename IoObject, typename Token>
auto asyncWaitReady(IoObject& object, Reactor& reactor, Readiness readiness, bool* peerClosed,
                    Token&& token) {
    auto initiation = [&object, &reactor, readiness, peerClosed](auto handler) {
        using Handler = decltype(handler);
        using Op = readiness_detail::ReadinessOp<Handler, typename IoObject::executor_type>;
        const bool continuation = asio_handler_cont_helpers::is_continuation(handler);
        auto& impl = asio_access::implementationOf(object);
        typename Op::ptr p = {std::addressof(handler), Op::ptr::allocate(handler), nullptr};
        p.p = new (p.v) Op(handler, object.get_executor(), impl.reactor_data_, peerClosed);
        readiness_detail::queueing = true;
        reactor.start_op(static_cast<int>(readiness), object.native_handle(),
                         impl.reactor_data_, p.p, continuation, true);
        readiness_detail::queueing = false;
        p.v = p.p = nullptr;
    };
    return asio::async_initiate<Token, void(std::error_code)>(std::move(initiation), token);
}

// Makes epoll report the peer's close (EPOLLRDHUP) for socket, which Asio does not ask for. A
// short read cannot tell whether the peer's FIN came with the data; an edge-triggered poller
// will not report it again, but the events of the next wait say so. Re-arming also reports a
// close that is already pending. False when epoll refused: the caller must then read until
// EAGAIN before each wait.
inline bool watchPeerClose(Socket& socket, Reactor& reactor) {
    auto* state = asio_access::implementationOf(socket).reactor_data_;
    if (state == nullptr) return false;
    std::uint32_t& registered = state->*memberOf(asio_access::RegisteredEvents{});
    if (registered & EPOLLRDHUP) return true;
    epoll_event event{};
    event.events = registered | EPOLLRDHUP;
    event.data.ptr = state;
    if (::epoll_ctl(reactor.*memberOf(asio_access::EpollFd{}), EPOLL_CTL_MOD,
                    socket.native_handle(), &event) != 0)
        return false;
    registered = event.events;
    return true;
}

// Registers a listener that several event loops wait on so that a new connection wakes only one
// of the loops asleep on it, not all. A loop that is busy still finds the listener ready when
// it next looks, so none misses a connection. The flag can be given only when a descriptor is
// added, so Asio's registration is replaced. False when epoll refused; the listener may then be
// unregistered, and the caller must not use it.
inline bool wakeOneLoopPerConnection(ListenerHandle& listener, Reactor& reactor) {
    auto* state = asio_access::implementationOf(listener).reactor_data_;
    if (state == nullptr) return false;
    const int epollFd = reactor.*memberOf(asio_access::EpollFd{});
    epoll_event event{};
    event.events = EPOLLIN | EPOLLET | EPOLLEXCLUSIVE;
    event.data.ptr = state;
    if (::epoll_ctl(epollFd, EPOLL_CTL_DEL, listener.native_handle(), nullptr) != 0) return false;
    if (::epoll_ctl(epollFd, EPOLL_CTL_ADD, listener.native_handle(), &event) != 0) return false;
    state->*memberOf(asio_access::RegisteredEvents{}) = event.events;
    return true;
}

// Hands a descriptor fresh from accept4 (non-blocking, close-on-exec) to socket, which registers
// it with its event loop. Asio assumes an adopted descriptor may have duplicates and so removes
// it from epoll before closing it; this one has none, and closing it is enough. On failure the
// descriptor stays with fd.
inline std::error_code adoptAccepted(Socket& socket, const asio::ip::tcp& protocol,
                                     http::FileDescriptor& fd) {
    std::error_code ec;
    socket.assign(protocol, fd.get(), ec);
    if (ec) return ec;
    (void)fd.release();
    namespace ops = asio::detail::socket_ops;
    auto& impl = asio_access::implementationOf(socket);
    impl.state_ = static_cast<ops::state_type>((impl.state_ & ~ops::possible_dup) |
                                               ops::user_set_non_blocking |
                                               ops::internal_non_blocking);
    return ec;
}

}  // namespace frontserver::server::detail
