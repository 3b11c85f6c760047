// What staged outputs say of a path: the user's own spelling of it, never
// the Windows form (Z:/...) Wine reaches a Unix path by.
#include "panel/supervisor/staged_outputs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "panel/files/paths.h"

namespace {

TEST(StagedOutputs, NamePathsAsTheUserSpeltThem) {
  const std::string gone = "panel-staged-" + std::to_string(GetCurrentProcessId()) + "-gone";
  // A Unix path as the wrapper passes one, when the test runs under Wine; a
  // relative one, as a user types it, either way.
  std::vector<std::string> folders = {gone, gone + "/deeper"};
  if (host_path("/tmp") != "/tmp") {
    folders.push_back("/tmp/" + gone);
  }
  for (const std::string& folder : folders) {
    StagedOutputs outputs;
    const std::string file = folder + "/pic.png";
    EXPECT_EQ(outputs.open(1, file).value_or("opened"),
              file + ": the folder " + folder + " does not exist");
    const std::string inner = folder + "/frames";
    const std::string parent_problem = outputs.folder(inner).value_or("made");
    EXPECT_EQ(parent_problem,
              inner + ": cannot make the output folder (its parent " + folder + " does not exist)");
    EXPECT_EQ(parent_problem.find("Z:"), std::string::npos) << parent_problem;
  }
}

}  // namespace
