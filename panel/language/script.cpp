/*
 * Reads play scripts into steps, writes their help, and names the files a play uses. parse_script
 * splits a line into words, finds its row in the verbs table, checks the word count, then turns
 * each word into a ScriptValue through parse_value, with rule supplying the wording, keyword and
 * default of each argument kind. The first bad line throws a PanelError carrying the path and line
 * number, with a nearest-name hint where one is close. Each step points at its row in the constant
 * table, whose member pointer is the action to run. The play_paths functions only build and test
 * strings and touch no files.
 */
#include "panel/language/script.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <optional>
#include <sstream>

#include "panel/files/panel_error.h"
#include "panel/files/text.h"
#include "panel/language/nearest.h"
#include "panel/language/options.h"
#include "panel/simulator/limits.h"
#include "panel/simulator/simulator_names.h"

namespace {

using A = ScriptArgument;
using S = ScriptActions;

// The views do not own their text, so whatever they point at must outlive the rule: string
// literals, or the static strings in rule().
struct ArgumentRule {
  std::string_view placeholder;  // as help shows it
  std::string_view expected;     // as an error says what was wanted
  // The word written before the value ("within N"), if any.
  std::string_view keyword = {};
  // The value when the argument is left out, for one that may be: only
  // the last arguments of a verb may be.
  std::optional<ScriptValue> left_out = std::nullopt;
};

// Texts with a limit in them are built at run time and kept in function statics, made once on
// first use, because the returned views would dangle on a local string. A new kind of argument
// needs a case here and one in parse_value.
ArgumentRule rule(ScriptArgument argument) {
  switch (argument) {
    case A::width: {
      static const std::string width =
          "a width from " + limits::range_text(1, limits::DISPLAY_SIZE_MAX);
      return {"W", width};
    }
    case A::height: {
      static const std::string height =
          "a height from " + limits::range_text(1, limits::DISPLAY_SIZE_MAX);
      return {"H", height};
    }
    case A::variable:
      return {"VARIABLE", "a variable's name or token"};
    case A::number:
      return {"VALUE", "a number"};
    case A::count: {
      static const std::string count =
          "a count of refreshes from " + limits::range_text(1, limits::REFRESH_COUNT_MAX);
      // The square brackets in a placeholder mark an argument that may be left out; parse_script
      // also cuts the syntax at " [" for one of its messages.
      return {"[N]", count, {}, ScriptValue{1, 1, "1"}};
    }
    case A::x:
      return {"X", "a displayed x"};
    case A::y:
      return {"Y", "a displayed y"};
    case A::snap_name:
      return {"NAME", "a snap name is letters, digits, - and _ only, and no device name"};
    case A::event:
      return {"EVENT", "an event's name or id"};
    case A::event_value:
      return {"VALUE", "a 32-bit event value"};
    case A::engine:
      return {"N", "a lever from 1 to 4"};
    case A::lever_move:
      return {"DY", "a displacement in design pixels"};
    case A::picture:
      return {"FILE.png", "a PNG file"};
    case A::tolerance: {
      static const std::string tolerance = "within N, N the differing pixels accepted, from " +
                                           limits::range_text(0, limits::PICTURE_PIXELS_MAX);
      return {"[within N]", tolerance, "within", ScriptValue{0, 0, "0"}};
    }
  }
  // Reached only for a value that is none of the enumerators.
  return {"?", "?"};
}

// Arguments are listed in the order they are written, and each action finds its values by that
// position. find_verb takes the first row that matches, so no row's words may begin another's;
// "expect" alone is not a row, which keeps the two-word verbs apart. Rows that omit the last two
// flags need the gauge and are not expectations; size, set and install say false because they can
// run before a gauge is installed.
const std::vector<ScriptVerb> verbs = {
    {"size",
     {A::width, A::height},
     "display the gauge at W x H pixels (kill and install again)",
     "size 340 572",
     &S::size,
     false},
    {"set",
     {A::variable, A::number},
     "set a simulator variable",
     "set throttle-lever-3 8076",
     &S::set,
     false},
    {"update",
     {A::count},
     "refresh N times (update, generate, draw), writing a frame each",
     "update 18",
     &S::update},
    {"press",
     {A::x, A::y},
     "press the left button at displayed (X, Y)",
     "press 100 145",
     &S::press},
    {"drag",
     {A::x, A::y},
     "move the pressed pointer to (X, Y): a drag report",
     "drag 100 60",
     &S::drag},
    {"release", {}, "release the left button", "release", &S::release},
    {"snap",
     {A::snap_name},
     "write the current picture to DIR/NAME.png",
     "snap engine-3-set",
     &S::snap},
    {"kill", {}, "kill the gauge, as when its panel closes", "kill", &S::kill},
    {"install",
     {},
     "install the gauge again (killing it first if installed)",
     "install",
     &S::install,
     false},
    {"expect event",
     {A::event, A::event_value},
     "the next key event the gauge sent is EVENT with VALUE",
     "expect event throttle-3-set 8076",
     &S::expect_event,
     true,
     true},
    {"expect no-event",
     {},
     "the gauge has sent no key event not yet expected",
     "expect no-event",
     &S::expect_no_event,
     true,
     true},
    {"expect var",
     {A::variable, A::number},
     "the variable holds VALUE (within a millionth)",
     "expect var throttle-lever-3 8076",
     &S::expect_var,
     true,
     true},
    {"expect lever",
     {A::engine, A::lever_move},
     "lever N stands DY design pixels from its place (within 0.005; negative is up)",
     "expect lever 3 -49.26",
     &S::expect_lever,
     true,
     true},
    {"expect image",
     {A::snap_name, A::picture, A::tolerance},
     "snap NAME and compare it pixel for pixel with FILE.png, N differing accepted (default "
     "0); the difference goes beside it",
     "expect image at-rest reference/at-rest.png",
     &S::expect_image,
     true,
     true},
};

// Cuts the line at the first #, even inside a word, so "snap a#b" gives "snap" and "a". Without a
// # the whole line is kept. Blank and comment-only lines give an empty list.
std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line.substr(0, line.find('#')));
  std::string word;
  while (in >> word) {
    out.push_back(word);
  }
  return out;
}

// Windows opens these as devices wherever they stand in a path.
bool is_device_name(std::string name) {
  // The parameter is a copy, so it can be put in upper case to make the match ignore case.
  for (char& c : name) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  if (name == "CON" || name == "PRN" || name == "AUX" || name == "NUL" || name == "CONIN$" ||
      name == "CONOUT$") {
    return true;
  }
  // Exactly four characters: COM0 to COM9 and LPT0 to LPT9. "COM10" is an ordinary name.
  return name.size() == 4 && (name.rfind("COM", 0) == 0 || name.rfind("LPT", 0) == 0) &&
         name[3] >= '0' && name[3] <= '9';
}

// The name becomes a file name in the output folder. Refusing dots and slashes keeps it to a
// single file there, and keeps a snap from taking the NAME.diff.png form that
// play_paths::difference produces.
bool safe_name(const std::string& name) {
  if (name.empty() || name.size() > 64 || is_device_name(name)) {
    return false;
  }
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
  });
}

// A relative path of plain names below the script's folder.
bool safe_picture_path(const std::string& path) {
  // Five characters are the least that leave a name before ".png". The colon test refuses drive
  // letters, as in "C:a.png".
  if (path.size() < 5 || path.substr(path.size() - 4) != ".png" || path[0] == '/' ||
      path[0] == '\\' || path.find(':') != std::string::npos) {
    return false;
  }
  std::string part;
  std::istringstream parts(path);
  while (std::getline(parts, part, '/')) {
    // Each part is checked by itself: ".." would climb out of the folder, and a doubled slash
    // gives an empty part. The device test looks at what stands before the first dot, so
    // "reference/nul.png" is refused for "nul".
    if (part.empty() || part == "." || part == ".." || part.find('\\') != std::string::npos ||
        is_device_name(part.substr(0, part.find('.')))) {
      return false;
    }
  }
  return true;
}

// Says only whether the word fits, leaving the wording of the error to parse_script. The word is
// kept as text in each result. Integer kinds and ids fill both integer and number.
std::optional<ScriptValue> parse_value(ScriptArgument argument, const std::string& word) {
  constexpr long long int32_min = std::numeric_limits<std::int32_t>::min();
  constexpr long long int32_max = std::numeric_limits<std::int32_t>::max();
  const auto integer_in = [&](long long low, long long high) -> std::optional<ScriptValue> {
    const auto value = parse_integer(word);
    if (!value || *value < low || *value > high) {
      return std::nullopt;
    }
    return ScriptValue{*value, static_cast<double>(*value), word};
  };
  const auto id = [&](std::optional<ID> value) -> std::optional<ScriptValue> {
    if (!value) {
      return std::nullopt;
    }
    return ScriptValue{*value, static_cast<double>(*value), word};
  };
  switch (argument) {
    case A::width:
    case A::height:
      return integer_in(1, limits::DISPLAY_SIZE_MAX);
    case A::count:
      return integer_in(1, limits::REFRESH_COUNT_MAX);
    case A::x:
    case A::y:
    case A::event_value:
      // Hex is read as a plain positive number, not as a bit pattern: 0xFFFFFFFF is 4294967295,
      // above the signed 32-bit maximum, and is refused. Minus one has to be written -1.
      return integer_in(int32_min, int32_max);
    case A::engine:
      return integer_in(1, simulator::ENGINE_COUNT);
    case A::variable:
      return id(parse_variable(word));
    case A::event:
      return id(parse_event(word));
    case A::number:
    case A::lever_move: {
      const auto value = parse_number(word);
      if (!value) {
        return std::nullopt;
      }
      // integer stays 0 here even for a whole number, so an action must read these kinds through
      // number().
      return ScriptValue{0, *value, word};
    }
    case A::snap_name:
      return safe_name(word) ? std::optional(ScriptValue{0, 0, word}) : std::nullopt;
    case A::picture:
      return safe_picture_path(word) ? std::optional(ScriptValue{0, 0, word}) : std::nullopt;
    case A::tolerance:
      if (word.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;  // decimal digits alone: no sign, no hex
      }
      return integer_in(0, limits::PICTURE_PIXELS_MAX);
  }
  return std::nullopt;
}

// The verb whose words begin the line: two-word verbs before one-word ones.
const ScriptVerb* find_verb(const std::vector<std::string>& w, std::size_t& consumed) {
  // Compares whole words, so "expect event" needs both of them and "expected" does not match.
  // `consumed` is set only on a match and tells the caller where the arguments begin.
  for (const ScriptVerb& verb : verbs) {
    const std::vector<std::string> verb_words = words_of(std::string(verb.words));
    // The size test has to come first: std::equal walks the verb's words and would read past the
    // end of a shorter line.
    if (verb_words.size() <= w.size() &&
        std::equal(verb_words.begin(), verb_words.end(), w.begin())) {
      consumed = verb_words.size();
      return &verb;
    }
  }
  return nullptr;
}

// The verb the line's first words most nearly spell, as a hint.
std::string nearest_verb(const std::vector<std::string>& w) {
  std::vector<std::string> names;
  std::string best;
  for (const ScriptVerb& verb : verbs) {
    names.emplace_back(verb.words);
  }
  // Tries the first word, then the first two joined. In "expct event E 5", "expct" alone is close
  // to no verb, but "expct event" is one edit from "expect event".
  for (const std::size_t count : {std::size_t{1}, std::size_t{2}}) {
    if (w.size() >= count) {
      std::string start = w[0];
      for (std::size_t i = 1; i < count; ++i) {
        start += " " + w[i];
      }
      const std::string name = nearest_name(start, names);
      // Any name already in best came from the one-word pass, so its distance is measured from
      // w[0]. The two-word guess replaces it only when strictly closer.
      if (!name.empty() &&
          (best.empty() || edit_distance(start, name) < edit_distance(w[0], best))) {
        best = name;
      }
    }
  }
  return best.empty() ? "" : "; did you mean \"" + best + "\"?";
}

// A mistyped variable's or event's name: the nearest of the names.
std::string nearest_of(ScriptArgument argument, const std::string& word) {
  // For the other kinds of argument the list stays empty, and suggestion then returns an empty
  // string, so the caller can ask for a hint whatever the argument was.
  std::vector<std::string> names;
  if (argument == A::variable) {
    for (const auto& named : simulator::variable_names) {
      names.emplace_back(named.name);
    }
  } else if (argument == A::event) {
    for (const auto& named : simulator::event_names) {
      names.emplace_back(named.name);
    }
  }
  return suggestion(word, names);
}

std::string verb_list(bool expectations) {
  std::string list;
  for (const ScriptVerb& verb : verbs) {
    if (!expectations || verb.is_expectation) {
      // The expectation list drops the leading word, since the message already speaks of
      // expectations: "expect no-event" is listed as "no-event". The full list keeps the words
      // whole.
      const std::string_view name =
          expectations ? verb.words.substr(verb.words.find(' ') + 1) : verb.words;
      list += (list.empty() ? "" : ", ") + std::string(name);
    }
  }
  return list;
}

}  // namespace

// Hands out the table itself, not a copy, so its rows are the same objects that ScriptStep::verb
// points to.
const std::vector<ScriptVerb>& script_verbs() { return verbs; }

// Gives, for example, "expect image NAME FILE.png [within N]".
std::string verb_syntax(const ScriptVerb& verb) {
  std::string text(verb.words);
  for (ScriptArgument argument : verb.arguments) {
    text += " " + std::string(rule(argument).placeholder);
  }
  return text;
}

std::string script_help() {
  std::string text =
      "A play script is one step a line; # starts a comment. Points are displayed pixels, y\n"
      "down from the gauge's top edge. Variables and events take a name or a number:\n";
  text += "  variables:";
  for (const auto& named : simulator::variable_names) {
    text += " " + std::string(named.name) + " (" + std::to_string(named.number) + ")";
  }
  text += "\n  events:";
  for (const auto& named : simulator::event_names) {
    text += " " + std::string(named.name) + " (" + hex(named.number) + ")";
  }
  text += "\n\nsteps:\n";
  for (const ScriptVerb& verb : verbs) {
    const std::string syntax = verb_syntax(verb);
    // Pads so that the help text starts in column 36, in line with the example below it: "size W
    // H" has 8 characters and gets 26 spaces after the indent of 2. A syntax of 32 or more gets
    // two spaces and pushes its help text to the right.
    text += "  " + syntax + std::string(syntax.size() < 32 ? 34 - syntax.size() : 2, ' ');
    text += std::string(verb.help) + "\n";
    text += std::string(36, ' ') + "e.g. " + std::string(verb.example) + "\n";
  }
  return text;
}

// Collects all the steps before returning, so a bad last line throws and no step is handed out. A
// script of blank lines and comments gives an empty list.
std::vector<ScriptStep> parse_script(const std::string& path, const std::string& text) {
  std::vector<ScriptStep> steps;
  // A byte-order mark some editors write at the start is no part of the script.
  const bool byte_order_mark = text.rfind("\xEF\xBB\xBF", 0) == 0;
  std::istringstream lines(byte_order_mark ? text.substr(3) : text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    // Counted before blank lines are skipped, so the number matches what an editor shows.
    ++number;
    // getline leaves the carriage return of a Windows line end, which would otherwise end up in
    // the step's text and in quoted messages.
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    const std::vector<std::string> w = words_of(line);
    if (w.empty()) {
      continue;
    }
    // Builds the error without throwing it, so each place that uses it shows its own throw. It
    // captures the current line and number by reference and is used only within this pass of the
    // loop.
    const auto fail = [&](const std::string& what, const std::string& hint = "") -> PanelError {
      return PanelError(path + ":" + std::to_string(number),
                        what + ": \"" + quoted_text(line) + "\"" + hint);
    };
    std::size_t consumed = 0;
    const ScriptVerb* verb = find_verb(w, consumed);
    if (verb == nullptr) {
      throw fail((w[0] == "expect" ? "unknown expectation (" + verb_list(true) + ")"
                                   : "unknown step (" + verb_list(false) + ")"),
                 nearest_verb(w));
    }
    ScriptStep step{verb, number, line, {}};
    const auto wrong_count = [&] {
      return fail("wrong number of arguments (" + verb_syntax(*verb) + ")");
    };
    // The count of words first: a line with too few or too many is that,
    // whatever its words say.
    std::size_t fewest = 0, most = 0;
    // A keyword argument takes two words and one with a default may take none. "expect image" thus
    // accepts 2 to 4 words after the verb, and "update" 0 or 1.
    for (const ScriptArgument argument : verb->arguments) {
      const std::size_t words = rule(argument).keyword.empty() ? 1 : 2;
      fewest += rule(argument).left_out ? 0 : words;
      most += words;
    }
    if (w.size() - consumed < fewest || w.size() - consumed > most) {
      throw wrong_count();
    }
    std::size_t at = consumed;
    for (const ScriptArgument argument : verb->arguments) {
      const ArgumentRule argument_rule = rule(argument);
      // The words have run out, so the default is stored in their place. This keeps one value per
      // argument, which lets an action index values by position without asking what was written.
      if (at == w.size()) {
        if (!argument_rule.left_out) {
          throw wrong_count();
        }
        step.values.push_back(*argument_rule.left_out);
        continue;
      }
      if (!argument_rule.keyword.empty()) {
        // Three words after "expect image" pass the count, so "expect image a b.png 5" gets this
        // far and is told what may follow the picture. The cut at " [" leaves the syntax without
        // its optional part.
        if (w[at] != argument_rule.keyword) {
          throw fail("expected " + std::string(argument_rule.keyword) + " N or nothing after " +
                     verb_syntax(*verb).substr(0, verb_syntax(*verb).find(" [")));
        }
        // Steps over the keyword; "within" as the last word has no number to go with it.
        if (++at == w.size()) {
          throw wrong_count();
        }
      }
      const auto value = parse_value(argument, w[at]);
      if (!value) {
        const std::string_view expected = argument_rule.expected;
        // The text for a snap name is a full statement of the rule, so it goes without the word
        // "expected".
        throw fail((argument == A::snap_name ? std::string(expected)
                                             : "expected " + std::string(expected)),
                   nearest_of(argument, w[at]));
      }
      step.values.push_back(*value);
      ++at;
    }
    if (at != w.size()) {
      throw wrong_count();
    }
    steps.push_back(std::move(step));
  }
  return steps;
}

namespace play_paths {

// Takes either slash, whichever comes last: "plays/a.txt" gives "plays", and a bare file name
// gives ".".
std::string containing_folder(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Names the animation after the folder's last part: "out/demo" gives "out/demo/demo.gif". Trailing
// slashes are dropped first, as they would leave that part empty, but a lone "/" is kept.
std::string animation(const std::string& folder) {
  std::string trimmed = folder;
  while (trimmed.size() > 1 && (trimmed.back() == '/' || trimmed.back() == '\\')) {
    trimmed.pop_back();
  }
  const auto slash = trimmed.find_last_of("/\\");
  std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  // A root or a dot folder has no name of its own to use, so "." gives "./session.gif".
  if (name.empty() || name == "." || name == "..") {
    name = "session";
  }
  return folder + "/" + name + ".gif";
}

std::string frames(const std::string& folder) { return folder + "/frames"; }

namespace {
// Shared by the functions that build, describe and recognise frame names, so a change here keeps
// them in step.
constexpr std::string_view FRAME_STEM = "frame-";
constexpr std::string_view FRAME_EXTENSION = ".png";
constexpr int FRAME_DIGITS = 5;
}  // namespace

// Pads to five digits so that names sort in the order of the refreshes: 7 gives frame-00007.png. A
// longer number is not cut; 123456 keeps its six digits.
std::string frame(const std::string& frames_folder, int number) {
  std::string digits = std::to_string(number);
  if (digits.size() < FRAME_DIGITS) {
    digits.insert(0, FRAME_DIGITS - digits.size(), '0');
  }
  return frames_folder + "/" + std::string(FRAME_STEM) + digits + std::string(FRAME_EXTENSION);
}

std::string frame_placeholder(const std::string& frames_folder) {
  return frames_folder + "/" + std::string(FRAME_STEM) + std::string(FRAME_DIGITS, 'N') +
         std::string(FRAME_EXTENSION);
}

// Broader than is_frame: it also matches frame-old.png, which is_frame refuses.
std::string frame_wildcard() {
  return std::string(FRAME_STEM) + "*" + std::string(FRAME_EXTENSION);
}

// Compares text alone, so the folder must be spelled the same in both arguments: "./frames" and
// "frames" do not match. An empty folder is refused, as its prefix would be "/frame-" at the root.
bool is_frame(const std::string& frames_folder, const std::string& path) {
  const std::string prefix = frames_folder + "/" + std::string(FRAME_STEM);
  if (frames_folder.empty() || !path.starts_with(prefix) || !path.ends_with(FRAME_EXTENSION)) {
    return false;
  }
  // The lengths cannot wrap below zero: the prefix ends in "-", which is not in ".png", so prefix
  // and extension cannot overlap. Requiring digits between them also rules out a further folder,
  // and any count of digits from one up will do.
  const std::string digits =
      path.substr(prefix.size(), path.size() - prefix.size() - FRAME_EXTENSION.size());
  return !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
}

std::string snap(const std::string& folder, const std::string& name) {
  return folder + "/" + name + ".png";
}

std::string difference(const std::string& folder, const std::string& name) {
  return folder + "/" + name + ".diff.png";
}

// "plays/a.txt" with "ref/x.png" gives "plays/ref/x.png"; a script named "a.txt" leaves
// "ref/x.png" as it is, without a "./" in front.
std::string reference(const std::string& script, const std::string& file) {
  // Beside a script named without a folder, as the user would name it.
  return script.find_first_of("/\\") == std::string::npos ? file
                                                          : containing_folder(script) + "/" + file;
}

// Takes the path up to each slash in turn: "a/b/c.png" gives the folders a and a/b, parents before
// children so they can be made in that order. A file without a slash gives none. Looking for "/"
// alone is enough for script pictures, since safe_picture_path refuses backslashes.
std::vector<std::string> reference_folders(const std::string& script, const std::string& file) {
  std::vector<std::string> folders;
  for (std::size_t slash = file.find('/'); slash != std::string::npos;
       slash = file.find('/', slash + 1)) {
    folders.push_back(reference(script, file.substr(0, slash)));
  }
  return folders;
}

}  // namespace play_paths
