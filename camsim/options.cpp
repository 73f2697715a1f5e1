/*
 * Turns the command line into an Options value or one error message, and builds the usage text
 * from the same table. parseOptions walks the words once, looks each option up with findOption and
 * hands its value to applyOption, which checks and stores it; the first error ends the walk. Rules
 * that span several options, such as the choice of the line, are checked only after the last word,
 * so the options may come in any order. An empty error string means success throughout.
 */
#include "camsim/options.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace viewpost::camsim {
namespace {

const OptionInfo* findOption(std::string_view name) {
  for (const OptionInfo& option : kOptions) {
    if (option.name == name)
      return &option;
  }
  return nullptr;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// True only when the whole text is a number in range. For an unsigned type from_chars accepts
// neither a sign nor a leading space, so "-1" fails; "3x" fails because reading stops at the x; a
// number too large for the type sets error. An out-of-range number such as 100 for an address has
// been written to value all the same, so use value only after true.
bool parseCount(std::string_view text, std::size_t minimum, std::size_t maximum,
                std::size_t& value) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  return error == std::errc{} && stop == end && !text.empty() && value >= minimum &&
         value <= maximum;
}

std::string applyOption(const OptionInfo& option, std::string_view value, ParsedOptions& parsed) {
  Options& options = parsed.options;
  const std::string quoted = std::string(option.name) + " '" + std::string(value) + "'";
  switch (option.id) {
    case OptionId::Link:
      options.linkPath = value;
      return value.empty() ? "--link needs a path" : "";
    case OptionId::Device:
      options.devicePath = value;
      return value.empty() ? "--device needs a path" : "";
    case OptionId::Rfc2217:
      options.serverAddress = value;
      return value.empty() ? "--rfc2217 needs HOST:PORT" : "";
    case OptionId::Low:
      // parseLowLines builds its result afresh, so a second --low replaces the first rather than
      // adding to it.
      return parseLowLines(value, options.inputs) ? ""
                                                  : quoted +
                                                        ": expected CTS, DSR or CD, "
                                                        "comma-separated";
    // Addresses add up over repeated options, whereas a repeated path, reply or burst replaces the
    // one before.
    case OptionId::Address: {
      std::size_t address = 0;
      if (!parseCount(value, kMinimumAddress, kMaximumAddress, address))
        return quoted + ": the address is a whole number from 1 to 99";
      const auto camera = static_cast<protocol::CameraAddress>(address);
      if (std::find(options.addresses.begin(), options.addresses.end(), camera) !=
          options.addresses.end())
        return quoted + ": that address is already simulated";
      options.addresses.push_back(camera);
      return "";
    }
    case OptionId::Log:
      options.log = true;
      return "";
    case OptionId::Reply:
      options.reply.clear();
      return parseHexBytes(value, options.reply) ? "" : quoted + ": expected hex bytes such as 06";
    case OptionId::Burst:
      return parseCount(value, 1, kMaximumBurst, options.burst)
                 ? ""
                 : quoted + ": the count is a whole number from 1 to 1000000";
    case OptionId::Help:
      parsed.help = true;
      return "";
  }
  return "";
}

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    // toupper is undefined for negative values other than EOF, which a plain char above 0x7F may
    // hold; hence the casts.
    return std::toupper(static_cast<unsigned char>(x)) ==
           std::toupper(static_cast<unsigned char>(y));
  });
}

}  // namespace

bool parseLowLines(std::string_view text, protocol::ModemLines& inputs) {
  struct Input {
    std::string_view name;
    bool protocol::ModemLines::*line;
  };
  constexpr Input kInputs[] = {{"CTS", &protocol::ModemLines::cts},
                               {"DSR", &protocol::ModemLines::dsr},
                               {"CD", &protocol::ModemLines::cd}};
  protocol::ModemLines parsed;
  // With <= the loop still sees an empty name at the very end: for "CTS," the size is 4, at
  // becomes 4, and the empty name is refused, as is an empty text. After a proper last name at is
  // size + 1, which ends the loop. Spaces are not trimmed, so "CTS, DSR" is refused too.
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t comma = std::min(text.find(',', at), text.size());
    const std::string_view name = text.substr(at, comma - at);
    const auto input = std::ranges::find_if(
        kInputs, [&](const Input& candidate) { return sameIgnoringCase(candidate.name, name); });
    if (input == std::end(kInputs))
      return false;
    parsed.*(input->line) = false;
    at = comma + 1;
  }
  // Written only once every name was known, so a refused list leaves inputs as it was.
  inputs = parsed;
  return true;
}

bool parseHexBytes(std::string_view text, std::vector<std::uint8_t>& bytes) {
  const auto isSeparator = [](char c) { return c == ' ' || c == ',' || c == ':'; };
  std::size_t at = 0;
  std::vector<std::uint8_t> parsed;
  while (at < text.size()) {
    if (isSeparator(text[at])) {
      ++at;
      continue;
    }
    // Digits must come in adjacent pairs: "061" ends on a single digit and "0 6" has a space where
    // the low digit belongs, so both are refused.
    if (at + 1 >= text.size())
      return false;
    const int high = hexDigit(text[at]);
    const int low = hexDigit(text[at + 1]);
    if (high < 0 || low < 0)
      return false;
    parsed.push_back(static_cast<std::uint8_t>(high * 16 + low));
    at += 2;
  }
  if (parsed.empty())
    return false;
  bytes = std::move(parsed);
  return true;
}

ParsedOptions parseOptions(std::span<const std::string_view> arguments) {
  ParsedOptions parsed;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view word = arguments[i];
    std::string_view value;
    // Only the first '=' splits the word, so --link=a=b gives the path a=b.
    const std::size_t equals = word.find('=');
    const bool inlineValue = equals != std::string_view::npos;
    if (inlineValue) {
      value = word.substr(equals + 1);
      word = word.substr(0, equals);
    }
    const OptionInfo* option = findOption(word);
    if (option == nullptr) {
      parsed.error = "unknown option '" + std::string(arguments[i]) + "'";
      return parsed;
    }
    if (option->argument.empty() && inlineValue) {
      parsed.error = std::string(option->name) + " takes no value";
      return parsed;
    }
    if (!option->argument.empty() && !inlineValue) {
      if (i + 1 == arguments.size()) {
        parsed.error = std::string(option->name) + " needs " + std::string(option->argument);
        return parsed;
      }
      value = arguments[++i];
      // Every option begins with "--", so such a word here is an option whose value was left
      // out; a value that really begins so can still be given after '='.
      if (value.starts_with("--")) {
        parsed.error = std::string(option->name) + " needs " + std::string(option->argument) +
                       ", not '" + std::string(value) + "' (write " + std::string(option->name) +
                       "=" + std::string(value) + " to mean it)";
        return parsed;
      }
    }
    // --help does not end the walk: a bad word after it still sets error, beside help.
    parsed.error = applyOption(*option, value, parsed);
    if (!parsed.error.empty())
      return parsed;
  }
  if (parsed.help)
    return parsed;
  Options& options = parsed.options;
  // Each term is a bool that counts as 0 or 1. Empty can stand for "not given" because applyOption
  // refuses an empty value for all three.
  const int lines =
      !options.linkPath.empty() + !options.devicePath.empty() + !options.serverAddress.empty();
  if (lines != 1) {
    parsed.error =
        "name the line with exactly one of --link PATH, --device PATH and --rfc2217 HOST:PORT";
    return parsed;
  }
  if (options.serverAddress.empty() && options.inputs != protocol::ModemLines{}) {
    parsed.error = "--low needs --rfc2217: the other lines have no inputs camsim can set";
    return parsed;
  }
  // Filled in last: put in at the start, the default would be simulated beside --address 3 and
  // would make --address 1 a duplicate.
  if (options.addresses.empty())
    options.addresses.push_back(kDefaultAddress);
  return parsed;
}

std::string usageText() {
  std::string text =
      "usage: camsim --link PATH | --device PATH | --rfc2217 HOST:PORT [options]\n"
      "Simulates camera units at the far end of the camera line.\n\n";
  std::size_t width = 0;
  // The joining space is counted for flags too, so width is at least left.size() and the unsigned
  // subtraction below cannot wrap. The widest entry is "--rfc2217 HOST:PORT" with 9 + 1 + 9 = 19,
  // so the help texts start after 2 + 19 + 2 = 23 columns.
  for (const OptionInfo& option : kOptions)
    width = std::max(width, option.name.size() + 1 + option.argument.size());
  for (const OptionInfo& option : kOptions) {
    std::string left = std::string(option.name);
    if (!option.argument.empty())
      left += " " + std::string(option.argument);
    text +=
        "  " + left + std::string(width - left.size() + 2, ' ') + std::string(option.help) + "\n";
  }
  return text;
}

}  // namespace viewpost::camsim
