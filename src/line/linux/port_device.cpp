/*
 * Chooses the kind of device by the form of the path alone.
 */
#include "line/linux/port_device.h"

#include <optional>

#include "line/linux/rfc2217_device.h"
#include "line/linux/termios_device.h"
#include "protocol/server_address.h"

namespace viewpost::line {

DeviceOpening openPortDevice(const std::string& path, const LineSettings& settings,
                             BytePacing pacing, const std::string& lockFolder) {
  if (protocol::namesServer(path)) {
    // A malformed server address ends here with an error and is never tried as a terminal device's
    // path.
    const std::optional<protocol::ServerAddress> server = protocol::parseServerAddress(path);
    if (!server)
      return {nullptr, runtime::kDeviceUnavailable,
              "not a server's address: rfc2217://HOST:PORT is, with an IPv6 address in brackets"};
    // The pacing and the lock folder go to terminal devices only.
    return openRfc2217Device(*server, settings);
  }
  return openTermiosDevice(path, settings, pacing, lockFolder);
}

}  // namespace viewpost::line
