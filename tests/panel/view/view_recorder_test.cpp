// The view's recorder: the session's steps in play's words, refreshes
// counted into one `update N` before the next step, a slider's moves between
// two refreshes one `set`, and every script it writes one play parses.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "panel/files/panel_error.h"
#include "panel/language/script.h"
#include "panel/view/recorder.h"

namespace {

// Drives a Recorder through a short session of calls and compares the script it leaves on disk,
// byte for byte, with the expected text. Each case supplies the calls and the script; the shared
// test adds the file, checks the opening comment apart from the rest and feeds the whole text to
// the play parser. The recorder must be destroyed before the file is read, because refreshes and
// sets may still be pending. Separate tests cover a path that cannot be written and how the
// opening line names the module.
struct RecorderCase {
  const char* name;
  std::function<void(Recorder&)> session;
  const char* script;  // after the opening comment
};

// Binary mode lets a stray carriage return show up in the comparison. A file that cannot be opened
// reads as empty text.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class RecorderTest : public ::testing::TestWithParam<RecorderCase> {};

TEST_P(RecorderTest, WritesThePlayScript) {
  char folder[MAX_PATH] = {};
  // The path returned ends in a backslash, so names are appended directly. Script and module share
  // this folder, which is why the opening line shows the bare quadrant.gau.
  GetTempPathA(sizeof folder, folder);
  const std::string path = std::string(folder) + "view-recorder-" + GetParam().name + ".panel";
  {
    Recorder recorder(path, std::string(folder) + "quadrant.gau");
    GetParam().session(recorder);
  }  // closed, and whatever was pending written, when the view ends
  const std::string text = read_all(path);
  // Deleted before the first check, so a failing case leaves no file behind.
  DeleteFileA(path.c_str());
  const std::string opening = "# Recorded by panel view on quadrant.gau; replay with panel play.\n";
  // Must stop the test on a mismatch: were the text shorter than the opening, the substr below
  // would throw.
  ASSERT_EQ(text.substr(0, opening.size()), opening);
  EXPECT_EQ(text.substr(opening.size()), GetParam().script);
  EXPECT_NO_THROW(parse_script(path, text));
}

const RecorderCase cases[] = {
    {"refreshes_before_a_press_are_one_update",
     [](Recorder& r) {
       r.size({170, 286});
       r.refreshed();
       r.refreshed();
       r.refreshed();
       r.press(100, 145);
       r.event(0x1011E, 8076);
       r.release();
     },
     "size 170 286\nupdate 3\npress 100 145\nexpect event 0x1011E 8076\nrelease\n"},
    {"a_single_refresh_is_a_bare_update",
     [](Recorder& r) {
       r.refreshed();
       r.drag(20, -5);
     },
     "update\ndrag 20 -5\n"},
    {"slider_moves_between_refreshes_are_one_set",
     [](Recorder& r) {
       // Only the last value before the refresh survives, so 100 and 200 leave no trace in the
       // script.
       r.set(163, 100);
       r.set(163, 200);
       r.set(163, 16383);
       r.refreshed();
     },
     "set throttle-lever-2 16383\nupdate\n"},
    {"a_refresh_between_moves_keeps_both",
     [](Recorder& r) {
       r.set(163, 100);
       r.refreshed();
       r.set(163, 200);
       r.refreshed();
       r.refreshed();
     },
     "set throttle-lever-2 100\nupdate\nset throttle-lever-2 200\nupdate 2\n"},
    {"moves_of_two_sliders_stay_in_order",
     [](Recorder& r) {
       // Only a run of sets to the same variable collapses. The set of 163 between the two of 128
       // keeps both, so -4096 is not lost and the order holds.
       r.set(128, -4096);
       r.set(163, 512);
       r.set(128, 0);
     },
     "set throttle-lever-1 -4096\nset throttle-lever-2 512\nset throttle-lever-1 0\n"},
    {"a_pending_set_comes_before_the_refreshes_after_it",
     [](Recorder& r) {
       // The refresh before the set and the one after it stay two updates; adding them into one
       // `update 2` would replay the set at the wrong refresh.
       r.refreshed();
       r.set(1, 2);
       r.refreshed();
       r.size({340, 572});
     },
     "update\nset icon-state 2\nupdate\nsize 340 572\n"},
    {"snaps_expectations_and_notes",
     [](Recorder& r) {
       r.refreshed();
       r.snap("panel-view-1");
       r.note("reloaded quadrant.gau");
       r.expect("lever 3 -49.260");
     },
     "update\nsnap panel-view-1\n# reloaded quadrant.gau\nexpect lever 3 -49.260\n"},
    {"refreshes_up_to_the_end_are_written",
     [](Recorder& r) {
       r.release();
       // No step follows these refreshes to force them out, so the count of 40 reaches the file
       // only when the recorder is destroyed.
       for (int i = 0; i < 40; ++i) {
         r.refreshed();
       }
     },
     "release\nupdate 40\n"},
};

INSTANTIATE_TEST_SUITE_P(Sessions, RecorderTest, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<RecorderCase>& param) {
                           return std::string(param.param.name);
                         });

TEST(RecorderRefusal, AnUnwritablePathIsBadInput) {
  EXPECT_THROW(Recorder("Z:\\no\\such\\folder\\at\\all\\s.panel", "quadrant.gau"), PanelError);
}

// The opening line names the module from the script's folder, not from
// wherever the view was started.
TEST(RecorderOpening, NamesTheModuleFromTheScriptsFolder) {
  struct Case {
    const char* script;
    const char* module;
    const char* named;
  };
  // Out of out/view the way is two folders up, then down into build/gau. Case and the kind of
  // slash do not matter when folders are matched, and a module on another drive keeps its full
  // path, since no relative one exists.
  const Case paths[] = {
      {"C:\\work\\s.panel", "C:\\work\\quadrant.gau", "quadrant.gau"},
      {"C:\\work\\out\\view\\crash-1.panel", "C:\\work\\build\\gau\\q.gau",
       "../../build/gau/q.gau"},
      {"C:\\work\\s.panel", "C:\\work\\build\\gau\\q.gau", "build/gau/q.gau"},
      {"C:/Work/S.panel", "c:\\work\\q.gau", "q.gau"},
      {"C:\\work\\s.panel", "D:\\gauges\\q.gau", "D:\\gauges\\q.gau"},
  };
  for (const Case& c : paths) {
    EXPECT_EQ(path_from_folder_of(c.script, c.module), c.named) << c.script << " " << c.module;
  }
}

TEST(RecorderOpening, TheCrashScriptsOpeningIsForItsOwnFolder) {
  Recorder recorder("", "C:\\work\\build\\gau\\q.gau");
  recorder.refreshed();
  // The opening follows the folder of the path given here, and the pending refresh appears as
  // `update` although no later step has come.
  EXPECT_EQ(recorder.text_so_far("C:\\work\\out\\view\\crash-1.panel"),
            "# Recorded by panel view on ../../build/gau/q.gau; replay with panel play.\nupdate\n");
}

}  // namespace
