/*
 * Turns a script's text into a list of steps, one for each line that holds any words, in the order
 * of the lines. Each line loses its comment and is split into words; the first word, or the first
 * two for an expectation, picks the branch that checks the word count and converts the arguments
 * within their ranges. The first bad line throws a PanelError with the path, line number and text,
 * so a caller gets the complete list or nothing.
 */
#include "panel/commands/script.h"

#include <cctype>
#include <limits>
#include <sstream>

#include "panel/commands/options.h"
#include "panel/files/panel_error.h"
#include "panel/host/simulator_names.h"

namespace {

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  // Without a # the search gives npos and the whole line is kept. A # inside a word cuts there
  // too: "snap a#b" yields the name "a".
  std::istringstream in(line.substr(0, line.find('#')));
  std::string word;
  while (in >> word) {
    out.push_back(word);
  }
  return out;
}

// A snap's name becomes part of an output path, so separators and dots are kept out and the length
// is limited to 64.
bool safe_name(const std::string& name) {
  if (name.empty() || name.size() > 64) {
    return false;
  }
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') {
      return false;
    }
  }
  return true;
}

}  // namespace

std::vector<ScriptStep> parse_script(const std::string& path, const std::string& text) {
  using Kind = ScriptStep::Kind;
  std::vector<ScriptStep> steps;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    // Blank and comment lines count as well, so the number matches what an editor shows.
    ++number;
    // A file with Windows line ends leaves a carriage return here, which would otherwise end up in
    // the step's text and in error messages.
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    const std::vector<std::string> w = words(line);
    if (w.empty()) {
      continue;
    }
    const auto fail = [&](const std::string& what) -> PanelError {
      return PanelError(path + ":" + std::to_string(number), what + ": \"" + line + "\"");
    };
    // Index 0 is the verb, so arguments start at 1. A missing, malformed or out-of-range word
    // gives the same message.
    const auto integer = [&](std::size_t i, long long low, long long high, const char* what) {
      const auto value = i < w.size() ? parse_integer(w[i]) : std::nullopt;
      if (!value || *value < low || *value > high) {
        throw fail(std::string("expected ") + what);
      }
      return *value;
    };
    const auto real = [&](std::size_t i, const char* what) {
      const auto value = i < w.size() ? parse_number(w[i]) : std::nullopt;
      if (!value) {
        throw fail(std::string("expected ") + what);
      }
      return *value;
    };
    // The limits include the verb: "size 800 600" is three words.
    const auto arity = [&](std::size_t low, std::size_t high) {
      if (w.size() < low || w.size() > high) {
        throw fail("wrong number of arguments");
      }
    };
    constexpr long long coordinate = std::numeric_limits<SINT32>::max();
    ScriptStep step;
    // Only a starting value; each branch that goes on to store the step sets its own kind.
    step.kind = Kind::release;
    step.line = number;
    step.text = line;
    const std::string& verb = w[0];
    if (verb == "size") {
      arity(3, 3);
      step.kind = Kind::size;
      step.a = integer(1, 1, 8192, "a width from 1 to 8192");
      step.b = integer(2, 1, 8192, "a height from 1 to 8192");
    } else if (verb == "set") {
      arity(3, 3);
      step.kind = Kind::set;
      step.a = integer(1, 0, 0xFFFFFFFFll, "a variable token");
      step.number = real(2, "a number");
    } else if (verb == "update") {
      arity(1, 2);
      step.kind = Kind::update;
      // A bare "update" means one refresh.
      step.a = w.size() == 2 ? integer(1, 1, 1000000, "a count of refreshes from 1 to 1000000") : 1;
    } else if (verb == "press" || verb == "drag") {
      arity(3, 3);
      step.kind = verb == "press" ? Kind::press : Kind::drag;
      // The whole signed 32-bit range is accepted, so a script may put the pointer outside the
      // picture.
      step.a = integer(1, -coordinate - 1, coordinate, "a displayed x");
      step.b = integer(2, -coordinate - 1, coordinate, "a displayed y");
    } else if (verb == "release" || verb == "kill" || verb == "install") {
      arity(1, 1);
      step.kind = verb == "release" ? Kind::release : verb == "kill" ? Kind::kill : Kind::install;
    } else if (verb == "snap") {
      arity(2, 2);
      if (!safe_name(w[1])) {
        throw fail("a snap name is letters, digits, - and _ only");
      }
      step.kind = Kind::snap;
      step.name = w[1];
    } else if (verb == "expect" && w.size() >= 2 && w[1] == "event") {
      arity(4, 4);
      step.kind = Kind::expect_event;
      step.a = integer(2, 0, 0xFFFFFFFFll, "an event id");
      step.b = integer(3, std::numeric_limits<SINT32>::min(), std::numeric_limits<SINT32>::max(),
                       "a 32-bit event value");
    } else if (verb == "expect" && w.size() >= 2 && w[1] == "no-event") {
      arity(2, 2);
      step.kind = Kind::expect_no_event;
    } else if (verb == "expect" && w.size() >= 2 && w[1] == "var") {
      arity(4, 4);
      step.kind = Kind::expect_var;
      step.a = integer(2, 0, 0xFFFFFFFFll, "a variable token");
      step.number = real(3, "a number");
    } else if (verb == "expect" && w.size() >= 2 && w[1] == "lever") {
      arity(4, 4);
      step.kind = Kind::expect_lever;
      step.a = integer(2, 1, simulator::ENGINE_COUNT, "a lever from 1 to 4");
      step.number = real(3, "a displacement in design pixels");
    } else if (verb == "expect") {
      // A lone "expect" ends here too, because the branches above test for a second word before
      // reading it.
      throw fail("unknown expectation (event, no-event, var or lever)");
    } else {
      throw fail("unknown step");
    }
    steps.push_back(step);
  }
  return steps;
}
