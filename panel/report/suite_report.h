// The page `panel test --report DIR` writes: DIR/index.html, made from a
// suite's records, and the files it shows or links beside it. The page is
// made as text and a list of files to copy; reading and writing files is the
// caller's, so that its outputs are staged as the suite's others are.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "panel/protocol/results.h"

namespace report {

// The module the suite ran on.
struct ModuleFile {
  std::string path;  // as the user named it
  std::string version;
  std::uint64_t size = 0;  // bytes
  std::string sha256;      // hex
};

// A script's result: an expectation or step failed (failed); its worker
// crashed or hung, or the script is malformed (error); an interrupt left it
// unrun (skipped).
enum class ScriptResult : std::uint8_t { passed, failed, error, skipped };

struct ScriptReport {
  std::string path;  // as found, with / between folders
  ScriptResult result = ScriptResult::passed;
  double seconds = 0;
  std::int32_t failing_line = 0;  // the script's line that failed; 0: none, or not known
  std::string message;            // "SCRIPT:LINE: what failed", or the crash's line
  std::string log;                // the play's report; lines beginning "module: " are the module's
  std::string text;               // the script's text
  std::string output_folder;      // its outputs, as the user's side names it (out/examples-resize)
  // The play's records; empty for a malformed script, a skipped one, or a
  // worker that ended before sending any. References written by
  // --update-references are the images' `written`.
  protocol::PlayResults results;
};

struct SuiteCounts {
  std::uint32_t passed = 0;
  std::uint32_t failed = 0;  // failed and error alike, as the suite's last line counts them
  std::uint32_t skipped = 0;
};

struct SuiteReport {
  ModuleFile module;
  std::string started;  // when it ran, in the caller's words
  double seconds = 0;   // how long it took
  std::string command_line;
  SuiteCounts counts;
  std::vector<ScriptReport> scripts;  // in the order they ran
  // The throttle lever positions' range, the chart's scale for them (the
  // panel's limits); when low is not below high, the scale is the data's.
  double throttle_low = 0;
  double throttle_high = 0;
};

// A file the page shows or links: `source` as a record names it, `name` the
// path below DIR that the page refers to it by. Names use '/' between
// folders and hold only names that Windows and Linux both take as a file's
// (no "..", no drive, no device name), each file once.
struct PageFile {
  std::string source;
  std::string name;
};

struct ReportPage {
  std::string html;  // DIR/index.html, self-contained: its style and script inline
  std::vector<PageFile> files;
};

// Scripts that failed first (failed and error, then skipped, then passed),
// each group in the order it ran.
ReportPage make_report_page(const SuiteReport& suite);

}  // namespace report
