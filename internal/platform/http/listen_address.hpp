#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <string>
#include <string_view>

#include "internal/platform/error.hpp"

// Private to the server: turning a listen address into bound sockets.
namespace orvanta::platform::http {

// "Address already in use" -> "address already in use", as errors read here.
std::string os_error_text(int err);

// The endpoint to bind for "host:port", "[v6]:port" or ":port" (every
// address: IPv6 and IPv4 where the host has IPv6, else IPv4); a named host is
// looked up and its first address taken, preferring IPv4. Errors read like
// "listen tcp <address>: address x: missing port in address".
Result<boost::asio::ip::tcp::endpoint> resolve_listen_address(std::string_view address);

// Fails when something else listens on `ep`: our own sockets share the port
// through SO_REUSEPORT, which would also let them share it silently with
// another process that set it, so a plain socket binds there first.
Status probe_free(const boost::asio::ip::tcp::endpoint& ep, std::string_view address);

// One listening socket on `ep` that shares the port with the server's other
// I/O threads (SO_REUSEPORT); IPv6 sockets also take IPv4.
Status open_acceptor(boost::asio::ip::tcp::acceptor& acc, const boost::asio::ip::tcp::endpoint& ep,
                     std::string_view address);

}  // namespace orvanta::platform::http
