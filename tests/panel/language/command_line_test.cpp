// The command line against a table of its own: a switch, an option with a
// value, one whose value may be left out, and a folder operand.
#include "panel/language/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "panel/files/panel_error.h"

namespace {

// Feeds word lists to parse_arguments and compares the whole outcome, then checks the help text
// made from the same one-command table. parse puts the command word in front of a row's words and
// turns a PanelError into a Parsed with empty lists and the error's line, so accepted and refused
// words share one shape. The table is the state both tests read: the true that ends the --refs
// entry is what lets its value be left out, in parsing and in help alike.
const std::vector<Command> table = {
    {"run",
     {Operand::module, Operand::paths},
     {{"--json", "", "a switch"},
      {"--size", "WxH", "a value"},
      {"--refs", "missing", "a value that may be left out", true},
      {"-o", "DIR", "where"}},
     "runs",
     OutputKind::folder},
};

struct Parsed {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;
  std::string error;  // the refusal's line, when refused
};

// A PanelError is the one refusal expected here; another kind of exception leaves this function
// and fails the test that called it.
Parsed parse(const std::vector<std::string>& words) {
  std::vector<std::string> args = {"run"};
  args.insert(args.end(), words.begin(), words.end());
  try {
    const Arguments parsed = parse_arguments(table, args);
    return {parsed.positional, parsed.options, ""};
  } catch (const PanelError& error) {
    return {{}, {}, panel_line(error)};
  }
}

using Options = std::map<std::string, std::string>;

TEST(CommandLine, OptionsWithAValueThatMayBeLeftOut) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> positional;
    Options options;
    std::string error;
  };
  const std::vector<Case> cases = {
      // Alone, a switch: the next word stays an operand.
      {{"m.gau", "--refs", "suite", "-o", "out"},
       {"m.gau", "suite"},
       {{"--refs", ""}, {"-o", "out"}},
       ""},
      {{"m.gau", "s", "--refs=missing", "-o=out"},
       {"m.gau", "s"},
       {{"--refs", "missing"}, {"-o", "out"}},
       ""},
      // The parser takes any value; what it means is the option's reader's.
      {{"m.gau", "s", "--refs=all", "-o", "out"},
       {"m.gau", "s"},
       {{"--refs", "all"}, {"-o", "out"}},
       ""},
      {{"m.gau", "s", "--refs=", "-o", "out"},
       {},
       {},
       "panel: --refs: takes a value after = (--refs[=missing]), or none"},
      {{"m.gau", "s", "--refs", "--refs=missing", "-o", "out"},
       {},
       {},
       "panel: --refs: given twice; it takes one value"},
      // The others as before.
      {{"m.gau", "s", "--size", "2x3", "--json", "-o", "out"},
       {"m.gau", "s"},
       {{"--size", "2x3"}, {"--json", ""}, {"-o", "out"}},
       ""},
      {{"m.gau", "s", "--json=yes", "-o", "out"}, {}, {}, "panel: --json: takes no value"},
      {{"m.gau", "s", "-o", "out", "--size"}, {}, {}, "panel: --size: needs a value (WxH)"},
  };
  for (const Case& c : cases) {
    const Parsed got = parse(c.words);
    std::string words;
    for (const std::string& word : c.words) words += " " + word;
    EXPECT_EQ(got.error, c.error) << words;
    // A refused row's lists are empty by parse's own making, so comparing them would say nothing
    // of the parser.
    if (c.error.empty()) {
      EXPECT_EQ(got.positional, c.positional) << words;
      EXPECT_EQ(got.options, c.options) << words;
    }
  }
}

TEST(CommandLine, HelpShowsAValueThatMayBeLeftOut) {
  const std::string help = command_help(table[0]);
  EXPECT_NE(
      help.find(
          "usage: panel run FILE.gau PATH... [--json] [--size WxH] [--refs[=missing]] -o DIR"),
      std::string::npos)
      << help;
  // The line breaks at both ends pin the whole line: 2 spaces, the 16 characters of
  // --refs[=missing] and 8 more spaces start the text at column 26, counted from 0.
  EXPECT_NE(help.find("\n  --refs[=missing]        a value that may be left out\n"),
            std::string::npos)
      << help;
}

}  // namespace
