// camsim: simulates camera units at the far end of the camera line.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "camsim/event_loop.h"
#include "camsim/line_endpoint.h"
#include "camsim/log_line.h"
#include "camsim/network_line.h"
#include "camsim/options.h"
#include "camsim/screen.h"
#include "camsim/signals.h"
#include "camsim/simulator.h"

namespace viewpost::camsim {
namespace {

constexpr int kExitLineFailed = 1;
constexpr int kExitUsage = 2;
// A stop by a signal ends with 128 plus its number, as the shell reports a killed process.
constexpr int kExitSignalBase = 128;

// Steady rather than wall-clock time, so that setting the host's clock moves no time the simulator
// works with. The start time given to makeSimState and the loop's clock both come from here, so
// they count from the same origin.
Seconds steadySeconds() {
  using namespace std::chrono;
  return duration<Seconds>(steady_clock::now().time_since_epoch()).count();
}

std::string addressList(const Options& options) {
  std::string text = options.addresses.size() == 1 ? "address" : "addresses";
  for (const protocol::CameraAddress address : options.addresses)
    text += " " + std::to_string(address);
  return text;
}

/// " (CTS low)" and the like: the inputs a network line reports low.
std::string inputsNote(protocol::ModemLines inputs) {
  // With CTS and CD false and DSR true, low grows to "CTS, CD" and the result is " (CTS, CD low)";
  // with all three true it is empty.
  std::string low;
  for (const auto& [name, high] :
       {std::pair{"CTS", inputs.cts}, std::pair{"DSR", inputs.dsr}, std::pair{"CD", inputs.cd}}) {
    if (!high)
      low += (low.empty() ? "" : ", ") + std::string(name);
  }
  return low.empty() ? "" : " (" + low + " low)";
}

int run(const Options& options) {
  // Exactly one of line and network gets filled, because parseOptions refuses any other choice;
  // the code below dereferences whichever is there on the strength of that.
  std::optional<SignalWake> wake;
  std::optional<LineEndpoint> line;
  std::optional<NetworkLine> network;
  try {
    wake.emplace();
    if (options.serverAddress.empty())
      line.emplace(options);
    else
      network.emplace(options.serverAddress, options.inputs);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "camsim: %s\n", error.what());
    return kExitLineFailed;
  }
  SimState state = makeSimState(options, steadySeconds());
  std::optional<ScreenView> view;
  if (!options.log && isatty(STDOUT_FILENO))
    view.emplace(STDOUT_FILENO);
  // Kept from before the loop, because view is reset after it and an empty view would then look
  // like logging.
  const bool logging = !view;
  const std::string lineName =
      network ? network->name() + inputsNote(options.inputs) : line->name();
  const LoopIo io{line ? line->fd() : -1, network ? &*network : nullptr, wake->fd(),
                  STDOUT_FILENO,          view ? &*view : nullptr,       lineName,
                  steadySeconds};
  if (view)
    view->draw(state, io.lineName, io.clock());
  else
    writeAll(STDOUT_FILENO, noteLine("camsim ready on " + lineName + ", " + addressList(options)));

  const LoopEnd end = runSimulator(state, io);
  // The screen view goes before the closing messages are written, so that they do not land on a
  // display that is still up.
  view.reset();
  if (end.reason == StopReason::LineFailed) {
    std::fprintf(stderr, "camsim: %s\n", end.detail.c_str());
    return kExitLineFailed;
  }
  if (logging)
    writeAll(STDOUT_FILENO, noteLine("camsim stopped by " + end.detail));
  // A stop by SIGTERM, number 15, gives 143.
  return kExitSignalBase + end.signal;
}

}  // namespace
}  // namespace viewpost::camsim

int main(int argc, char** argv) {
  using namespace viewpost::camsim;
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  const ParsedOptions parsed = parseOptions(arguments);
  // Help is looked at before the error: with --help --bad both are set, and the usage text wins
  // with status 0. With --bad --help parsing stops at the first word, so the error is reported.
  if (parsed.help) {
    writeAll(STDOUT_FILENO, usageText());
    return 0;
  }
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "camsim: %s\nTry 'camsim --help'.\n", parsed.error.c_str());
    return kExitUsage;
  }
  return run(parsed.options);
}
