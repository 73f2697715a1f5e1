// The first serial port on a serial device server, reached over TCP with RFC 2217: the same
// SerialDevice as a Linux terminal device, so that the line above it does not change.
//
// Opening looks up the server's name and connects, in one bounded time (trying each address the
// name has), turns on TCP_NODELAY and keep-alive, and runs the session of com_port_client.h to
// its end, again within a bounded time: the options agreed, the port set from the line's
// settings with DTR and RTS on, the server's answers checked and its receive buffer purged. A name
// that does not resolve, no server, a refused connection, a server that refuses an option or a
// setting, or one that does not answer in time all give 68 "Device unavailable". These waits run
// on the program's thread and end the program at once on a signal that ends it.
//
// Once started, one receiving thread reads the connection: the camera's bytes, the line's
// conditions (break, framing, overrun) and the modem inputs go to the line as a terminal device
// reports them, and the session's own answers go back to the server; while the server has
// suspended the flow, CTS reads low, so that the hand-shake holds the next byte as a local port's
// CTS would. A server that turns BINARY or COM-PORT-OPTION off is answered, and the line then has
// lost its device. A connection that closes or fails is a device that has gone. Bytes go out one
// at a time, every IAC doubled, and count as having left one byte time at the line's rate after
// they were handed to the connection, so that the camera sees the gaps a local port gives them
// and the hand-shake can hold the next one back. Closing sets DTR and RTS off (unless the server
// has turned COM-PORT-OPTION off: no command of it is in force then), shuts the connection down
// and waits a bounded time for the server to close its end before the socket goes.
//
// A server that refuses the client often says why in plain text before it closes ("Port already
// in use"): the reason of a failed opening quotes it, made safe for the operator's terminal.
#pragma once

#include "line/line_settings.h"
#include "line/serial_device.h"
#include "protocol/server_address.h"

namespace viewpost::line {

DeviceOpening openRfc2217Device(const protocol::ServerAddress& server,
                                const LineSettings& settings);

}  // namespace viewpost::line
