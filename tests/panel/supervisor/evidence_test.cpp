// An expect image step's verdict held to its comparison's records: met
// when a reference was written, or when the reference has the picture's
// size and no more pixels differ than the script's tolerance accepts; a
// worker whose result says otherwise, or whose record gives another
// tolerance than the script, brings no evidence.
#include "panel/supervisor/evidence.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "panel/language/script.h"

namespace {

struct Case {
  const char* name;
  std::uint64_t script_tolerance;    // the script's `within N`
  std::uint64_t recorded_tolerance;  // the worker's record of it
  std::uint64_t differing;
  std::int32_t reference_width;  // the picture is 170 x 286
  protocol::ReferenceChange written;
  bool met;       // the worker's result
  bool evidence;  // the supervisor takes it
};

TEST(Evidence, AnExpectImageVerdictAgreesWithItsComparison) {
  using Change = protocol::ReferenceChange;
  const std::vector<Case> cases = {
      {"exact and equal", 0, 0, 0, 170, Change::none, true, true},
      {"exact, one differs, failed", 0, 0, 1, 170, Change::none, false, true},
      {"exact, one differs, said met", 0, 0, 1, 170, Change::none, true, false},
      {"within 3, 2 differ", 3, 3, 2, 170, Change::none, true, true},
      {"within 3, 3 differ", 3, 3, 3, 170, Change::none, true, true},
      {"within 3, 4 differ, failed", 3, 3, 4, 170, Change::none, false, true},
      {"within 3, 4 differ, said met", 3, 3, 4, 170, Change::none, true, false},
      {"within 3, 3 differ, said failed", 3, 3, 3, 170, Change::none, false, false},
      {"within 3 recorded as within 9", 3, 9, 5, 170, Change::none, true, false},
      {"sizes differ, said met", 3, 3, 0, 171, Change::none, true, false},
      {"sizes differ, failed", 3, 3, 0, 171, Change::none, false, true},
      {"replaced by --update-references", 0, 0, 40, 170, Change::replaced, true, true},
  };
  for (const Case& c : cases) {
    WorkerRun run;
    run.made = WorkerRun::Made::play;
    run.steps = parse_script("s.panel", "update\nexpect image pic p.png within " +
                                            std::to_string(c.script_tolerance) + "\n");
    protocol::PlayResults results;
    results.pictures.push_back(
        {2, 1, protocol::PictureKind::compared, "pic", "o/pic.png", 170, 286});
    protocol::ImageCompared image;
    image.line = 2;
    image.refresh = 1;
    image.name = "pic";
    image.snap = "o/pic.png";
    image.reference = "p.png";
    image.reference_found = true;
    image.reference_width = c.reference_width;
    image.reference_height = 286;
    image.differing = c.differing;
    image.tolerance = c.recorded_tolerance;
    image.written = c.written;
    results.images.push_back(image);
    results.steps.push_back({2, 1, "expect image", c.met, c.met ? "" : "differs"});
    results.totals = protocol::PlayTotals{1, 1, 0.1, c.met ? 1u : 0u};
    const auto missing = missing_evidence(run, results, c.met ? 0 : 1);
    EXPECT_EQ(!missing.has_value(), c.evidence) << c.name << ": " << missing.value_or("taken");
  }
}

}  // namespace
