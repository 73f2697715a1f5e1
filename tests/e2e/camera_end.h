// The camera end of the line: camsim on a pseudo-terminal, its link published at com1 in the run
// folder (where the program under test looks for its first serial port), logging one line per
// packet. What the console put on the wire is read back from that log: every piece from the
// console with its time and bytes, so the bytes can be checked one by one and the pacing from
// the times.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"

namespace viewpost::e2e {

using Bytes = std::vector<std::uint8_t>;

/// Bytes written as hex pairs separated by blanks, as in "01 82 7D".
Bytes bytesOf(const std::string& hex);
std::string hexOf(const Bytes& bytes);

/// One line of camsim's log about bytes from the console: a packet or some garbage.
struct WirePiece {
  double seconds = 0;  ///< since camsim started
  Bytes bytes;
};

class CameraEnd {
 public:
  /// Starts camsim --link <folder>/com1 --log with the further options and waits until it says
  /// it is ready.
  CameraEnd(const std::filesystem::path& folder, const std::vector<std::string>& options);

  /// The pieces from the console logged so far.
  std::vector<WirePiece> pieces() const;
  /// Their bytes, one after the other.
  Bytes bytes() const;
  /// Whether some line of the log holds the text.
  bool logged(const std::string& text) const;

  /// Once the program has ended: writes a marker packet on the line from the console's side and
  /// waits until camsim has logged it, so that every byte the program wrote is in the log by
  /// then. Fails when the program kept its exclusive hold on the line, which closing the line
  /// gives up. On success pieces are those before the marker.
  testing::AssertionResult settle(std::vector<WirePiece>& pieces) const;

  /// Ends camsim; its exit status.
  int stop();

 private:
  std::filesystem::path folder_;
  std::unique_ptr<BackgroundProcess> process_;
};

}  // namespace viewpost::e2e
