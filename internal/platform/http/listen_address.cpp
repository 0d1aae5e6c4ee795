/*
 * Turns listen text such as ":8080" into a bound, listening socket in separate steps.
 * resolve_listen_address splits the text and looks up the host to get an endpoint, probe_free
 * tries a throwaway bind on it, and open_acceptor opens the lasting socket there. The probe has to
 * run before the first open_acceptor on an endpoint, because its plain socket cannot bind beside
 * one that already listens. Failures carry the listen_prefix text, and nothing is remembered
 * between calls.
 */
#include "internal/platform/http/listen_address.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cstring>
#include <optional>

namespace orvanta::platform::http {

using tcp = boost::asio::ip::tcp;

// "Address already in use" -> "address already in use", as errors read here.
std::string os_error_text(int err) {
  std::string s = std::strerror(err);
  // A second capital marks an acronym, which keeps its case: "No such device" becomes "no such
  // device", but a text starting with "RPC" is left as it is.
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && (s.size() < 2 || !(s[1] >= 'A' && s[1] <= 'Z'))) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

namespace {

std::string listen_prefix(std::string_view address) {
  return "listen tcp " + std::string(address) + ": ";
}

struct ListenAddr {
  std::string host;
  std::uint16_t port = 0;
};

Result<ListenAddr> split_address(std::string_view address) {
  std::string prefix = listen_prefix(address);
  // The last colon is the one before the port, so "[::1]:80" splits into "[::1]" and "80".
  std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) {
    return fail(prefix + "address " + std::string(address) + ": missing port in address");
  }
  ListenAddr a;
  std::string_view host = address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    // An IPv6 host needs its brackets: "::1:80" leaves "::1" here, and where its port begins would
    // be ambiguous.
    return fail(prefix + "address " + std::string(address) + ": too many colons in address");
  }
  a.host = std::string(host);
  std::string_view port = address.substr(colon + 1);
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // from_chars stops at the first non-digit without an error, so the end check is what rejects
  // "80x"; "65536" parses and falls to the range check. Port 0 passes.
  if (port.empty() || ec != std::errc{} || end != port.data() + port.size() || value > 65535) {
    return fail(prefix + "address " + std::string(port) + ": invalid port");
  }
  a.port = static_cast<std::uint16_t>(value);
  return a;
}

// The endpoint to bind: every address (IPv6 and IPv4 where the host has
// IPv6, else IPv4) for an empty host, else the host's first address,
// preferring IPv4.
Result<tcp::endpoint> resolve(const ListenAddr& a, const std::string& prefix) {
  if (a.host.empty()) {
    // Opening the socket is only a test for IPv6 in the kernel. The IPv6 wildcard also covers IPv4
    // because open_acceptor turns IPV6_V6ONLY off.
    int probe = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe >= 0) {
      ::close(probe);
      return tcp::endpoint(tcp::v6(), a.port);
    }
    return tcp::endpoint(tcp::v4(), a.port);
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* res = nullptr;
  int rc = ::getaddrinfo(a.host.c_str(), nullptr, &hints, &res);
  if (rc != 0) {
    std::string text = ::gai_strerror(rc);
    if (!text.empty())
      text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return fail(prefix + "lookup " + a.host + ": " + text);
  }
  std::optional<tcp::endpoint> chosen;
  for (addrinfo* p = res; p != nullptr; p = p->ai_next) {
    tcp::endpoint ep;
    if (p->ai_family == AF_INET) {
      // The copy brings the address family along, but the port is 0 since getaddrinfo was given no
      // service, so it is set afterwards.
      std::memcpy(ep.data(), p->ai_addr, sizeof(sockaddr_in));
      ep.port(a.port);
      chosen = ep;
      break;
    }
    // The first IPv6 address is only held while the loop looks on for an IPv4 one, which replaces
    // it and ends the search.
    if (p->ai_family == AF_INET6 && !chosen) {
      std::memcpy(ep.data(), p->ai_addr, sizeof(sockaddr_in6));
      ep.port(a.port);
      chosen = ep;
    }
  }
  ::freeaddrinfo(res);
  if (!chosen) return fail(prefix + "lookup " + a.host + ": no suitable address");
  return *chosen;
}

}  // namespace

Status probe_free(const tcp::endpoint& ep, std::string_view address) {
  std::string prefix = listen_prefix(address);
  int fd = ::socket(ep.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(prefix + "socket: " + os_error_text(errno));
  // Lets the bind succeed while connections of an earlier run linger in TIME_WAIT; a listening
  // socket still makes it fail.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The probe must claim IPv4 as well, or a listener on the IPv4 port alone would go unnoticed.
  if (ep.protocol() == tcp::v6()) {
    int zero = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  }
  int rc = ::bind(fd, ep.data(), static_cast<socklen_t>(ep.size()));
  // close() may overwrite errno, so bind's error is saved first.
  int err = errno;
  ::close(fd);
  if (rc != 0) return fail(prefix + "bind: " + os_error_text(err));
  return {};
}

Result<tcp::endpoint> resolve_listen_address(std::string_view address) {
  auto parts = split_address(address);
  if (!parts) return fail(parts.error());
  return resolve(*parts, listen_prefix(address));
}

Status open_acceptor(tcp::acceptor& acc, const tcp::endpoint& ep, std::string_view address) {
  std::string prefix = listen_prefix(address);
  boost::system::error_code ec;
  acc.open(ep.protocol(), ec);
  if (ec) return fail(prefix + "socket: " + os_error_text(ec.value()));
  // These options count at bind time, so they go between open and bind; SO_REUSEPORT has to be on
  // every socket that shares the port.
  int one = 1;
  ::setsockopt(acc.native_handle(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ::setsockopt(acc.native_handle(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  if (ep.protocol() == tcp::v6()) {
    int zero = 0;
    ::setsockopt(acc.native_handle(), IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  }
  acc.bind(ep, ec);
  if (ec) return fail(prefix + "bind: " + os_error_text(ec.value()));
  acc.listen(boost::asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(prefix + "listen: " + os_error_text(ec.value()));
  return {};
}

}  // namespace orvanta::platform::http
