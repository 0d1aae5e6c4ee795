#pragma once

#include <sys/socket.h>

#include <boost/asio/detail/epoll_reactor.hpp>
#include <boost/asio/detail/reactor.hpp>
#include <boost/asio/detail/reactor_op.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/io_context.hpp>
#include <cerrno>
#include <cstddef>
#include <memory>
#include <type_traits>

// Private to the server: reading a connection's socket through Asio's
// reactor without the failed read a kept-alive connection otherwise pays for
// every request.
namespace orvanta::platform::http {

// Reads what a stream socket has ready, as `async_read_some` does, with one
// difference. Asio tries every read at once before waiting for the socket
// ("speculatively") unless the last read saw the end of the stream; on a
// kept-alive connection the next request is never there yet when the read
// for it starts, so each request costs one `recv` that fails with EAGAIN.
// Here a read that returns less than it asked for tells the reactor that it
// emptied the socket, which makes the reactor's next read wait for the
// socket's readiness event instead of trying first.
//
// Nothing is missed: the reactor watches the socket edge-triggered, bytes
// that arrive after the short read raise a new event, and every event sets
// the reactor trying again (and performs a read that is waiting). Waiting by
// `async_wait` instead would cost an `epoll_ctl` per wait, dearer than the
// failed `recv`.
//
// This uses Asio's reactor interface (`detail::epoll_reactor`, the reactor
// of Linux builds), which its own socket operations use the same way; the
// assertion below stops the build should the reactor differ.
class SocketReader {
 public:
  using Socket = boost::asio::generic::stream_protocol::socket;

 private:
  // The socket's implementation (descriptor and reactor data), reached the
  // way a derived class may name a protected member of its base.
  struct Access : Socket {
    static auto implementation_of() { return &Access::impl_; }
  };

 public:
  // Called on the socket's I/O thread with the outcome; `target` as given.
  using Callback = void (*)(void* target, boost::system::error_code ec, std::size_t n);

  // `socket` belongs to `ioc` and outlives the reader.
  SocketReader(boost::asio::io_context& ioc, Socket& socket, Callback done, void* target)
      : socket_(socket), reactor_(boost::asio::use_service<Reactor>(ioc)), op_(done, target) {}
  SocketReader(const SocketReader&) = delete;
  SocketReader& operator=(const SocketReader&) = delete;

  // Starts one read into [buf, buf + size) (size > 0); `keep` is held until
  // the callback has run (or the loop is destroyed with the read pending), so
  // that the reader and the buffer outlive it. One read at a time.
  void read(char* buf, std::size_t size, std::shared_ptr<void> keep) {
    boost::system::error_code ec;
    if (!socket_.non_blocking()) socket_.non_blocking(true, ec);
    op_.start(socket_.native_handle(), buf, size, std::move(keep));
    auto& impl = (socket_.*Access::implementation_of()).get_implementation();
    reactor_.start_op(Reactor::read_op, socket_.native_handle(), impl.reactor_data_, &op_,
                      /*is_continuation=*/false, /*allow_speculative=*/true);
  }

 private:
  using Reactor = boost::asio::detail::reactor;
  static_assert(std::is_same_v<Reactor, boost::asio::detail::epoll_reactor>,
                "SocketReader relies on Asio's epoll reactor");

  class Op final : public boost::asio::detail::reactor_op {
   public:
    Op(Callback done, void* target)
        : reactor_op(boost::system::error_code(), &Op::do_perform, &Op::do_complete),
          done_(done),
          target_(target) {}

    void start(int fd, char* buf, std::size_t size, std::shared_ptr<void> keep) {
      fd_ = fd;
      buf_ = buf;
      size_ = size;
      keep_ = std::move(keep);
      ec_ = boost::system::error_code();
      bytes_transferred_ = 0;
    }

   private:
    static status do_perform(reactor_op* base) {
      auto* o = static_cast<Op*>(base);
      for (;;) {
        ssize_t n = ::recv(o->fd_, o->buf_, o->size_, 0);
        if (n > 0) {
          o->bytes_transferred_ = static_cast<std::size_t>(n);
          // A short read emptied the socket: the next read waits for it.
          return o->bytes_transferred_ < o->size_ ? done_and_exhausted : done;
        }
        if (n == 0) {
          o->ec_ = boost::asio::error::eof;
          return done_and_exhausted;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return not_done;
        o->ec_ = boost::system::error_code(errno, boost::asio::error::get_system_category());
        return done;
      }
    }

    // `owner` is null when the loop is destroyed with the read pending: the
    // reference is let go without a call.
    static void do_complete(void* owner, boost::asio::detail::operation* base,
                            const boost::system::error_code&, std::size_t) {
      auto* o = static_cast<Op*>(base);
      std::shared_ptr<void> keep = std::move(o->keep_);  // may be the last reference to `o`
      if (owner != nullptr) o->done_(o->target_, o->ec_, o->bytes_transferred_);
    }

    Callback done_;
    void* target_;
    int fd_ = -1;
    char* buf_ = nullptr;
    std::size_t size_ = 0;
    std::shared_ptr<void> keep_;
  };

  Socket& socket_;
  Reactor& reactor_;
  Op op_;
};

}  // namespace orvanta::platform::http
