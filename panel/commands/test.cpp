// `panel test FILE.gau PATH... -o DIR`: each script a play of its own with
// the module loaded afresh, in a fresh worker (with --reuse-workers, in one
// that starts from the state a fresh one has), so no result depends on the
// order or on -j; several at once, a line per script as it ends, a closing
// tally, and JUnit XML.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "panel/commands/commands.h"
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
  volatile LONG next = -1;
  SRWLOCK printing = SRWLOCK_INIT;
};

void run_one(Suite& suite, SuiteWorker& worker, std::size_t index) {
  SuiteCase& result = suite.cases[index];
  const std::string& script = suite.scripts[index];
  const double started = now_seconds();
  WorkerOutcome outcome;
  try {
    // A malformed script is its own failure, found (by play_run, which reads
    // and parses it) before any worker starts.
    Arguments play = suite.shared;
    play.command = "play";
    play.positional = {suite.module, script};
    play.options["-o"] = suite.folders[index];
    outcome = worker.run(play_run(play, suite.inspected));
  } catch (const PanelError& error) {
    outcome.status = 2;
    outcome.last_line = panel_line(error);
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
  if (result.result == SuiteCase::Result::skipped) {
    return;
  }
  char time[32];
  std::snprintf(time, sizeof time, " (%.2f s)", result.seconds);
  std::string line = (result.result == SuiteCase::Result::passed ? "ok   " : "FAIL ") +
                     quoted_text(script, 400) + time + "\n";
  if (!result.message.empty() && result.result != SuiteCase::Result::passed) {
    line += "     " + quoted_text(result.message, 1000) + "\n";
  }
  // The references --update-references wrote, new or changed.
  for (const protocol::ImageCompared& image : outcome.results.images) {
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

int run_test(const Arguments& arguments) {
  Suite suite;
  suite.module = arguments.positional[0];
  suite.reuse_workers = arguments.has("--reuse-workers");
  suite.inspected = inspect_module(suite.module);
  const unsigned workers = jobs(arguments);
  // A malformed limit or option refused before any script runs.
  call_limit_argument(arguments);
  run_limit_argument(arguments);
  update_references_argument(arguments);
  suite.scripts = scripts_of({arguments.positional.begin() + 1, arguments.positional.end()});
  const std::string& folder = arguments.option("-o");
  if (!is_folder(folder) && !make_directory(folder)) {
    throw PanelError(folder, "cannot make the output folder (does its parent exist?)");
  }
  if (arguments.has("--junit") && suite.inspected.index &&
      file_index(arguments.option("--junit")) == suite.inspected.index &&
      same_file(arguments.option("--junit"), suite.module)) {
    throw PanelError(arguments.option("--junit"),
                     "is the module itself; the output would overwrite it");
  }
  const std::string outputs = folder.ends_with("/") ? folder : folder + "/";
  for (const std::string& name : output_names(suite.scripts)) {
    suite.folders.push_back(outputs + name);
  }
  for (const char* option : {"--gauge", "--backdrop", "--frames", "--call-limit", "--run-limit",
                             "--update-references", "--strict"}) {
    if (arguments.has(option)) {
      suite.shared.options[option] = arguments.option(option);
    }
  }
  suite.cases.resize(suite.scripts.size());
  for (std::size_t i = 0; i < suite.scripts.size(); ++i) {
    suite.cases[i].path = suite.scripts[i];
    suite.cases[i].result = SuiteCase::Result::skipped;
    suite.cases[i].message = "not run: interrupted";
  }
  catch_interrupts();
  const double started = now_seconds();
  std::vector<HANDLE> threads;
  for (unsigned i = 0; i < std::min<std::size_t>(workers, suite.scripts.size()); ++i) {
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
  if (arguments.has("--junit")) {
    const std::string xml = junit_xml(suite.cases, seconds);
    try {
      write_file_atomically(arguments.option("--junit"), {xml.begin(), xml.end()});
    } catch (const std::exception&) {
      throw PanelError(arguments.option("--junit"), "cannot write the JUnit file");
    }
  }
  std::printf("%d passed, %d failed%s\n", passed, failed,
              skipped > 0 ? (", " + std::to_string(skipped) + " skipped").c_str() : "");
  std::fflush(stdout);
  interrupt_handled();
  if (WaitForSingleObject(interrupt_signal(), 0) == WAIT_OBJECT_0) {
    std::fprintf(stderr, "%s\n", panel_line("interrupted").c_str());
    return 2;
  }
  return failed > 0 ? 1 : 0;
}
