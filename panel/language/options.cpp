/*
 * Turns option and script text into checked integers, numbers, sizes, maps and enum values, in two
 * layers. The parsers take bare text and return an empty optional when it is malformed or out of
 * range; the numeric ones all build on parse_integer. The functions that take Arguments look up
 * one option by name, and apart from --update-references they go through option_argument, which
 * keeps an option that was not given (an empty result or a default) apart from a malformed one (a
 * thrown PanelError). Ranges are checked on the wide type before any narrowing cast.
 */
#include "panel/language/options.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>

#include "panel/files/panel_error.h"
#include "panel/files/text.h"
#include "panel/simulator/limits.h"
#include "panel/simulator/simulator_names.h"

// Strips the sign and the 0x prefix by hand and converts only the remaining digits, so strtoll
// sees neither. "-0x10" becomes body "10" in base 16, then -16; "010" is ten, not octal.
std::optional<long long> parse_integer(const std::string& text) {
  if (text.empty() || text.size() > 24) {
    return std::nullopt;
  }
  const bool negative = text[0] == '-';
  const std::string digits = negative || text[0] == '+' ? text.substr(1) : text;
  // More than two characters are needed, so a bare "0x" is taken as decimal and fails the digit
  // check on its x.
  const bool hex = digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
  const std::string body = hex ? digits.substr(2) : digits;
  if (body.empty()) {
    return std::nullopt;
  }
  // strtoll would skip leading spaces, take a second sign and stop at the first bad character.
  // Checking each character first refuses " 5", "+-5" and "12a".
  for (char c : body) {
    if (!(hex ? std::isxdigit(static_cast<unsigned char>(c))
              : std::isdigit(static_cast<unsigned char>(c)))) {
      return std::nullopt;
    }
  }
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise refuse a good value.
  errno = 0;
  const long long value = std::strtoll(body.c_str(), nullptr, hex ? 16 : 10);
  if (errno == ERANGE) {
    return std::nullopt;
  }
  // The negation cannot overflow, because value is at most 9223372036854775807. For the same
  // reason the lowest long long, one further down, is refused as out of range.
  return negative ? -value : value;
}

std::optional<double> parse_number(const std::string& text) {
  if (text.empty()) {
    return std::nullopt;
  }
  // Integers go first so that hex and signs read as they do in parse_integer. An integer too large
  // for long long falls through to strtod and comes back as a rounded double.
  if (auto integer = parse_integer(text)) {
    return static_cast<double>(*integer);
  }
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // The whole text must be consumed, so "1.5s" fails. isfinite refuses "inf", "nan" and overflows
  // such as "1e999".
  if (end != text.c_str() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// Splits at the first x: "340x572" gives 340 and 572. A hex width is therefore impossible, as
// "0x10x20" splits into width 0, which is below the minimum.
std::optional<DisplaySize> parse_size(const std::string& text) {
  const auto cross = text.find('x');
  if (cross == std::string::npos) {
    return std::nullopt;
  }
  const auto width = parse_integer(text.substr(0, cross));
  const auto height = parse_integer(text.substr(cross + 1));
  if (!width || !height || *width < 1 || *height < 1 || *width > limits::DISPLAY_SIZE_MAX ||
      *height > limits::DISPLAY_SIZE_MAX || text[0] == '+' || text[0] == '-') {
    return std::nullopt;
  }
  return DisplaySize{static_cast<int>(*width), static_cast<int>(*height)};
}

// Builds the map item by item and gives up on the first bad one, so a caller gets all the levers
// or nothing. An engine named twice keeps its last value: "1=5,1=9" gives 9.
std::optional<std::map<unsigned, SINT32>> parse_throttles(const std::string& text) {
  std::map<unsigned, SINT32> throttles;
  std::stringstream items(text);
  std::string item;
  while (std::getline(items, item, ',')) {
    const auto equals = item.find('=');
    // This also catches an empty item, as between the commas of "1=5,,2=6".
    if (equals == std::string::npos) {
      return std::nullopt;
    }
    const auto engine = parse_integer(item.substr(0, equals));
    const auto value = parse_integer(item.substr(equals + 1));
    if (!engine || *engine < 1 || *engine > simulator::ENGINE_COUNT || !value ||
        *value < limits::THROTTLE_MIN || *value > limits::THROTTLE_MAX) {
      return std::nullopt;
    }
    throttles[static_cast<unsigned>(*engine)] = static_cast<SINT32>(*value);
  }
  // getline yields no item after a final comma, so "1=5," would pass the loop and has to be
  // refused here. Empty text is caught by the first test, before back() is called on it.
  if (throttles.empty() || text.back() == ',') {
    return std::nullopt;
  }
  return throttles;
}

std::optional<Backdrop> parse_backdrop(const std::string& text) {
  if (text == "grey" || text == "gray") {
    return Backdrop::panel_grey;
  }
  if (text == "checker" || text == "checkerboard") {
    return Backdrop::checkerboard;
  }
  return std::nullopt;
}

namespace {

// Accepts 0 to 0xFFFFFFFF, the unsigned 32-bit range; the check comes before the cast so a larger
// number is refused instead of wrapped.
std::optional<ID> parse_id(const std::string& text) {
  const auto value = parse_integer(text);
  if (!value || *value < 0 || *value > 0xFFFFFFFFll) {
    return std::nullopt;
  }
  return static_cast<ID>(*value);
}

// A thing by its name in `names`, else by its number.
template <typename Names>
std::optional<ID> parse_named(const Names& names, const std::string& text) {
  // Names win over numbers, so text that is a known name is not read as a number.
  if (const auto named = simulator::number_of(names, text)) {
    return named;
  }
  return parse_id(text);
}

// An option's value parsed: nothing when not given; throws PanelError naming
// the option and what was `expected` when malformed.
template <typename Parse>
auto option_argument(const Arguments& arguments, const std::string& name, Parse parse,
                     const std::string& expected) -> decltype(parse(std::string{})) {
  if (!arguments.has(name)) {
    return std::nullopt;
  }
  const std::string& text = arguments.option(name);
  auto value = parse(text);
  if (!value) {
    // The message quotes the text as given; parse itself reports no reason, so `expected` has to
    // cover every way the value can fail.
    throw PanelError(name + " \"" + text + "\"", expected);
  }
  return value;
}

}  // namespace

std::optional<ID> parse_variable(const std::string& text) {
  return parse_named(simulator::variable_names, text);
}

std::optional<ID> parse_event(const std::string& text) {
  return parse_named(simulator::event_names, text);
}

std::optional<DisplaySize> size_argument(const Arguments& arguments) {
  return option_argument(arguments, "--size", parse_size,
                         "expected WIDTHxHEIGHT, each a whole number from " +
                             limits::range_text(1, limits::DISPLAY_SIZE_MAX));
}

std::optional<Backdrop> backdrop_argument(const Arguments& arguments) {
  return option_argument(arguments, "--backdrop", parse_backdrop, "expected grey or checker");
}

namespace {

// A number from `low` to `high` under `name`, nothing when not given;
// `expected` says what it is when malformed.
std::optional<double> number_argument(const Arguments& arguments, const std::string& name,
                                      double low, double high, const std::string& expected) {
  return option_argument(
      arguments, name,
      [low, high](const std::string& text) -> std::optional<double> {
        const auto value = parse_number(text);
        // Both bounds are included.
        if (!value || !(*value >= low && *value <= high)) {
          return std::nullopt;
        }
        return value;
      },
      expected);
}

std::optional<double> seconds_argument(const Arguments& arguments, const std::string& name,
                                       double low, double high) {
  return number_argument(arguments, name, low, high,
                         "expected seconds, from " + number(low) + " to " + number(high));
}

}  // namespace

// The default stands in only for an option that was not given; a malformed one has already thrown
// before value_or is reached.
double call_limit_argument(const Arguments& arguments) {
  return seconds_argument(arguments, "--call-limit", limits::CALL_LIMIT_MIN, limits::CALL_LIMIT_MAX)
      .value_or(limits::CALL_LIMIT_DEFAULT);
}

std::optional<double> run_limit_argument(const Arguments& arguments) {
  return seconds_argument(arguments, "--run-limit", limits::RUN_LIMIT_MIN, limits::RUN_LIMIT_MAX);
}

double rate_argument(const Arguments& arguments) {
  return number_argument(arguments, "--rate", limits::VIEW_RATE_MIN, limits::VIEW_RATE_MAX,
                         "expected refreshes per second from " +
                             limits::range_text(limits::VIEW_RATE_MIN, limits::VIEW_RATE_MAX))
      .value_or(limits::SIMULATOR_RATE);
}

std::optional<unsigned> jobs_argument(const Arguments& arguments) {
  return option_argument(
      arguments, "-j",
      [](const std::string& text) -> std::optional<unsigned> {
        const auto value = parse_integer(text);
        // parse_integer also takes signs and hex, so the digit test narrows the value to plain
        // decimal: "4" passes, "+4" and "0x4" do not. Reading text[0] is fine here, since empty
        // text gave no value.
        if (!value || *value < 1 || *value > limits::JOBS_MAX || text[0] == '+' ||
            text.find_first_not_of("0123456789") != std::string::npos) {
          return std::nullopt;
        }
        return static_cast<unsigned>(*value);
      },
      "expected a count of workers, from " + limits::range_text(1, limits::JOBS_MAX));
}

ReferenceUpdates update_references_argument(const Arguments& arguments) {
  if (!arguments.has("--update-references")) {
    return ReferenceUpdates::none;
  }
  const std::string& value = arguments.option("--update-references");
  // An empty value stands for the option written alone, the widest of the three choices.
  if (value.empty()) {
    return ReferenceUpdates::missing_and_differing;
  }
  if (value == "missing") {
    return ReferenceUpdates::missing;
  }
  throw PanelError("--update-references=" + quoted_text(value, 40),
                   "expected --update-references alone (every missing or differing reference) or "
                   "--update-references=missing (only those not there yet)");
}
