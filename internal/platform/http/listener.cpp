#include "internal/platform/http/listener.hpp"

#include <boost/asio/post.hpp>
#include <cerrno>

#include "internal/platform/http/listen_address.hpp"
#include "internal/platform/log.hpp"

namespace orvanta::platform::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kAcceptRetry = std::chrono::milliseconds(50);

bool temporary_accept_error(const boost::system::error_code& ec) {
  if (ec.category() != boost::system::system_category()) return false;
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case EINTR:
    case EAGAIN:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

}  // namespace

Listener::Listener(ServerState& server, FatalHandler on_fatal)
    : server_(server), on_fatal_(std::move(on_fatal)) {}

Status Listener::open(const tcp::endpoint& ep, const std::string& address) {
  address_ = address;
  return open_acceptor(acceptor_, ep, address);
}

std::uint16_t Listener::port() const {
  boost::system::error_code ec;
  return acceptor_.local_endpoint(ec).port();
}

void Listener::run() {
  do_accept();
  // A session catches what its own steps throw; this is the last line, so
  // that nothing escaping one connection ends the loop and every other one.
  while (true) {
    try {
      ioc_.run();
      return;
    } catch (const std::exception& e) {
      log_line(std::string("http: connection dropped after an internal error: ") + e.what());
    } catch (...) {
      log_line("http: connection dropped after an internal error");
    }
  }
}

void Listener::drain() {
  asio::post(ioc_, [this] {
    boost::system::error_code ec;
    acceptor_.close(ec);
    retry_.cancel();
    until_drained_.reset();
    sessions_.drain_all();
    loop_.drain();
  });
}

void Listener::do_accept() {
  if (server_.stopping() || server_.draining()) return;
  acceptor_.async_accept(ioc_, [this](boost::system::error_code ec, tcp::socket socket) {
    on_accept(ec, std::move(socket));
  });
}

void Listener::on_accept(boost::system::error_code ec, tcp::socket socket) {
  if (server_.stopping() || ec == asio::error::operation_aborted) return;
  if (temporary_accept_error(ec)) {
    do_retry();
    return;
  }
  if (ec) {
    on_fatal_(platform::Error("accept tcp " + address_ + ": " + ec.message()));
    return;
  }
  // A connection accepted as the drain begins is still served; do_accept then
  // asks for no more.
  start_session(server_, loop_, Stream(std::move(socket)), &sessions_);
  do_accept();
}

// Out of descriptors or a connection that died in the queue: try again
// shortly rather than give up serving.
void Listener::do_retry() {
  retry_.expires_after(kAcceptRetry);
  retry_.async_wait([this](boost::system::error_code) { do_accept(); });
}

}  // namespace orvanta::platform::http
