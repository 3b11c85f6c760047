// Play scripts: one step a line, `#` comments, parsed whole before anything
// runs so a malformed line is reported with its number and nothing is done.
// The language is one table of verbs: each row gives the verb's words, its
// arguments, its help and an example, and the action that runs it. The
// parser, `panel help play` and the error messages all read that table.
// Plain C++ with no Windows call, so it builds natively for the fuzzer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The kinds of argument a verb takes: how each is parsed, and how help and
// errors name it.
enum class ScriptArgument {
  width,        // 1 ... limits::DISPLAY_SIZE_MAX
  height,       // 1 ... limits::DISPLAY_SIZE_MAX
  variable,     // a variable's name or token
  number,       // any finite number
  count,        // refreshes, 1 ... limits::REFRESH_COUNT_MAX; optional, 1 when left out
  x,            // displayed pixels, 32-bit
  y,            // displayed pixels, 32-bit
  snap_name,    // letters, digits, - and _, no device name
  event,        // an event's name or id
  event_value,  // 32-bit signed
  engine,       // 1 ... 4
  lever_move,   // design pixels, negative is up
  picture,      // a PNG file, relative to the script's folder
  tolerance,    // "within N": differing pixels accepted, 0 ... PICTURE_PIXELS_MAX; optional, 0
};

// One argument as parsed: integers also fill `number`; names keep `text`.
struct ScriptValue {
  long long integer = 0;
  double number = 0;
  std::string text;
};

struct ScriptStep;

// What a script's steps act on; the player implements each action, and
// returns the failure of the step, or an empty string.
class ScriptActions {
 public:
  virtual ~ScriptActions() = default;
  virtual std::string size(const ScriptStep& step) = 0;
  virtual std::string set(const ScriptStep& step) = 0;
  virtual std::string update(const ScriptStep& step) = 0;
  virtual std::string press(const ScriptStep& step) = 0;
  virtual std::string drag(const ScriptStep& step) = 0;
  virtual std::string release(const ScriptStep& step) = 0;
  virtual std::string snap(const ScriptStep& step) = 0;
  virtual std::string kill(const ScriptStep& step) = 0;
  virtual std::string install(const ScriptStep& step) = 0;
  virtual std::string expect_event(const ScriptStep& step) = 0;
  virtual std::string expect_no_event(const ScriptStep& step) = 0;
  virtual std::string expect_var(const ScriptStep& step) = 0;
  virtual std::string expect_lever(const ScriptStep& step) = 0;
  virtual std::string expect_image(const ScriptStep& step) = 0;
};

struct ScriptVerb {
  std::string_view words;  // "press", "expect event"
  std::vector<ScriptArgument> arguments;
  std::string_view help;
  std::string_view example;
  std::string (ScriptActions::*run)(const ScriptStep& step);
  // Whether the step installs the gauge first if the script has not yet.
  bool needs_gauge = true;
  bool is_expectation = false;
};

// Every verb, in the order `panel help play` lists them.
const std::vector<ScriptVerb>& script_verbs();

struct ScriptStep {
  const ScriptVerb* verb;
  int line;
  std::string text;  // the line as written, for messages
  std::vector<ScriptValue> values;

  long long integer(std::size_t i) const { return values.at(i).integer; }
  double number(std::size_t i) const { return values.at(i).number; }
  const std::string& text_of(std::size_t i) const { return values.at(i).text; }
};

// A verb's words and arguments as `help` shows them: "press X Y".
std::string verb_syntax(const ScriptVerb& verb);

// The verb list for `panel help play`, from the table.
std::string script_help();

// Throws PanelError("SCRIPT:LINE", what) for the first malformed line.
std::vector<ScriptStep> parse_script(const std::string& path, const std::string& text);

// Where a play's files are, named in one place for the player that writes
// them and the supervisor that allows them: under the output folder DIR,
// the animation DIR/<name of DIR>.gif, DIR/frames/frame-NNNNN.png,
// DIR/NAME.png and its difference DIR/NAME.diff.png; a reference beside
// the script.
namespace play_paths {
// The folder a path lies in: where a script's relative paths start.
std::string containing_folder(const std::string& path);
std::string animation(const std::string& folder);
std::string frames(const std::string& folder);
// A refresh's frame in the frames folder, numbered from 1; the same as
// help shows it; the wildcard every frame's name matches; and whether a
// path is a frame's in that folder.
std::string frame(const std::string& frames_folder, int number);
std::string frame_placeholder(const std::string& frames_folder);
std::string frame_wildcard();
bool is_frame(const std::string& frames_folder, const std::string& path);
std::string snap(const std::string& folder, const std::string& name);
std::string difference(const std::string& folder, const std::string& name);
std::string reference(const std::string& script, const std::string& file);
// The folders a reference lies in below the script's folder, outermost
// first: what writing it makes when they are not there.
std::vector<std::string> reference_folders(const std::string& script, const std::string& file);
}  // namespace play_paths
