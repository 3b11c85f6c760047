// `panel test FILE.gau PATH... -o DIR`: each script a play of its own with
// the module loaded afresh, in a fresh worker (with --reuse-workers, in one
// that starts from the state a fresh one has), so no result depends on the
// order or on -j; several at once, a line per script as it ends, a closing
// tally, JUnit XML and the report page; with --watch, again on each change.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "panel/commands/commands.h"
#include "panel/commands/suite_files.h"
#include "panel/commands/suite_watch.h"
#include "panel/files/panel_error.h"
#include "panel/files/paths.h"
#include "panel/files/text.h"
#include "panel/language/options.h"
#include "panel/language/script.h"
#include "panel/language/suite.h"
#include "panel/simulator/limits.h"
#include "panel/supervisor/file_identity.h"
#include "panel/supervisor/run_log.h"
#include "panel/supervisor/supervisor.h"

namespace {

// Every *.panel below `folder`, in name order, folders followed into.
void find_scripts(const std::string& folder, std::vector<std::string>& found, int depth) {
  if (depth > 32) {
    return;
  }
  WIN32_FIND_DATAW entry;
  const HANDLE search = FindFirstFileW((wide_path(folder) + L"\\*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) {
    return;
  }
  std::vector<std::pair<std::string, bool>> names;
  do {
    const std::string name = utf8(entry.cFileName);
    if (name == "." || name == "..") {
      continue;
    }
    // A link to a folder is not followed: it could lead back up.
    const bool folder_entry = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                              (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    names.emplace_back(name, folder_entry);
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  std::sort(names.begin(), names.end());
  const std::string prefix = folder.ends_with("/") ? folder : folder + "/";
  for (const auto& [name, folder_entry] : names) {
    if (folder_entry) {
      find_scripts(prefix + name, found, depth + 1);
    } else if (name.size() > 6 && name.ends_with(".panel")) {
      found.push_back(prefix + name);
    }
  }
}

std::vector<std::string> scripts_of(const std::vector<std::string>& paths) {
  std::vector<std::string> scripts;
  for (const std::string& path : paths) {
    if (is_folder(path)) {
      const std::size_t before = scripts.size();
      find_scripts(path, scripts, 0);
      if (scripts.size() == before) {
        throw PanelError(path, "holds no scripts (*.panel)");
      }
    } else if (file_exists(path)) {
      scripts.push_back(path);
    } else {
      throw PanelError(path, "no such script or folder");
    }
  }
  return scripts;
}

// -j N, or the cores.
unsigned jobs(const Arguments& arguments) {
  if (const auto given = jobs_argument(arguments)) {
    return *given;
  }
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  return std::clamp<unsigned>(system.dwNumberOfProcessors, 1, limits::JOBS_MAX);
}

double now_seconds() {
  LARGE_INTEGER count, frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

struct Suite {
  std::string module;
  InspectedModule inspected;
  std::vector<std::string> scripts;
  std::vector<std::string> folders;  // each script's -o
  Arguments shared;                  // the options every play gets
  bool reuse_workers = false;
  std::vector<SuiteCase> cases;
  // Each script's records and outputs, for the report page, and the
  // references its expect image steps name.
  std::vector<ScriptRun> runs;
  std::vector<std::vector<std::string>> references;
  // With --report, each script's pictures copied as it ends.
  std::optional<ReportCopies> copies;
  volatile LONG next = -1;
  SRWLOCK printing = SRWLOCK_INIT;
};

// The line of a script that a refusal names (SCRIPT:LINE: ...), if any.
std::int32_t line_named(const std::string& where, const std::string& script) {
  if (!where.starts_with(script + ":")) {
    return 0;
  }
  const std::string digits = where.substr(script.size() + 1);
  if (digits.empty() || digits.size() > 9 ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return 0;
  }
  return std::stoi(digits);
}

void run_one(Suite& suite, SuiteWorker& worker, std::size_t index) {
  SuiteCase& result = suite.cases[index];
  const std::string& script = suite.scripts[index];
  const double started = now_seconds();
  WorkerOutcome outcome;
  ScriptRun& run = suite.runs[index];
  try {
    // A malformed script is its own failure, found (by play_run, which reads
    // and parses it) before any worker starts.
    Arguments play = suite.shared;
    play.command = "play";
    play.positional = {suite.module, script};
    play.options["-o"] = suite.folders[index];
    const WorkerRun work = play_run(play, suite.inspected);
    for (const ScriptStep& step : work.steps) {
      if (step.verb->run == &ScriptActions::expect_image) {
        suite.references[index].push_back(play_paths::reference(script, step.text_of(1)));
      }
    }
    outcome = worker.run(work);
  } catch (const PanelError& error) {
    outcome.status = 2;
    outcome.last_line = panel_line(error);
    run.failing_line = line_named(error.where, script);
  } catch (const std::exception& error) {
    outcome.status = 2;
    outcome.last_line = panel_line(script, error.what());
  }
  result.seconds = now_seconds() - started;
  result.log = outcome.log;
  result.message = without_panel_prefix(outcome.last_line);
  result.result = outcome.interrupted   ? SuiteCase::Result::skipped
                  : outcome.status == 0 ? SuiteCase::Result::passed
                  : outcome.status == 1 ? SuiteCase::Result::failed
                                        : SuiteCase::Result::error;
  for (const protocol::StepResult& step : outcome.results.steps) {
    if (!step.met) {
      run.failing_line = step.line;
      break;
    }
  }
  run.results = std::move(outcome.results);
  run.outputs_kept = outcome.outputs_kept;
  run.output_folder = suite.folders[index];
  if (suite.copies) {
    run.result.path = script;
    suite.copies->add(run);
  }
  if (result.result == SuiteCase::Result::skipped) {
    return;
  }
  char time[32];
  std::snprintf(time, sizeof time, " (%.2f s)", result.seconds);
  std::string line =
      (result.result == SuiteCase::Result::passed ? "ok   " : "FAIL ") + quoted_text(script, 400) +
      time +
      (outcome.outputs_kept ? ", outputs in " + quoted_text(suite.folders[index], 400)
                            : std::string(", no outputs kept")) +
      "\n";
  if (!result.message.empty() && result.result != SuiteCase::Result::passed) {
    line += "     " + quoted_text(result.message, 1000) + "\n";
  }
  // The references --update-references wrote, new or changed.
  for (const protocol::ImageCompared& image : run.results.images) {
    if (outcome.outputs_kept && image.written != protocol::ReferenceChange::none) {
      line += "     " + terminal_text(reference_written(image)) + "\n";
    }
  }
  AcquireSRWLockExclusive(&suite.printing);
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
  ReleaseSRWLockExclusive(&suite.printing);
}

DWORD WINAPI run_scripts(void* context) {
  auto& suite = *static_cast<Suite*>(context);
  SuiteWorker worker(suite.reuse_workers);
  for (;;) {
    const auto index = static_cast<std::size_t>(InterlockedIncrement(&suite.next));
    if (index >= suite.scripts.size() ||
        WaitForSingleObject(interrupt_signal(), 0) == WAIT_OBJECT_0) {
      return 0;
    }
    run_one(suite, worker, index);
  }
}

}  // namespace

namespace {

// What every run of the suite shares, checked once before the first.
struct SuitePlan {
  unsigned workers = 1;
  std::string outputs;  // -o DIR, ending in '/'
  Arguments shared;
  std::optional<std::string> junit;
  std::optional<std::string> report;
};

SuitePlan plan_suite(const Arguments& arguments) {
  SuitePlan plan;
  plan.workers = jobs(arguments);
  // A malformed limit or option refused before any script runs.
  call_limit_argument(arguments);
  run_limit_argument(arguments);
  update_references_argument(arguments);
  const std::string& folder = arguments.option("-o");
  plan.outputs = folder.ends_with("/") ? folder : folder + "/";
  // The files written at the end, refused now when they cannot be.
  if (arguments.has("--junit")) {
    plan.junit = arguments.option("--junit");
    refuse_unwritable_file("--junit", *plan.junit);
  }
  if (arguments.has("--report")) {
    plan.report = arguments.option("--report");
    refuse_unwritable_folder("--report", *plan.report);
  }
  for (const char* option : {"--gauge", "--backdrop", "--frames", "--call-limit", "--run-limit",
                             "--update-references", "--strict"}) {
    if (arguments.has(option)) {
      plan.shared.options[option] = arguments.option(option);
    }
  }
  return plan;
}

// The folders given, each searched for scripts: where reference pictures
// no script uses are looked for.
std::vector<std::string> searched_folders(const Arguments& arguments) {
  std::vector<std::string> folders;
  for (std::size_t i = 1; i < arguments.positional.size(); ++i) {
    if (is_folder(arguments.positional[i])) {
      folders.push_back(arguments.positional[i]);
    }
  }
  return folders;
}

void print_line(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// One run of the suite to its closing line; the exit status. `report` holds
// the names the last page wrote below its folder, for --watch.
int run_suite(const Arguments& arguments, const SuitePlan& plan, std::vector<std::string>& report) {
  Suite suite;
  suite.module = arguments.positional[0];
  suite.reuse_workers = arguments.has("--reuse-workers");
  suite.shared = plan.shared;
  suite.inspected = inspect_module(suite.module);
  suite.scripts = scripts_of({arguments.positional.begin() + 1, arguments.positional.end()});
  const std::string& folder = arguments.option("-o");
  if (!is_folder(folder) && !make_directory(folder)) {
    throw PanelError(folder, "cannot make the output folder (does its parent exist?)");
  }
  if (plan.junit && suite.inspected.index && file_index(*plan.junit) == suite.inspected.index &&
      same_file(*plan.junit, suite.module)) {
    throw PanelError(*plan.junit, "is the module itself; the output would overwrite it");
  }
  for (const std::string& name : output_names(suite.scripts)) {
    suite.folders.push_back(plan.outputs + name);
  }
  // Two scripts whose folder names alike: which folder is whose.
  for (const OutputClash& clash : output_clashes(suite.scripts)) {
    print_line("note: " + quoted_text(suite.scripts[clash.script], 400) + "'s outputs go to " +
               quoted_text(suite.folders[clash.script], 400) + ", " +
               quoted_text(suite.scripts[clash.first], 400) + "'s to " +
               quoted_text(suite.folders[clash.first], 400));
  }
  if (plan.report) {
    if (!make_directory(*plan.report)) {
      throw PanelError(*plan.report,
                       "cannot make the report's folder: " + windows_error_text(GetLastError()));
    }
    suite.copies.emplace(*plan.report);
  }
  suite.cases.resize(suite.scripts.size());
  suite.runs.resize(suite.scripts.size());
  suite.references.resize(suite.scripts.size());
  for (std::size_t i = 0; i < suite.scripts.size(); ++i) {
    suite.cases[i].path = suite.scripts[i];
    suite.cases[i].result = SuiteCase::Result::skipped;
    suite.cases[i].message = "not run: interrupted";
  }
  const std::string started_at = now_in_utc();
  const double started = now_seconds();
  std::vector<HANDLE> threads;
  for (unsigned i = 0; i < std::min<std::size_t>(plan.workers, suite.scripts.size()); ++i) {
    if (const HANDLE thread = CreateThread(nullptr, 0, run_scripts, &suite, 0, nullptr)) {
      threads.push_back(thread);
    }
  }
  if (threads.empty() && !suite.scripts.empty()) {
    throw PanelError("panel", "cannot start the runner's threads");
  }
  for (const HANDLE thread : threads) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  const double seconds = now_seconds() - started;
  int passed = 0, failed = 0, skipped = 0;
  for (const SuiteCase& c : suite.cases) {
    passed += c.result == SuiteCase::Result::passed ? 1 : 0;
    failed += c.result == SuiteCase::Result::failed || c.result == SuiteCase::Result::error ? 1 : 0;
    skipped += c.result == SuiteCase::Result::skipped ? 1 : 0;
  }
  // References in the suite's folders that no script names, once every
  // script has been read.
  if (skipped == 0) {
    std::vector<std::string> used;
    for (const auto& references : suite.references) {
      used.insert(used.end(), references.begin(), references.end());
    }
    std::vector<std::string> outside = {arguments.option("-o")};
    if (plan.report) {
      outside.push_back(*plan.report);
    }
    const std::vector<std::string> unused =
        unused_references(searched_folders(arguments), used, outside);
    if (!unused.empty()) {
      std::string list;
      for (const std::string& picture : unused) {
        list += (list.empty() ? "" : ", ") + quoted_text(picture, 400);
      }
      print_line(std::to_string(unused.size()) + " reference picture" +
                 (unused.size() == 1 ? "" : "s") + " no script uses: " + list);
    }
  }
  std::optional<std::string> unwritten;
  if (plan.junit) {
    const std::string xml = junit_xml(suite.cases, seconds);
    try {
      write_file_atomically(*plan.junit, {xml.begin(), xml.end()});
    } catch (const PanelError& error) {
      unwritten = panel_line(error.where,
                             "cannot write the JUnit file: " + without_panel_prefix(error.what()));
    }
  }
  if (suite.copies) {
    suite.copies->finish();
  }
  if (plan.report && !unwritten) {
    SuiteRun run;
    run.module = suite.module;
    run.started = started_at;
    run.seconds = seconds;
    run.command_line = kept_command_line();
    for (std::size_t i = 0; i < suite.scripts.size(); ++i) {
      suite.runs[i].result = suite.cases[i];
      run.scripts.push_back(std::move(suite.runs[i]));
    }
    try {
      report = write_report(*plan.report, run, report, &*suite.copies);
    } catch (const PanelError& error) {
      unwritten = panel_line(error);
    }
  }
  std::printf("%d passed, %d failed%s\n", passed, failed,
              skipped > 0 ? (", " + std::to_string(skipped) + " skipped").c_str() : "");
  std::fflush(stdout);
  if (WaitForSingleObject(interrupt_signal(), 0) == WAIT_OBJECT_0) {
    std::fprintf(stderr, "%s\n", panel_line("interrupted").c_str());
    return 2;
  }
  if (unwritten) {
    std::fprintf(stderr, "%s\n", unwritten->c_str());
    return 2;
  }
  return failed > 0 ? 1 : 0;
}

// --watch: the suite run again whenever the module or a script changes,
// until an interrupt. Each run ends with its own closing line; a run
// refused (a module half written, say) says why and the watch goes on.
int watch_suite(const Arguments& arguments, const SuitePlan& plan) {
  const std::vector<std::string> paths(arguments.positional.begin() + 1,
                                       arguments.positional.end());
  SuiteWatch watch([&] {
    std::vector<std::string> files = {arguments.positional[0]};
    for (const std::string& path : paths) {
      try {
        const std::vector<std::string> found = scripts_of({path});
        files.insert(files.end(), found.begin(), found.end());
      } catch (const PanelError&) {
        // A folder with no script, or a path not there: nothing of it yet.
      }
    }
    return files;
  });
  print_line("watching " + quoted_text(arguments.positional[0], 400) +
             " and the scripts: each change runs the suite again (Ctrl-C ends)");
  std::vector<std::string> report;
  int status = 2;
  for (;;) {
    try {
      status = run_suite(arguments, plan, report);
    } catch (const PanelError& error) {
      std::fflush(stdout);
      std::fprintf(stderr, "%s\n", panel_line(error).c_str());
      std::fflush(stderr);
      status = 2;
    }
    if (WaitForSingleObject(interrupt_signal(), 0) == WAIT_OBJECT_0) {
      return 2;  // the run was interrupted: said so
    }
    for (;;) {
      if (WaitForSingleObject(interrupt_signal(), 100) == WAIT_OBJECT_0) {
        // Ended while waiting: the last run's verdict stands.
        return status;
      }
      const std::vector<std::string> changed = watch.changed_and_settled();
      if (!changed.empty()) {
        std::string list;
        for (const std::string& file : changed) {
          list += (list.empty() ? "" : ", ") + quoted_text(file, 400);
        }
        print_line("changed: " + list);
        break;
      }
    }
  }
}

}  // namespace

int run_test(const Arguments& arguments) {
  const SuitePlan plan = plan_suite(arguments);
  catch_interrupts();
  std::vector<std::string> report;
  const int status =
      arguments.has("--watch") ? watch_suite(arguments, plan) : run_suite(arguments, plan, report);
  interrupt_handled();
  return status;
}
