// The first serial port on a serial device server: a VIEWPOST_COM1_DEVICE of the form
// rfc2217://HOST:PORT names the port that the server at HOST (a name, an IPv4 address or an IPv6
// address in brackets) offers by RFC 2217 on TCP port PORT, which must be given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace viewpost::protocol {

inline constexpr std::string_view kRfc2217Scheme = "rfc2217://";

struct ServerAddress {
  std::string host;  ///< without the brackets of an IPv6 address
  std::uint16_t port = 0;

  friend bool operator==(const ServerAddress&, const ServerAddress&) = default;
};

/// Whether the path names a port on a server rather than a host device.
bool namesServer(std::string_view path);

/// The server of such a path; nullopt when the rest of it is no HOST:PORT with a port from 1.
std::optional<ServerAddress> parseServerAddress(std::string_view path);

/// HOST:PORT alone, the port 0 to 65535 (0: any, for a server that listens).
std::optional<ServerAddress> parseHostAndPort(std::string_view text);

}  // namespace viewpost::protocol
