// The files `panel test` writes beside the scripts' outputs: the JUnit file
// (--junit FILE) and the report page with the pictures it shows (--report
// DIR), and the list of reference pictures no script uses. Each path is
// checked before any script runs, so one that cannot be written is refused
// with the reason, not found at the end.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "panel/language/suite.h"
#include "panel/protocol/results.h"

// Throws PanelError saying why when FILE cannot be written: a folder, a
// folder that is not there, or one that refuses a new file.
void refuse_unwritable_file(const std::string& option, const std::string& file);
// Throws PanelError saying why when FOLDER cannot take the files written
// into it: a file, or a folder (or, when it is not there yet, its parent)
// that refuses a new file.
void refuse_unwritable_folder(const std::string& option, const std::string& folder);

// A script as it ran, for the page: its case (path, result, message, log,
// time), its records and where its outputs went.
struct ScriptRun {
  SuiteCase result;
  protocol::PlayResults results;
  bool outputs_kept = false;
  std::string output_folder;
  std::int32_t failing_line = 0;  // 0: none, or not known (a crash)
  // The script's text as it was played, or as ReportCopies read it; none
  // when it could not be read.
  std::optional<std::string> text;
};

struct WorkerOutcome;

// The case a play's outcome makes: skipped when interrupted, else passed,
// failed or an error by its exit status.
SuiteCase::Result case_result(const WorkerOutcome& outcome);
// The line of the first step whose expectation was not met, if any.
std::optional<std::int32_t> first_unmet_line(const protocol::PlayResults& results);

struct SuiteRun {
  std::string module;
  std::string started;  // when, in UTC
  double seconds = 0;
  std::string command_line;
  std::vector<ScriptRun> scripts;
};

// A suite's pictures copied into the report's folder as each script ends,
// by a thread of its own while the other scripts run, under the names the
// page gives them in the common case; writing the page then copies only
// what it names otherwise. Any thread may add a script's.
class ReportCopies {
 public:
  // Whether the run may write the references (--update-references): then
  // each script's is copied as that script left it.
  enum class References { unchanged, updated };
  ReportCopies(std::string folder, References references);
  ~ReportCopies();  // once what was added is copied
  ReportCopies(const ReportCopies&) = delete;
  ReportCopies& operator=(const ReportCopies&) = delete;

  // The script's pictures, and its text (read from `script`, the path
  // Windows opens it by) into `run.text` unless it is there already, which
  // is not to be read until finish().
  void add(ScriptRun& run, std::string script);
  // Waits until all that was added is copied.
  void finish();
  // Whether `name` below the folder holds a copy of `source`.
  bool holds(const std::string& name, const std::string& source) const;
  std::vector<std::string> names() const;
  std::set<std::string> folders() const;  // made below the folder

 private:
  static DWORD WINAPI copier(void* self);
  struct Added {
    ScriptRun* run;
    std::string script;
  };
  void copy_all(ScriptRun& run, const std::string& script);
  enum class Copy { bytes, linked };
  void copy(const std::string& name, const std::string& source, Copy how);
  std::string folder_;
  mutable SRWLOCK lock_ = SRWLOCK_INIT;
  CONDITION_VARIABLE changed_ = CONDITION_VARIABLE_INIT;
  std::vector<Added> waiting_;
  bool copying_ = false;
  bool closing_ = false;
  HANDLE thread_ = nullptr;
  std::map<std::string, std::string> copied_;  // name below the folder: its source
  std::set<std::string> folders_;              // made below it
  References references_;
  std::map<std::string, std::string> first_copies_;  // a copied source: its first name
};

// DIR/index.html (DIR made if need be) and the files it shows, copied
// beside it; names below DIR
// that `earlier` holds and this page does not are removed (a page
// rewritten by --watch), and so are those `copies` made that it does not
// name. Returns the names it wrote. Throws PanelError
// saying why a file cannot be written.
std::vector<std::string> write_report(const std::string& folder, const SuiteRun& suite,
                                      const std::vector<std::string>& earlier,
                                      const ReportCopies* copies = nullptr);

// When the suite began, as the page and its title show it.
std::string now_in_utc();

// The command line main kept, as a shell takes it: "panel test ...".
std::string kept_command_line();

// The PNG files below `folders` (searched as the scripts are), outside
// `skipped` (the output and report folders), that none of `used` names,
// judged by the file.
std::vector<std::string> unused_references(const std::vector<std::string>& folders,
                                           const std::vector<std::string>& used,
                                           const std::vector<std::string>& skipped);
