/*
 * Pushes a generated byte pattern through the camera line into a fake port and derives throughput
 * figures from the port's timestamped record. The fake port is installed before the line is opened
 * and uninstalled after it is closed, so both calls run against it. The record is taken before
 * closing, and the figures are worked out afterwards.
 */
#include "line_throughput.h"

#include <chrono>
#include <cstdint>
#include <vector>

#include "line/camera_line.h"
#include "tests/doubles/fake_process.h"
#include "tests/doubles/fake_serial_port.h"
#include "tests/support/test_hosts.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;
using viewpost::line::FakeSerialPort;

constexpr int kBaud = 4800;
constexpr int kBitsPerByte = 10;  // start, 8 data, stop
constexpr char kSpec[] = "COM1:4800,N,8,1";

}  // namespace

ThroughputFigures measureLineThroughput(std::size_t count) {
  viewpost::runtime::FakeProcess process;
  FakeSerialPort port;
  port.setByteTiming(FakeSerialPort::ByteTiming::BaudRate);
  viewpost::line::useFakeSerialPort(&port);

  // The values run 1, 8, 15 and so on, modulo 256. As 7 is odd, they repeat only after 256 bytes,
  // so swapped neighbours show up.
  std::vector<std::uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i)
    bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);

  // 10 / 4800 s is about 2.083 ms a byte, so 5,000 bytes take at least 10.417 s.
  const auto byteTime = std::chrono::duration<double>(double{kBitsPerByte} / kBaud);
  ThroughputFigures figures;
  figures.bytes = count;
  figures.limitSeconds = byteTime.count() * static_cast<double>(count);

  viewpost::line::openLine(kSpec, viewpost::line::kCameraFileNumber);
  const Clock::time_point start = Clock::now();
  viewpost::line::writeBytes(viewpost::line::kCameraFileNumber, bytes);
  // Twice the limit in milliseconds plus one second: 21,833 ms for 5,000 bytes.
  const auto allowed =
      std::chrono::milliseconds(static_cast<long long>(figures.limitSeconds * 2000) + 1000);
  figures.allSent = port.waitForSentBytes(count, allowed);
  const std::vector<FakeSerialPort::SentByte> sent = port.sentRecords();
  viewpost::line::closeLine(viewpost::line::kCameraFileNumber);
  viewpost::line::useFakeSerialPort(nullptr);

  if (sent.empty())
    return figures;
  // The last byte has left the wire one byte time after it went onto it.
  const auto end = sent.back().time + std::chrono::duration_cast<Clock::duration>(byteTime);
  figures.seconds = std::chrono::duration<double>(end - start).count();
  figures.inOrder = sent.size() == count;
  // The bound on i matters when the port recorded more than count bytes.
  for (std::size_t i = 0; i < sent.size(); ++i) {
    if (i < count && sent[i].value != bytes[i])
      figures.inOrder = false;
    if (i > 0) {
      const double gap =
          std::chrono::duration<double, std::milli>(sent[i].time - sent[i - 1].time).count();
      if (gap > figures.longestGapMs)
        figures.longestGapMs = gap;
    }
  }
  return figures;
}

}  // namespace bench
