// A suite of scripts as `panel test` runs it: each script's output folder
// name, and the results as JUnit XML. Plain C++, for the native tests.
#pragma once

#include <string>
#include <vector>

struct SuiteCase {
  std::string path;  // as found, with / between folders
  enum class Result { passed, failed, error, skipped } result = Result::passed;
  std::string message;  // "SCRIPT:LINE: what failed", or the crash's line
  std::string log;      // the play's report
  double seconds = 0;
};

// A suite's cases counted as its closing line counts them: a failure and
// an error alike as failed.
struct SuiteTally {
  int passed = 0;
  int failed = 0;
  int skipped = 0;
  void count(SuiteCase::Result result) {
    switch (result) {
      case SuiteCase::Result::passed:
        ++passed;
        break;
      case SuiteCase::Result::failed:
      case SuiteCase::Result::error:
        ++failed;
        break;
      case SuiteCase::Result::skipped:
        ++skipped;
        break;
    }
  }
};

// A folder name for each script's outputs below -o DIR: only letters (those
// past ASCII too), digits, '-', '_' and '.', every other character one '_'
// (never a name of dots alone), the folders joined with '-', its last
// limits::OUTPUT_NAME_MAX bytes when longer (cut where a character starts),
// and made unique in the list, as a file system that ignores case compares
// names, by a number.
std::vector<std::string> output_names(const std::vector<std::string>& scripts);

// A script whose folder name an earlier script's took first (so it got a
// number), with that script's index: what the runner says, so that neither
// folder is taken for the other's.
struct OutputClash {
  std::size_t script;
  std::size_t first;
  bool operator==(const OutputClash&) const = default;
};
std::vector<OutputClash> output_clashes(const std::vector<std::string>& scripts);

// One testsuite, one testcase per script (classname its folder with '.'
// between parts, name its file without .panel), every string escaped.
std::string junit_xml(const std::vector<SuiteCase>& cases, double seconds);
