// A play's results as the supervisor gathers them, read as records, never
// from the log: the real module, through the real loader, in a worker that
// is this program started again in its internal mode (as panel.exe is).
// A script with every kind of expectation met, then each kind failed, and
// the timeline of a long play thinned evenly.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "panel/command_table.h"
#include "panel/commands/commands.h"
#include "panel/files/paths.h"
#include "panel/simulator/limits.h"
#include "panel/simulator/simulator_names.h"
#include "panel/supervisor/supervisor.h"
#include "panel/worker/work.h"

namespace {

// A folder of this test's own, with the scripts it writes.
class Results : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // The process id and the test's name keep runs going on at the same time out of each other's
    // folders.
    folder_ = utf8(temp) + "panel-results-" + std::to_string(GetCurrentProcessId()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Process ids are reused, so the folder may already exist; stale references or pictures in it
    // would change what a play finds. Removing a folder that is not there is no error.
    std::filesystem::remove_all(wide_path(folder_));  // one an earlier run left
    std::filesystem::create_directory(wide_path(folder_));
  }
  void TearDown() override { std::filesystem::remove_all(wide_path(folder_)); }

  // Writes the script into the test's folder and returns its path. Binary mode keeps each "\n" a
  // single byte, and the temporary stream is destroyed at the end of its statement, so the file is
  // closed before a worker reads it.
  std::string script(const std::string& name, const std::string& text) {
    const std::string path = folder_ + "/" + name + ".panel";
    std::ofstream(std::filesystem::path(wide_path(path)), std::ios::binary) << text;
    return path;
  }

  // Plays the script in a worker and hands back what was captured. Pictures go to the "out"
  // subfolder, apart from the references, which sit beside the script. The flag's mere presence
  // with an empty value asks for references to be written.
  WorkerOutcome play(const std::string& script_path, bool update_references = false) {
    Arguments arguments{"play", {GAU_PATH, script_path}, {{"-o", folder_ + "/out"}}};
    if (update_references) {
      arguments.options["--update-references"] = "";
    }
    return run_captured(play_run(arguments));
  }

  std::string folder_;
};

// Gives the first record made for that script line, or null when the line left none. The pointer
// reaches into `results`, so the caller must keep those alive while using it.
const protocol::StepResult* step_at(const protocol::PlayResults& results, int line) {
  for (const protocol::StepResult& step : results.steps) {
    if (step.line == line) return &step;
  }
  return nullptr;
}

// The sign is the direction of travel: 8076 units give 8076 * -0.0061 = -49.26, the figure the
// script below expects of lever 3.
constexpr double LEVER_SCALE = -0.0061;  // design pixels a throttle unit moves a lever

TEST_F(Results, EveryExpectationMetIsARecordOfItsOwn) {
  const std::string path = script("met",
                                  "set throttle-lever-3 8076\n"         // 1
                                  "update 18\n"                         // 2
                                  "press 100 145\n"                     // 3
                                  "expect event throttle-3-set 8076\n"  // 4
                                  "expect no-event\n"                   // 5
                                  "expect var throttle-lever-3 8076\n"  // 6
                                  "expect lever 3 -49.26\n"             // 7
                                  "snap at-rest\n"                      // 8
                                  "expect image pic pic.png\n");        // 9
  // The folder starts without pic.png, so this first play has to make the reference; the second
  // play, without the option, then has something to compare with and must report that it wrote
  // nothing.
  const WorkerOutcome made = play(path, true);
  ASSERT_EQ(made.status, 0) << made.last_line << "\n" << made.log;
  ASSERT_EQ(made.results.images.size(), 1u);
  EXPECT_EQ(made.results.images[0].written, protocol::ReferenceChange::made);

  const WorkerOutcome outcome = play(path);
  ASSERT_EQ(outcome.status, 0) << outcome.last_line << "\n" << outcome.log;
  const protocol::PlayResults& results = outcome.results;
  // Only the expect lines leave a step record: nine script lines give five, and set, update, press
  // and snap give none.
  const std::vector<std::pair<int, std::string>> expected{{4, "expect event"},
                                                          {5, "expect no-event"},
                                                          {6, "expect var"},
                                                          {7, "expect lever"},
                                                          {9, "expect image"}};
  ASSERT_EQ(results.steps.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(results.steps[i].line, expected[i].first);
    EXPECT_EQ(results.steps[i].kind, expected[i].second);
    EXPECT_TRUE(results.steps[i].met) << results.steps[i].message;
    // The script's one update runs 18 refreshes and every expectation follows it, so all of them
    // are stamped with refresh 18.
    EXPECT_EQ(results.steps[i].refresh, 18u);
  }
  ASSERT_EQ(results.events.size(), 1u);
  EXPECT_EQ(results.events[0].line, 3);
  EXPECT_EQ(results.events[0].refresh, 18u);
  EXPECT_EQ(results.events[0].event_id, simulator::throttle_set(3));
  EXPECT_EQ(results.events[0].value, 8076);
  ASSERT_EQ(results.images.size(), 1u);
  const protocol::ImageCompared& image = results.images[0];
  EXPECT_EQ(image.line, 9);
  EXPECT_TRUE(image.reference_found);
  EXPECT_EQ(image.differing, 0u);
  EXPECT_EQ(image.written, protocol::ReferenceChange::none);
  EXPECT_TRUE(image.difference.empty());
  EXPECT_EQ(image.reference, folder_ + "/pic.png");
  // The snap, the picture compared and the animation, each with its size.
  std::vector<protocol::PictureKind> kinds;
  for (const protocol::PictureWritten& picture : results.pictures) {
    kinds.push_back(picture.kind);
    EXPECT_EQ(picture.width, 170);
    EXPECT_EQ(picture.height, 286);
  }
  EXPECT_EQ(kinds, (std::vector{protocol::PictureKind::snap, protocol::PictureKind::compared,
                                protocol::PictureKind::animation}));
  ASSERT_TRUE(results.totals.has_value());
  EXPECT_EQ(results.totals->refreshes, 18u);
  EXPECT_EQ(results.totals->frames, 18u);
  EXPECT_EQ(results.totals->expectations_met, 5u);
  // The glide as the ramp it is: lever 3 moves a 18th of its way each
  // refresh, the others stand.
  const protocol::Timeline& timeline = results.timeline;
  EXPECT_EQ(timeline.refreshes, 18u);
  EXPECT_EQ(timeline.every, 1u);
  ASSERT_EQ(timeline.points.size(), 18u);
  for (std::size_t i = 0; i < timeline.points.size(); ++i) {
    const protocol::TimelinePoint& point = timeline.points[i];
    EXPECT_EQ(point.refresh, i + 1);
    // The arrays count from 0, so index 2 is lever 3. The variable holds its full value from the
    // first refresh, while the lever is still on its way.
    EXPECT_EQ(point.throttles[2], 8076);
    EXPECT_EQ(point.throttles[0], 0);
    // At refresh 9, halfway, the lever should stand at -49.26 * 9 / 18 = -24.63.
    EXPECT_NEAR(point.levers[2], LEVER_SCALE * 8076 * static_cast<double>(i + 1) / 18, 0.005)
        << "refresh " << i + 1;
    EXPECT_EQ(point.levers[0], 0);
  }
}

// Each kind failed: its record says so with the message its line shows,
// and the last line is made from it.
TEST_F(Results, EachExpectationFailedIsItsRecordAndItsLine) {
  struct Case {
    const char* name;
    std::string text;
    std::string kind;
    std::string message;
  };
  // Each text fails at its last line, so the failed step is also the last record. The event case
  // asks for 8075 where the press sends 8076: the event matches and the value alone is wrong.
  const std::vector<Case> cases{
      {"event", "press 100 145\nexpect event throttle-3-set 8075\n", "expect event",
       "expected throttle-3-set (0x1011E) 8075, got throttle-3-set (0x1011E) 8076"},
      {"no-event", "press 100 145\nexpect no-event\n", "expect no-event",
       "expected no event, got event 0x1011E 8076"},
      {"var", "update\nexpect var throttle-lever-3 1\n", "expect var",
       "expected throttle-lever-3 (198) to be 1, it is 0"},
      {"lever", "update\nexpect lever 2 -1\n", "expect lever",
       "expected lever 2 moved by -1 design pixels, it is moved by 0"},
      {"drag", "drag 1 1\n", "drag", "drag with no press before it (--strict)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = script(c.name, c.text);
    // The drag case needs --strict, as its message says; the other cases are run with it too,
    // which keeps one path for all of them.
    Arguments arguments{"play", {GAU_PATH, path}, {{"-o", folder_ + "/out"}, {"--strict", ""}}};
    const WorkerOutcome outcome = run_captured(play_run(arguments));
    EXPECT_EQ(outcome.status, 1) << outcome.last_line;
    // An assertion rather than an expectation, because back() on an empty vector is undefined.
    ASSERT_FALSE(outcome.results.steps.empty());
    const protocol::StepResult& last = outcome.results.steps.back();
    EXPECT_FALSE(last.met);
    EXPECT_EQ(last.kind, c.kind);
    EXPECT_EQ(last.line, 2 - (c.kind == "drag" ? 1 : 0));
    EXPECT_EQ(last.message, c.message);
    EXPECT_EQ(outcome.last_line,
              "panel: " + path + ":" + std::to_string(last.line) + ": " + c.message);
    ASSERT_TRUE(outcome.results.totals.has_value());
    // No script here has a second expectation that could be met before the failure, so the count
    // stays at zero.
    EXPECT_EQ(outcome.results.totals->expectations_met, 0u);
  }
}

// The reference is made with the levers at rest, then compared with a picture taken after lever 1
// has gone its full way, so the two are bound to differ.
TEST_F(Results, ADifferingPictureGivesItsCountItsFirstPixelAndItsDifference) {
  script("make", "update 18\nexpect image pic pic.png\n");
  // Both scripts are written to the same folder, so the name pic.png means the same reference in
  // each.
  ASSERT_EQ(play(folder_ + "/make.panel", true).status, 0);
  const std::string path = script("differs",
                                  "set throttle-lever-1 16383\nupdate 18\n"
                                  "expect image pic pic.png\n");
  const WorkerOutcome outcome = play(path);
  EXPECT_EQ(outcome.status, 1);
  ASSERT_EQ(outcome.results.images.size(), 1u);
  const protocol::ImageCompared& image = outcome.results.images[0];
  EXPECT_TRUE(image.reference_found);
  // A floor, not an exact count: a moved lever must change a good many pixels, and the test does
  // not depend on just how many.
  EXPECT_GT(image.differing, 100u);
  EXPECT_GE(image.first_x, 0);
  EXPECT_GE(image.first_y, 0);
  EXPECT_EQ(image.difference, folder_ + "/out/pic.diff.png");
  EXPECT_TRUE(file_exists(image.difference));
  // The expectation is the script's third line, after set and update.
  const protocol::StepResult* step = step_at(outcome.results, 3);
  ASSERT_NE(step, nullptr);
  // The message is rebuilt from the comparison record, so the text shown to the user and the
  // recorded numbers cannot drift apart unnoticed.
  EXPECT_EQ(step->message, image.snap + " differs from " + image.reference + " in " +
                               std::to_string(image.differing) + " pixel(s), the first at (" +
                               std::to_string(image.first_x) + ", " +
                               std::to_string(image.first_y) + "); the difference is in " +
                               image.difference);
}

// Past the cap the timeline keeps every second refresh, then every fourth:
// evenly, from the first, and says so.
TEST_F(Results, ALongPlaysTimelineIsThinnedEvenly) {
  // Keeping one refresh in 4 of 10000 leaves 10000 / 4 = 2500 points, at refreshes 1, 5, 9 and so
  // on up to 1 + 4 * 2499 = 9997.
  const WorkerOutcome outcome =
      play(script("long", "set throttle-lever-1 16383\nupdate 10000\nexpect no-event\n"));
  ASSERT_EQ(outcome.status, 0) << outcome.last_line;
  const protocol::Timeline& timeline = outcome.results.timeline;
  EXPECT_EQ(timeline.refreshes, 10000u);
  EXPECT_EQ(timeline.every, 4u);
  ASSERT_EQ(timeline.points.size(), 2500u);
  EXPECT_LE(timeline.points.size(), limits::TIMELINE_POINTS_MAX);
  for (std::size_t i = 0; i < timeline.points.size(); ++i) {
    // Stops at the first wrong point; an expectation here could report thousands of failures for
    // one slip in the spacing.
    ASSERT_EQ(timeline.points[i].refresh, 1 + 4 * i);
  }
  // The last kept point is refresh 9997, not 10000, but the lever has long since arrived: 16383 *
  // -0.0061 = -99.94.
  EXPECT_NEAR(timeline.points.back().levers[0], LEVER_SCALE * 16383, 0.005);
}

}  // namespace

// This program is also its own worker, as panel.exe is.
int main(int argc, char** argv) {
  // Checked before GoogleTest starts, since a worker is this same program and would otherwise run
  // the whole suite again. The list passed on begins at argv[1], so "--worker" is its first
  // element.
  if (argc > 1 && std::string(argv[1]) == "--worker") {
    worker_main(std::vector<std::string>(argv + 1, argv + argc), command_table());
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
