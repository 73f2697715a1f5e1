/*
 * Runs camsim at the far end of the program's line and learns from its log which bytes came over
 * the wire. The constructor returns only once camsim has logged that it is ready. pieces reads the
 * log afresh on each call, and bytes joins what it finds. Once the program has ended, settle
 * writes a marker on the line and waits for it in the log, so that whatever was sent before it has
 * been logged too.
 */
#include "camera_end.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "run_support.h"

namespace viewpost::e2e {
namespace {

namespace fs = std::filesystem;

// A pan stop for address 0, which no camera has: it changes nothing and stands out in the log.
const Bytes kMarker = {0x00, 0x83, 0x7D};

// The casts matter because isxdigit is undefined for a negative char.
bool isHexPair(const std::string& token) {
  return token.size() == 2 && std::isxdigit(static_cast<unsigned char>(token[0])) &&
         std::isxdigit(static_cast<unsigned char>(token[1]));
}

}  // namespace

// Reads pairs parted by white space: "00 83 7D" gives three bytes and empty text none. A token of
// another length, such as "0x83", throws.
Bytes bytesOf(const std::string& hex) {
  Bytes bytes;
  std::istringstream tokens(hex);
  for (std::string token; tokens >> token;) {
    if (!isHexPair(token))
      throw std::invalid_argument("not a hex byte: " + token);
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(token, nullptr, 16)));
  }
  return bytes;
}

std::string hexOf(const Bytes& bytes) {
  std::string text;
  // Room for a blank, two digits and the closing null; the first byte gets no blank.
  char pair[4];
  for (const std::uint8_t byte : bytes) {
    std::snprintf(pair, sizeof pair, "%s%02X", text.empty() ? "" : " ", byte);
    text += pair;
  }
  return text;
}

CameraEnd::CameraEnd(const fs::path& folder, const std::vector<std::string>& options)
    : folder_(folder) {
  std::vector<std::string> arguments = {VIEWPOST_E2E_CAMSIM, "--link", (folder / "com1").string(),
                                        "--log"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  process_ = std::make_unique<BackgroundProcess>(arguments, folder / "camsim.log",
                                                 folder / "camsim.stderr");
  if (!eventually([&] { return logged("# camsim ready on "); })) {
    // Both outputs go into the message, so that a failed start can be understood from the
    // exception alone.
    throw std::runtime_error("camsim did not get ready: " + readFile(folder / "camsim.log") +
                             readFile(folder / "camsim.stderr"));
  }
}

// A log line about bytes from the console: seconds, "<", then the bytes as hex pairs, each
// followed by one blank, then their meaning after two or more blanks.
std::vector<WirePiece> CameraEnd::pieces() const {
  std::vector<WirePiece> pieces;
  std::istringstream log(readFile(folder_ / "camsim.log"));
  for (std::string line; std::getline(log, line);) {
    std::istringstream fields(line);
    WirePiece piece;
    std::string direction;
    // Lines that do not begin with a number, such as the ready line, fail to parse and are skipped
    // along with those of another direction.
    if (!(fields >> piece.seconds >> direction) || direction != "<")
      continue;
    // The first token that is not two hex digits ends the bytes.
    for (std::string token; fields >> token && isHexPair(token);)
      piece.bytes.push_back(static_cast<std::uint8_t>(std::stoul(token, nullptr, 16)));
    pieces.push_back(piece);
  }
  return pieces;
}

// The result does not depend on how the log cut the bytes into pieces.
Bytes CameraEnd::bytes() const {
  Bytes bytes;
  for (const WirePiece& piece : pieces())
    bytes.insert(bytes.end(), piece.bytes.begin(), piece.bytes.end());
  return bytes;
}

bool CameraEnd::logged(const std::string& text) const {
  return readFile(folder_ / "camsim.log").find(text) != std::string::npos;
}

// Call it after the program has ended, because it checks that the line was given up. The caller's
// pieces are changed only on success.
testing::AssertionResult CameraEnd::settle(std::vector<WirePiece>& pieces) const {
  const fs::path link = folder_ / "com1";
  // O_NOCTTY keeps the line from becoming the test's controlling terminal, and O_NONBLOCK keeps
  // the open from waiting for a carrier.
  const int fd = open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return testing::AssertionFailure()
           << "the line at " << link
           << " cannot be opened after the program: " << std::strerror(errno);
  }
  int exclusive = 0;
  // A privileged process can open a line that is held exclusively, so a successful open alone does
  // not prove that the hold is gone.
  const bool heldExclusive = ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
  const bool written =
      write(fd, kMarker.data(), kMarker.size()) == static_cast<ssize_t>(kMarker.size());
  // Closed before the results are judged, so that no return below leaves the descriptor open.
  close(fd);
  if (heldExclusive)
    return testing::AssertionFailure()
           << "the program ended without giving up its hold on the line";
  if (!written)
    return testing::AssertionFailure() << "the marker could not be written on the line";
  Bytes all;
  if (!eventually([&] {
        all = bytes();
        // The size is tested first, since stepping back three bytes from the end of a shorter log
        // would be invalid.
        return all.size() >= kMarker.size() &&
               std::equal(kMarker.begin(), kMarker.end(), all.end() - kMarker.size());
      })) {
    return testing::AssertionFailure()
           << "camsim did not log the marker; the wire held " << hexOf(all) << "\n"
           << readFile(folder_ / "camsim.log");
  }
  // The parameter hides the method of the same name, hence this.
  pieces = this->pieces();
  // The marker is the last piece, unless camsim took some leftover bytes before it together
  // with it; then those bytes stay as a piece of their own.
  WirePiece& last = pieces.back();
  // A last piece of five bytes keeps its first two; one of three becomes empty and is dropped.
  last.bytes.resize(last.bytes.size() - kMarker.size());
  if (last.bytes.empty())
    pieces.pop_back();
  return testing::AssertionSuccess();
}

int CameraEnd::stop() {
  return process_->stop();
}

}  // namespace viewpost::e2e
