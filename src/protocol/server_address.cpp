/*
 * Splits a server's path into host and port, giving nullopt for whatever does not fit. The scheme
 * is checked and cut off first, and the rest goes to the host and port parser, which accepts port
 * 0; only the path parser refuses it.
 */
#include "protocol/server_address.h"

#include <charconv>

namespace viewpost::protocol {

bool namesServer(std::string_view path) {
  return path.starts_with(kRfc2217Scheme);
}

std::optional<ServerAddress> parseServerAddress(std::string_view path) {
  if (!namesServer(path))
    return std::nullopt;
  std::optional<ServerAddress> server = parseHostAndPort(path.substr(kRfc2217Scheme.size()));
  if (server && server->port == 0)
    return std::nullopt;
  return server;
}

std::optional<ServerAddress> parseHostAndPort(std::string_view rest) {
  std::string_view host;
  // Brackets keep an IPv6 address's own colons from being taken for the port's: "[::1]:4000" gives
  // host "::1" and leaves ":4000".
  if (rest.starts_with('[')) {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos)
      return std::nullopt;
    host = rest.substr(1, close - 1);
    rest = rest.substr(close + 1);
    if (!rest.starts_with(':'))
      return std::nullopt;
  } else {
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos)
      return std::nullopt;
    host = rest.substr(0, colon);
    rest = rest.substr(colon);
    // An IPv6 address without its brackets, or a path after the port.
    if (host.find_first_of("[]/") != std::string_view::npos)
      return std::nullopt;
  }
  // Both branches leave rest starting at the colon. Parsing must use up every digit, so "4000x"
  // fails, as does 70000.
  const std::string_view digits = rest.substr(1);
  unsigned port = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (host.empty() || digits.empty() || error != std::errc{} ||
      end != digits.data() + digits.size() || port > 65535)
    return std::nullopt;
  return ServerAddress{std::string(host), static_cast<std::uint16_t>(port)};
}

}  // namespace viewpost::protocol
