#pragma once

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
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <memory>
#include <system_error>
#include <utility>

namespace frontserver::server::detail {

using Socket = asio::basic_stream_socket<asio::ip::tcp, asio::io_context::executor_type>;
using Reactor = asio::detail::reactor;

// Which readiness a connection waits for.
enum class Readiness { Readable = Reactor::read_op, Writable = Reactor::write_op };

// Waits until the socket is readable or writable, and costs no system call of its own.
//
// Asio's socket wait re-arms the descriptor in epoll (EPOLL_CTL_MOD) every time, one extra
// system call per request on a keep-alive connection. The descriptor is registered
// edge-triggered for reading from the start (and for writing after the first wait for it), so
// a wait only has to be queued where the next edge finds it. That is sound only when the
// caller has seen EAGAIN (or a short read) since the event loop last ran for this socket: an
// edge that came while nothing waited is gone. The connection keeps track of that.
//
// Built on Asio's reactor operation, the way Asio's own wait is, with one difference: when
// Asio offers to complete the operation at once (it speculates that the descriptor may be
// ready), it declines, since the caller has just seen that it is not.
namespace readiness_detail {

// True while the wait is being queued: Asio's speculative attempt then reports "not ready".
inline thread_local bool queueing = false;

template <typename Handler, typename IoExecutor>
class ReadinessOp : public asio::detail::reactor_op {
public:
    ASIO_DEFINE_HANDLER_PTR(ReadinessOp);

    ReadinessOp(Handler& handler, const IoExecutor& executor)
        : reactor_op(asio::error_code(), &ReadinessOp::perform, &ReadinessOp::complete),
          handler_(std::move(handler)),
          work_(handler_, executor) {}

    static status perform(reactor_op*) { return queueing ? not_done : done; }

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
};

// Reaches the socket's reactor registration, which Asio keeps protected.
struct SocketAccess : Socket {
    static constexpr auto kImpl = &SocketAccess::impl_;
};

}  // namespace readiness_detail

// Completes with an error code: success once ready, operation_aborted when the socket closes.
template <typename Token>
auto asyncWaitReady(Socket& socket, Reactor& reactor, Readiness readiness, Token&& token) {
    auto initiation = [&socket, &reactor, readiness](auto handler) {
        using Handler = decltype(handler);
        using Op = readiness_detail::ReadinessOp<Handler, Socket::executor_type>;
        const bool continuation = asio_handler_cont_helpers::is_continuation(handler);
        typename Op::ptr p = {std::addressof(handler), Op::ptr::allocate(handler), nullptr};
        p.p = new (p.v) Op(handler, socket.get_executor());
        auto& impl = (socket.*readiness_detail::SocketAccess::kImpl).get_implementation();
        readiness_detail::queueing = true;
        reactor.start_op(static_cast<int>(readiness), impl.socket_, impl.reactor_data_, p.p,
                         continuation, true);
        readiness_detail::queueing = false;
        p.v = p.p = nullptr;
    };
    return asio::async_initiate<Token, void(std::error_code)>(std::move(initiation), token);
}

}  // namespace frontserver::server::detail
