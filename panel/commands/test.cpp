// `panel test FILE.gau PATH... -o DIR`: each script a play of its own with
// the module loaded afresh, in a worker kept from script to script while
// each passes and leaves its process as it found it, a failure judged again
// by a fresh worker (with --fresh-workers, a fresh worker for each), so no
// result depends on the order or on -j; several at once, a line per script
// as it ends, a closing tally, JUnit XML and the report page; with --watch,
// again on each change.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <optional>

#include "panel/commands/commands.h"
#include "panel/commands/suite_files.h"
#include "panel/commands/suite_watch.h"
#include "panel/files/panel_error.h"
#include "panel/files/paths.h"
#include "panel/files/text.h"
#include "panel/files/whole_file.h"
#include "panel/language/options.h"
#include "panel/language/script.h"
#include "panel/language/suite.h"
#include "panel/simulator/limits.h"
#include "panel/supervisor/file_identity.h"
#include "panel/supervisor/run_log.h"
#include "panel/supervisor/staged_outputs.h"
#include "panel/supervisor/supervisor.h"

namespace {

// A script the suite found: its path as the file system names it, for the
// lines and the JUnit file, the path Windows opens it by, and what keeps it
// from being reached, if anything (then it is an error of its own).
struct FoundScript {
  std::string path;
  std::string opened;
  std::string problem;
};

// Whether Windows takes the name as a part of a path: no control character
// or any of <>:"/\|?*, and no dot or space at its end. Under Wine a file
// system name may be anything; one Windows cannot hold is reached by the
// short name Wine makes for it.
bool holdable(const std::wstring& name) {
  return !name.empty() && name.back() != L'.' && name.back() != L' ' &&
         std::none_of(name.begin(), name.end(),
                      [](wchar_t c) { return c < 0x20 || std::wcschr(L"<>:\"/\\|?*", c); });
}

// Every *.panel below `folder`, in name order, folders followed into (links
// to folders are not: they could lead back up), however deep.
void find_scripts(const std::string& folder, std::vector<FoundScript>& found) {
  struct Entry {
    FoundScript script;
    bool folder;
  };
  std::vector<Entry> pending{{{folder, folder, ""}, true}};  // the last is taken first
  std::vector<std::uint64_t> listed;
  while (!pending.empty()) {
    const Entry entry = pending.back();
    pending.pop_back();
    if (!entry.folder || !entry.script.problem.empty()) {
      found.push_back(entry.script);
      continue;
    }
    // A folder reached twice (through a mount) is searched once.
    if (const auto index = file_index(entry.script.opened)) {
      if (std::find(listed.begin(), listed.end(), *index) != listed.end()) {
        continue;
      }
      listed.push_back(*index);
    }
    WIN32_FIND_DATAW data;
    const HANDLE search = FindFirstFileW((wide_path(entry.script.opened) + L"\\*").c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) {
      found.push_back({entry.script.path, entry.script.opened,
                       "cannot list the folder: " + windows_error_text(GetLastError())});
      continue;
    }
    const auto with_slash = [](const std::string& path) {
      return path.ends_with("/") ? path : path + "/";
    };
    const std::string shown = with_slash(entry.script.path);
    const std::string opened = with_slash(entry.script.opened);
    std::vector<Entry> names;
    do {
      const std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") {
        continue;
      }
      const bool is_folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                             (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
      const std::string text = utf8(name);
      if (!is_folder && !(text.size() > 6 && text.ends_with(".panel"))) {
        continue;
      }
      Entry named{{shown + text, opened + text, ""}, is_folder};
      if (!holdable(name)) {
        const std::wstring short_name = data.cAlternateFileName;
        if (short_name.empty()) {
          named.script.problem = "its name cannot be opened by Windows, and it has no short name";
        } else {
          named.script.opened = opened + utf8(short_name);
        }
      }
      names.push_back(named);
    } while (FindNextFileW(search, &data));
    FindClose(search);
    std::sort(names.begin(), names.end(),
              [](const Entry& a, const Entry& b) { return a.script.path < b.script.path; });
    pending.insert(pending.end(), names.rbegin(), names.rend());
  }
}

std::vector<FoundScript> scripts_of(const std::vector<std::string>& paths) {
  std::vector<FoundScript> scripts;
  for (const std::string& path : paths) {
    if (is_folder(path)) {
      const std::size_t before = scripts.size();
      find_scripts(path, scripts);
      if (scripts.size() == before) {
        throw PanelError(path, "holds no scripts (*.panel)");
      }
    } else if (file_exists(path)) {
      scripts.push_back({path, path, ""});
    } else {
      throw PanelError(path, "no such script or folder");
    }
  }
  return scripts;
}

// The text with each `from` made `to`: the worker names a script by the
// path it opened, the suite by the path it found.
std::string renamed(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; !from.empty() && (at = text.find(from, at)) != std::string::npos;
       at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The script the suite found, read once; what keeps it from being read, if
// it is not a regular file or cannot be opened, in `problem`. Any other
// fault of its reading is the script's own failure, as play finds it.
std::optional<std::string> read_found_script(const std::string& script, std::string& problem) {
  std::string error;
  const auto bytes = read_file(script, limits::SCRIPT_SIZE_MAX, error);
  if (bytes) {
    return std::string(bytes->begin(), bytes->end());
  }
  if (error.starts_with("cannot open: ")) {
    problem = "cannot open the script: " + error.substr(std::string_view("cannot open: ").size());
  } else if (error.starts_with("is ")) {
    problem = error;
  } else {
    throw PanelError(script, error);
  }
  return std::nullopt;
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
  std::vector<FoundScript> scripts;
  std::vector<std::string> folders;  // each script's -o
  Arguments shared;                  // the options every play gets
  SuiteWorker::Workers workers = SuiteWorker::Workers::kept;
  unsigned threads = 1;
  // Each script's case, records and outputs, for the JUnit file and the
  // report page, and the references its expect image steps name.
  std::vector<ScriptRun> runs;
  std::vector<std::vector<std::string>> references;
  // With --report, each script's pictures copied as it ends.
  std::optional<ReportCopies> copies;
  volatile LONG next = -1;
  volatile LONG unreadable = 0;  // scripts found that could not be read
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

void run_one(Suite& suite, SuiteWorker& worker, std::size_t index, bool more) {
  ScriptRun& run = suite.runs[index];
  SuiteCase& result = run.result;
  const FoundScript& found = suite.scripts[index];
  const std::string& script = found.path;
  const double started = now_seconds();
  ScriptOutcome ran;
  WorkerOutcome& outcome = ran.verdict;
  try {
    // A script that cannot be reached or read is an error of the suite's:
    // it exits 2 once the rest have run.
    std::string problem = found.problem;
    std::optional<std::string> text;
    if (problem.empty()) {
      text = read_found_script(found.opened, problem);
    }
    if (!text) {
      InterlockedIncrement(&suite.unreadable);
      throw PanelError(script, problem);
    }
    // A malformed script is its own failure, found (by play_run, which
    // parses it) before any worker starts.
    Arguments play = suite.shared;
    play.command = "play";
    play.positional = {suite.module, found.opened};
    play.options["-o"] = suite.folders[index];
    const WorkerRun work = play_run(play, suite.inspected, std::move(*text));
    for (const ScriptStep& step : work.steps) {
      if (step.verb->run == &ScriptActions::expect_image) {
        suite.references[index].push_back(play_paths::reference(script, step.text_of(1)));
      }
    }
    run.text = work.script_text;  // the page shows the text as it was played
    ran = worker.run(work, more);
  } catch (const PanelError& error) {
    outcome.status = 2;
    outcome.last_line = panel_line(error);
    run.failing_line = line_named(error.where, script);
  } catch (const std::exception& error) {
    outcome.status = 2;
    outcome.last_line = panel_line(script, error.what());
  }
  if (found.opened != found.path) {
    const auto folder = [](const std::string& path) {
      return play_paths::containing_folder(path) + "/";
    };
    for (std::string* text : {&outcome.last_line, &outcome.log}) {
      *text = renamed(renamed(*text, found.opened, found.path), folder(found.opened),
                      folder(found.path));
    }
  }
  result.seconds = now_seconds() - started;
  // A verdict that a kept worker's run did not share: an earlier script's
  // module left that worker's process changed.
  const std::string kept_note = ran.kept_from.empty()
                                    ? ""
                                    : "failed in a worker kept from " + ran.kept_from + ": " +
                                          without_panel_prefix(ran.kept_line);
  result.log = kept_note.empty() ? outcome.log : kept_note + "\n" + outcome.log;
  result.message = without_panel_prefix(outcome.last_line);
  result.result = case_result(outcome);
  if (const auto line = first_unmet_line(outcome.results)) {
    run.failing_line = *line;
  }
  run.results = std::move(outcome.results);
  run.outputs_kept = outcome.outputs_kept;
  run.output_folder = suite.folders[index];
  if (suite.copies) {
    suite.copies->add(run, found.opened);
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
      (kept_note.empty() ? "" : " (" + quoted_text(kept_note, 1000) + ")") + "\n";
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
  SuiteWorker worker(suite.workers);
  for (;;) {
    const auto index = static_cast<std::size_t>(InterlockedIncrement(&suite.next));
    if (index >= suite.scripts.size() ||
        WaitForSingleObject(interrupt_signal(), 0) == WAIT_OBJECT_0) {
      return 0;
    }
    // Another script for this thread while more are left than the other
    // threads take.
    run_one(suite, worker, index, index + suite.threads < suite.scripts.size());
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
  if (arguments.has("--fresh-workers") && arguments.has("--reuse-workers")) {
    throw PanelError("--fresh-workers", "and --reuse-workers cannot be given together");
  }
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

// The paths, each quoted, between commas.
std::string quoted_list(const std::vector<std::string>& paths) {
  std::string list;
  for (const std::string& path : paths) {
    list += (list.empty() ? "" : ", ") + quoted_text(path, 400);
  }
  return list;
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
  suite.workers =
      arguments.has("--fresh-workers") ? SuiteWorker::Workers::fresh : SuiteWorker::Workers::kept;
  suite.shared = plan.shared;
  suite.inspected = inspect_module(suite.module);
  suite.scripts = scripts_of({arguments.positional.begin() + 1, arguments.positional.end()});
  const std::string& folder = arguments.option("-o");
  if (!is_folder(folder) && !make_directory(folder)) {
    throw PanelError(folder, "cannot make the output folder (does its parent exist?)");
  }
  // Two suites into one folder would write over each other's outputs.
  FolderLock one_suite;
  switch (one_suite.take(folder)) {
    case FolderLock::Taken::yes:
      break;
    case FolderLock::Taken::by_another_run:
      throw PanelError(folder, "another panel test is writing into this output folder");
    case FolderLock::Taken::cannot:
      throw PanelError(folder, "cannot lock the output folder for this suite");
  }
  if (plan.junit && suite.inspected.index && file_index(*plan.junit) == suite.inspected.index &&
      same_file(*plan.junit, suite.module)) {
    throw PanelError(*plan.junit, "is the module itself; the output would overwrite it");
  }
  std::vector<std::string> shown;
  for (const FoundScript& script : suite.scripts) {
    shown.push_back(script.path);
  }
  for (const std::string& name : output_names(shown)) {
    suite.folders.push_back(plan.outputs + name);
  }
  // Two scripts whose folder names alike: which folder is whose.
  for (const OutputClash& clash : output_clashes(shown)) {
    print_line("note: " + quoted_text(shown[clash.script], 400) + "'s outputs go to " +
               quoted_text(suite.folders[clash.script], 400) + ", " +
               quoted_text(shown[clash.first], 400) + "'s to " +
               quoted_text(suite.folders[clash.first], 400));
  }
  if (plan.report) {
    if (!make_directory(*plan.report)) {
      throw PanelError(*plan.report,
                       "cannot make the report's folder: " + windows_error_text(GetLastError()));
    }
    suite.copies.emplace(*plan.report, arguments.has("--update-references")
                                           ? ReportCopies::References::updated
                                           : ReportCopies::References::unchanged);
  }
  suite.runs.resize(suite.scripts.size());
  suite.references.resize(suite.scripts.size());
  for (std::size_t i = 0; i < suite.scripts.size(); ++i) {
    suite.runs[i].result.path = suite.scripts[i].path;
    suite.runs[i].result.result = SuiteCase::Result::skipped;
    suite.runs[i].result.message = "not run: interrupted";
  }
  const std::string started_at = now_in_utc();
  const double started = now_seconds();
  suite.threads = static_cast<unsigned>(std::min<std::size_t>(plan.workers, suite.scripts.size()));
  std::vector<HANDLE> threads;
  for (unsigned i = 0; i < suite.threads; ++i) {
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
  std::vector<SuiteCase> cases;
  for (const ScriptRun& run : suite.runs) {
    cases.push_back(run.result);
  }
  SuiteTally tally;
  for (const SuiteCase& c : cases) {
    tally.count(c.result);
  }
  // References in the suite's folders that no script names, once every
  // script has been read.
  if (tally.skipped == 0) {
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
      print_line(std::to_string(unused.size()) + " reference picture" +
                 (unused.size() == 1 ? "" : "s") + " no script uses: " + quoted_list(unused));
    }
  }
  std::optional<std::string> unwritten;
  if (plan.junit) {
    const std::string xml = junit_xml(cases, seconds);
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
    run.scripts = std::move(suite.runs);
    try {
      report = write_report(*plan.report, run, report, &*suite.copies);
    } catch (const PanelError& error) {
      unwritten = panel_line(error);
    }
  }
  std::printf("%d passed, %d failed%s\n", tally.passed, tally.failed,
              tally.skipped > 0 ? (", " + std::to_string(tally.skipped) + " skipped").c_str() : "");
  std::fflush(stdout);
  if (WaitForSingleObject(interrupt_signal(), 0) == WAIT_OBJECT_0) {
    std::fprintf(stderr, "%s\n", panel_line("interrupted").c_str());
    return 2;
  }
  if (unwritten) {
    std::fprintf(stderr, "%s\n", unwritten->c_str());
    return 2;
  }
  return suite.unreadable > 0 ? 2 : tally.failed > 0 ? 1 : 0;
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
        for (const FoundScript& found : scripts_of({path})) {
          files.push_back(found.opened);
        }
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
        print_line("changed: " + quoted_list(changed));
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
