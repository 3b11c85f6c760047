// The supervisor: the process the user starts never loads the module. It
// starts a worker (this program in its internal mode) that does, reads the
// worker's channel, times every call into module code through the shared
// call monitor, and alone prints the report, writes the outputs and chooses
// the exit status: whatever the module does, one last line, 0, 1 or 2.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "panel/files/frame.h"
#include "panel/language/arguments.h"
#include "panel/language/script.h"
#include "panel/protocol/results.h"
#include "panel/simulator/limits.h"

class CheckReport;
// A started worker and its channel's reader (supervisor.cpp).
struct WorkerState;

struct WorkerRun {
  std::string module;   // as the user named it, for the lines
  Arguments arguments;  // the command line the worker runs
  double call_limit = limits::CALL_LIMIT_DEFAULT;
  // The whole run's, on the supervisor's own clock whatever the worker's
  // memory or channel say; none when not set.
  std::optional<double> run_limit;
  // check's report, as lines or JSON: the supervisor ends it with the
  // worker's findings and the result, or with the problem the worker's end
  // is when it did not answer.
  enum class Report { none, text, json } report = Report::none;
  CheckReport* check = nullptr;
  // What the worker may write: these files, these folders made, and in
  // `frames`, if set, a play's frame files (old ones cleared on success).
  // A request for anything else fails the run, whoever sent it.
  std::vector<std::string> outputs;
  std::vector<std::string> folders;
  std::string frames;
  // What the run makes, whose evidence its answer must bring: check's
  // report, render's picture, or a play of `steps`.
  enum class Made { report, picture, play } made = Made::report;
  // A play's script as the user named it (its failed step's line names
  // it), and its steps as the supervisor read them.
  std::string script;
  std::vector<ScriptStep> steps;
  // The script's text as the supervisor read it, for a kept worker to play
  // as read rather than read the file again.
  std::string script_text;
  // The size render was asked for, when it was.
  std::optional<DisplaySize> asked_size;
};

// Runs the worker to its end and returns the exit status.
int supervise(const WorkerRun& run);

// A run as data, for a runner of many: nothing printed, and several may run
// at once from different threads.
struct WorkerOutcome {
  int status = 2;
  std::string last_line;  // "panel: ..." or empty
  std::string log;        // the report, the notes and the module's lines
  bool interrupted = false;
  // The results as the worker sent them; the pictures they name stand
  // only when the outputs were kept.
  protocol::PlayResults results;
  bool outputs_kept = false;
};
WorkerOutcome run_captured(const WorkerRun& run);
// A run as supervise runs it, its log and last line printed as they come,
// with its outcome: the log as printed (the module's lines too) and the
// results.
WorkerOutcome supervise_shown(const WorkerRun& run);

// A script's verdict in a suite. A script that failed in a worker kept from
// an earlier script is run again at once in a fresh worker, whose verdict it
// is; where the two differ (an earlier script's module left the kept
// worker's process changed), the kept run is named.
struct ScriptOutcome {
  WorkerOutcome verdict;
  std::string kept_from;  // the first script the kept worker ran, when they differ
  std::string kept_line;  // the kept run's last line, then
};

// A suite's plays as run_captured runs them, each with the module loaded
// afresh. Kept workers: a worker takes script after script while each passes
// and leaves its process as it found it, and a new worker takes the next
// after any other (a failed expectation, a crash, a hang, a change). Fresh
// workers: a worker of its own for each script. The worker a script will
// need next may be started while one runs. One thread's: several may run at
// once.
class SuiteWorker {
 public:
  enum class Workers { kept, fresh };
  explicit SuiteWorker(Workers workers) : workers_(workers) {}
  ~SuiteWorker();  // ends its workers
  SuiteWorker(const SuiteWorker&) = delete;
  SuiteWorker& operator=(const SuiteWorker&) = delete;
  // `more`: whether another script may follow on this thread, for which a
  // worker may be started while this one runs.
  ScriptOutcome run(const WorkerRun& run, bool more);

 private:
  WorkerOutcome run_in(WorkerState*& state, const WorkerRun& run, bool more, bool keep_failed);
  WorkerState* fresh_worker();
  Workers workers_;
  WorkerState* kept_ = nullptr;   // a worker that ran a script and stays for the next
  WorkerState* spare_ = nullptr;  // started for a script to come
  std::string kept_from_;         // the first script the kept worker ran
  bool replaced_ = false;         // a worker of this thread was not kept after a script
  unsigned long scripts_ = 0;
};

// Ctrl-C, SIGINT or a closed console from now on ends the run in progress.
void catch_interrupts();
// Set once an interrupt came, for a loop of its own (the view's) to watch;
// interrupt_handled() then lets a closing console end the process.
void* interrupt_signal();
void interrupt_handled();
