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

struct WorkerRun {
  std::string module;   // as the user named it, for the lines
  Arguments arguments;  // the command line the worker runs
  double call_limit = limits::CALL_LIMIT_DEFAULT;
  // The whole run's, on the supervisor's own clock whatever the worker's
  // memory or channel say; none when not set.
  std::optional<double> run_limit;
  // A report whose result the supervisor ends when the worker does not (a
  // fault or a call past the limit is then the report's problem).
  enum class Report { none, text, json } report = Report::none;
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

// A suite's plays as run_captured runs them, each with the module loaded
// afresh in a worker of its own; or, when `reuse`, one worker taking script
// after script while each passes and leaves its process as it found it, and
// a new worker after any other (a failed expectation, a crash, a hang). One
// thread's: several may run at once.
class SuiteWorker {
 public:
  explicit SuiteWorker(bool reuse) : reuse_(reuse) {}
  ~SuiteWorker();  // ends its worker
  SuiteWorker(const SuiteWorker&) = delete;
  SuiteWorker& operator=(const SuiteWorker&) = delete;
  WorkerOutcome run(const WorkerRun& run);

 private:
  bool reuse_;
  void* state_ = nullptr;
  unsigned long scripts_ = 0;
};

// Ctrl-C, SIGINT or a closed console from now on ends the run in progress.
void catch_interrupts();
// Set once an interrupt came, for a loop of its own (the view's) to watch;
// interrupt_handled() then lets a closing console end the process.
void* interrupt_signal();
void interrupt_handled();
