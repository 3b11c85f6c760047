// The panel's commands, one row each: what the command line takes, the
// help, what -o names, and each command's two halves. A command whose
// module runs in a worker and writes the file -o names is its row (with
// run_to_file as its user's side) and its worker's half, a file of its own
// in panel/worker/.
#include "panel/command_table.h"

#include "panel/commands/commands.h"
#include "panel/files/text.h"
#include "panel/language/script.h"
#include "panel/simulator/limits.h"
#include "panel/view/view_command.h"
#include "panel/view/view_keys.h"
#include "panel/worker/work.h"

// The worker's halves, each defined in its file in panel/worker/ and named
// only by its row.
WorkResult check_in_worker(const Arguments& arguments);
// These declarations must match the definitions exactly: with other parameters they would name
// another overload, which compiles here and then fails to link. They also stand outside the
// unnamed namespace, since inside it they would declare functions private to this file and the
// workers' definitions would not be found.
WorkResult render_in_worker(const Arguments& arguments);
WorkResult play_in_worker(const Arguments& arguments);

namespace {

const CommandOption gauge_option{"--gauge", "NAME",
                                 "the gauge of that name (default: the only one)"};
// Built at start-up from the limits, so the help follows a changed constant. Objects of one file
// are initialised in the order they are written, so each help string has to stand above the option
// that uses it, and the options above the table.
const std::string size_help = "displayed size, " + limits::range_text(1, limits::DISPLAY_SIZE_MAX) +
                              " each (default: design)";
const CommandOption size_option{"--size", "WxH", size_help};
const std::string throttle_help = "throttle lever positions, " + limits::throttle_range_text();
const std::string updates_help = "refreshes before the picture, " +
                                 limits::range_text(0, limits::REFRESH_COUNT_MAX) + " (default " +
                                 std::to_string(limits::SETTLING_REFRESHES) + ")";
const CommandOption backdrop_option{"--backdrop", "grey|checker",
                                    "what the gauge is drawn over (checker shows see-through)"};
// The default is read from the same constant that the run limit's help counts in, so the two texts
// stay in step.
const std::string call_limit_help =
    "time a call into the module may take before the worker is ended (default " +
    number(limits::CALL_LIMIT_DEFAULT) + ")";
const CommandOption call_limit_option{"--call-limit", "SECONDS", call_limit_help};
// The default is given as a multiple and not in seconds, because it depends on the call limit,
// which the user may set on the same command line.
const std::string limited_run_help =
    "time the whole run may take before the worker is ended, on the panel's own clock (default " +
    number(limits::RUN_LIMIT_CALLS) + " times the call limit)";
// For check and render, the two commands whose run is bounded even when the option is not given.
const CommandOption limited_run_option{"--run-limit", "SECONDS", limited_run_help};
// For play, whose length is set by its script: with no default, a long script is not cut off
// unless the user asks for it.
const CommandOption run_limit_option{
    "--run-limit", "SECONDS",
    "time the whole run may take before the worker is ended, on the panel's own clock "
    "(default: none)"};
// The same option name for test, where the time counts for each script and not for the suite as a
// whole.
const CommandOption script_run_limit_option{
    "--run-limit", "SECONDS",
    "time each script's run may take before its worker is ended (default: none)"};
// The same option name for view, where it bounds a reload's load and check; the session itself may
// stay open for as long as the user likes.
const CommandOption reload_run_limit_option{
    "--run-limit", "SECONDS",
    "time a reload's load and check may take before its worker is ended (default: none)"};
const std::string rate_help =
    "refreshes per second, " + limits::range_text(limits::VIEW_RATE_MIN, limits::VIEW_RATE_MAX) +
    " (default " + std::to_string(limits::SIMULATOR_RATE) + ", the simulator's)";
const std::string jobs_help =
    "workers at once, " + limits::range_text(1, limits::JOBS_MAX) + " (default: the cores)";
// The path is made by play_paths from the literal DIR, so a change to how frames are named there
// reaches this text without an edit here.
const std::string frames_help =
    "also write every refresh as " + play_paths::frame_placeholder(play_paths::frames("DIR"));

// The one option here with a trailing true. Its help offers it bare or as =missing, so the value
// named here is one that may be left out, unlike the N or SECONDS of other rows.
const CommandOption update_references_option{
    "--update-references", "missing",
    "write each missing or differing reference picture of expect image, and pass it; with "
    "=missing only those not there yet",
    true};
// An empty value name marks a switch, an option that is given alone; --json, --frames and --watch
// are written the same way.
const CommandOption strict_option{
    "--strict", "", "fail on a key event left unexpected, or a drag or release with no press"};

// Fields are filled by position: name, operands, options, summary, output kind, further help, the
// user's side and the worker's half. A row without further help therefore still needs its nullptr,
// or its run function would land in the wrong field. The output kind goes with -o: render, play
// and test list the option and name a file or a folder, while check and view have neither. The
// further help is given as a function, not as its text. The rows of test and view end without a
// worker's half.
const std::vector<Command> table = {
    {"check",
     {Operand::module},
     {gauge_option,
      {"--json", "", "the same report as JSON"},
      call_limit_option,
      limited_run_option},
     "report on a module: exports, gauges, elements, mouse rectangles, bitmaps, version, problems",
     OutputKind::none,
     nullptr,
     run_check,
     check_in_worker},
    {"render",
     {Operand::module},
     {gauge_option,
      {"--throttle", "1=V,2=V,...", throttle_help},
      {"--icon", "N", "the icon's variable (icon-state), a 32-bit integer"},
      size_option,
      {"--updates", "N", updates_help},
      backdrop_option,
      call_limit_option,
      limited_run_option,
      {"-o", "OUT.png", "the picture to write"}},
     "draw the gauge after N refreshes",
     OutputKind::file,
     nullptr,
     run_to_file,
     render_in_worker,
     ".png"},
    {"play",
     {Operand::module, Operand::script},
     {gauge_option,
      backdrop_option,
      {"--frames", "", frames_help},
      update_references_option,
      strict_option,
      {"--report", "REPORT",
       "also write the play's report page, REPORT/index.html, with its pictures"},
      call_limit_option,
      run_limit_option,
      {"-o", "DIR", "where the snaps and the animation DIR/<name of DIR>.gif go"}},
     "run a script of steps and expectations against the gauge",
     OutputKind::folder,
     script_help,
     run_play,
     play_in_worker},
    {"test",
     {Operand::module, Operand::paths},
     {gauge_option,
      backdrop_option,
      {"-j", "N", jobs_help},
      {"--fresh-workers", "",
       "give every script a fresh worker (slower) rather than keeping a worker from script to "
       "script while each passes and leaves its process as it found it"},
      {"--reuse-workers", "",
       "keep a worker from script to script while each passes and leaves its process as it "
       "found it, a failure run again in a fresh worker for its verdict (the default)"},
      {"--junit", "FILE", "also write the results as JUnit XML"},
      {"--report", "REPORT",
       "also write a report page, REPORT/index.html, with the pictures it shows beside it"},
      {"--watch", "",
       "run the suite, then again whenever the module file or a script changes, until Ctrl-C"},
      update_references_option,
      strict_option,
      {"--frames", "", "also write every refresh, as play does"},
      call_limit_option,
      script_run_limit_option,
      {"-o", "DIR", "where each script's outputs go, DIR/<script's name>/"}},
     "run each script (PATH a script, or a folder searched for *.panel) as play does, as a suite",
     OutputKind::folder,
     nullptr,
     run_test},
    {"view",
     {Operand::module},
     {gauge_option,
      size_option,
      backdrop_option,
      {"--rate", "HZ", rate_help},
      {"--record", "SCRIPT", "write the session as a play script"},
      {"--pictures", "DIR", "where F2's pictures and crash scripts go (default out/view)"},
      {"--web", "[ADDR:]PORT",
       "serve the view to browsers instead of the windows: on 127.0.0.1 unless ADDR names "
       "another address (0.0.0.0 for all), which then asks the token its URL carries; PORT 0 "
       "for any free one; no display needed"},
      {"--windows", "", "with --web, open the windows as well (needs a display)"},
      call_limit_option,
      reload_run_limit_option},
     "the gauge live in a window or a browser, with the simulator's variables beside it; "
     "reloads on rebuild",
     OutputKind::none,
     view_keys_text,
     run_view},
};

}  // namespace

// The table is filled by this file's start-up initialisers, so this must not be called from an
// initialiser in another file, which may run before them.
CommandTable command_table() { return table; }
