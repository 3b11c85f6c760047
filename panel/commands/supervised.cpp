// check, render and play as the user's process runs them: the input read
// and judged without loading the module, the outputs checked against the
// inputs, then the module's part handed to a worker under the supervisor.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>

#include "panel/commands/commands.h"
#include "panel/commands/suite_files.h"
#include "panel/files/panel_error.h"
#include "panel/files/paths.h"
#include "panel/files/pe_file.h"
#include "panel/files/text.h"
#include "panel/files/whole_file.h"
#include "panel/language/command_line.h"
#include "panel/language/options.h"
#include "panel/language/script.h"
#include "panel/simulator/limits.h"
#include "panel/supervisor/check_report.h"
#include "panel/supervisor/file_identity.h"
#include "panel/supervisor/supervisor.h"

namespace {

// A Windows module's first two bytes.
bool starts_as_module(const std::string& path) {
  const HANDLE file = CreateFileW(wide_path(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  char start[2] = {};
  DWORD read = 0;
  const bool module =
      ReadFile(file, start, 2, &read, nullptr) && read == 2 && start[0] == 'M' && start[1] == 'Z';
  CloseHandle(file);
  return module;
}

// What stat gives of a file without opening it (under Wine it asks the
// server nothing); none when nothing stands at the path.
std::optional<WIN32_FILE_ATTRIBUTE_DATA> attributes_of(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (GetFileAttributesExW(wide_path(path).c_str(), GetFileExInfoStandard, &data) == 0) {
    return std::nullopt;
  }
  return data;
}

// One file under two names has one size and one set of times.
bool may_be_one_file(const WIN32_FILE_ATTRIBUTE_DATA& a, const WIN32_FILE_ATTRIBUTE_DATA& b) {
  return a.nFileSizeHigh == b.nFileSizeHigh && a.nFileSizeLow == b.nFileSizeLow &&
         CompareFileTime(&a.ftLastWriteTime, &b.ftLastWriteTime) == 0 &&
         CompareFileTime(&a.ftCreationTime, &b.ftCreationTime) == 0;
}

// Refuses an output that is one of the command's inputs, whatever the
// spelling: writing it would destroy what the run reads. Sizes and times
// are compared first, then indexes (each learnt by opening the file) where
// those agree, and the volumes, dearer still, only where two indexes agree.
class Inputs {
 public:
  void add(const std::string& path, const std::string& what) {
    inputs_.push_back({std::nullopt, attributes_of(path), what, path});
  }
  void add_known(const std::optional<std::uint64_t>& index, const std::string& path,
                 const std::string& what) {
    if (index) {
      inputs_.push_back({index, attributes_of(path), what, path});
    }
  }
  void refuse_output(const std::string& output) const {
    const auto attributes = attributes_of(output);
    std::optional<std::uint64_t> index;
    bool indexed = false;
    for (const Input& input : inputs_) {
      if (attributes && input.attributes && !may_be_one_file(*attributes, *input.attributes)) {
        continue;
      }
      if (!indexed) {
        index = file_index(output);
        indexed = true;
      }
      if (!index) {
        return;
      }
      const auto input_index = input.index ? input.index : file_index(input.path);
      if (input_index == index && same_file(output, input.path)) {
        throw PanelError(output, "is " + input.what + " " + input.path +
                                     " itself; the output would overwrite it");
      }
    }
  }

 private:
  struct Input {
    std::optional<std::uint64_t> index;
    std::optional<WIN32_FILE_ATTRIBUTE_DATA> attributes;
    std::string what;
    std::string path;
  };
  std::vector<Input> inputs_;
};

// The run as the worker is handed it; `limited` gives the run a limit of
// its own by default, its call limit some times over.
WorkerRun worker_run(const Arguments& arguments, bool limited) {
  WorkerRun run;
  run.module = arguments.positional[0];
  run.arguments = arguments;
  run.call_limit = call_limit_argument(arguments);
  run.run_limit = run_limit_argument(arguments);
  if (!run.run_limit && limited) {
    run.run_limit = run.call_limit * limits::RUN_LIMIT_CALLS;
  }
  return run;
}

// What -o is, as the command's help names it: "OUT.png".
std::string output_placeholder(const Command& command) {
  for (const CommandOption& option : command.options) {
    if (option.name == "-o") {
      return std::string(option.value);
    }
  }
  return "FILE";
}

bool ends_with_folded(const std::string& path, std::string_view ending) {
  if (path.size() < ending.size()) {
    return false;
  }
  for (std::size_t i = 0; i < ending.size(); ++i) {
    const auto folded = [](char c) {
      return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    };
    if (folded(path[path.size() - ending.size() + i]) != folded(ending[i])) {
      return false;
    }
  }
  return true;
}

// ".png" as a format's name: "PNG".
std::string format_of(std::string_view extension) {
  std::string name(extension.substr(extension.find('.') + 1));
  for (char& c : name) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return name;
}

// The folder -o names, or the file it names, must stand in a folder that
// is there: a file is written into it, a folder made inside it.
void refuse_missing_output_folder(const Command& command, const Arguments& arguments) {
  if (command.output == OutputKind::none || !arguments.has("-o")) {
    return;
  }
  const std::string& output = arguments.option("-o");
  const std::string folder = play_paths::containing_folder(output);
  if (command.output == OutputKind::folder && file_exists(output) && !is_folder(output)) {
    throw PanelError(output, "is a file, not an output folder");
  }
  if (command.output == OutputKind::file && is_folder(output)) {
    throw PanelError(output, "is a folder; " + std::string(command.name) +
                                 " writes the file -o names (" + output_placeholder(command) + ")");
  }
  if (const std::string_view extension = command.output_extension;
      command.output == OutputKind::file && !extension.empty() &&
      !ends_with_folded(output, extension)) {
    throw PanelError(output, std::string(command.name) + " writes a " + format_of(extension) +
                                 " file, and its name must end in " + std::string(extension) +
                                 " (-o " + output_placeholder(command) + ")");
  }
  if (!is_folder(folder)) {
    throw PanelError(output, "the folder " + folder + " does not exist");
  }
}

}  // namespace

void refuse_misplaced_inputs(const Command& command, const Arguments& arguments) {
  std::string takes = "; " + arguments.command + " takes";
  for (const std::string& name : placeholders(command)) {
    takes += " " + name;
  }
  for (std::size_t i = 0; i < arguments.positional.size() && !command.operands.empty(); ++i) {
    const Operand operand = command.operands[std::min(i, command.operands.size() - 1)];
    const std::string& path = arguments.positional[i];
    // Before any byte is read: a FIFO would wait for its writer.
    if (const auto problem = not_a_regular_file(path)) {
      throw PanelError(path, *problem);
    }
    if (operand == Operand::module) {
      if (is_folder(path)) {
        throw PanelError(path, "is a folder, not a gauge module" + takes);
      }
      if (path.ends_with(".panel") && !starts_as_module(path)) {
        throw PanelError(path, "is a play script, not a gauge module" + takes);
      }
    } else if (operand == Operand::script && is_folder(path)) {
      throw PanelError(path, "is a folder, not a script" + takes);
    } else if (starts_as_module(path)) {
      throw PanelError(path, "is a gauge module, not a script" + takes);
    }
  }
  refuse_missing_output_folder(command, arguments);
}

int run_check(const Arguments& arguments) {
  const pe::File file = pe::inspect_module_file(arguments.positional[0]);
  CheckReport report(arguments.positional[0], file);
  WorkerRun run = worker_run(arguments, true);
  run.report = arguments.has("--json") ? WorkerRun::Report::json : WorkerRun::Report::text;
  run.check = &report;
  if (run.report == WorkerRun::Report::text) {
    // What the file shows is shown at once, before the module is loaded.
    const std::string head = report.head_text();
    std::fwrite(head.data(), 1, head.size(), stdout);
  }
  return supervise(run);
}

int run_to_file(const Arguments& arguments) {
  const std::string& module = arguments.positional[0];
  pe::inspect_module_file(module);
  Inputs inputs;
  inputs.add(module, "the module");
  inputs.refuse_output(arguments.option("-o"));
  WorkerRun run = worker_run(arguments, true);
  run.made = WorkerRun::Made::picture;
  run.asked_size = size_argument(arguments);
  run.outputs = {arguments.option("-o")};
  return supervise(run);
}

InspectedModule inspect_module(const std::string& path) {
  pe::inspect_module_file(path);
  return {file_index(path)};
}

WorkerRun play_run(const Arguments& arguments) {
  return play_run(arguments, inspect_module(arguments.positional[0]));
}

WorkerRun play_run(const Arguments& arguments, const InspectedModule& inspected) {
  const std::vector<unsigned char> text =
      read_input_file(arguments.positional[1], "script", limits::SCRIPT_SIZE_MAX);
  return play_run(arguments, inspected, std::string(text.begin(), text.end()));
}

WorkerRun play_run(const Arguments& arguments, const InspectedModule& inspected, std::string text) {
  const std::string& module = arguments.positional[0];
  const std::string& script = arguments.positional[1];
  const std::string& folder = arguments.option("-o");
  Inputs inputs;
  inputs.add_known(inspected.index, module, "the module");
  inputs.add(script, "the script");
  const std::vector<ScriptStep> steps = parse_script(script, text);
  std::vector<std::string> outputs{play_paths::animation(folder)};
  // The references the run may write, and the folders they may need.
  const ReferenceUpdates updates = update_references_argument(arguments);
  std::vector<std::string> references;
  std::vector<std::string> reference_folders;
  for (const ScriptStep& step : steps) {
    if (step.verb->run == &ScriptActions::snap) {
      outputs.push_back(play_paths::snap(folder, step.text_of(0)));
    } else if (step.verb->run == &ScriptActions::expect_image) {
      outputs.push_back(play_paths::snap(folder, step.text_of(0)));
      outputs.push_back(play_paths::difference(folder, step.text_of(0)));
      const std::string reference = play_paths::reference(script, step.text_of(1));
      if (const auto problem = not_a_regular_file(reference)) {
        throw PanelError(reference, *problem);
      }
      inputs.add(reference, "the reference picture");
      if (updates == ReferenceUpdates::missing_and_differing ||
          (updates == ReferenceUpdates::missing && !file_exists(reference))) {
        references.push_back(reference);
        for (const std::string& made : play_paths::reference_folders(script, step.text_of(1))) {
          reference_folders.push_back(made);
        }
      }
    }
  }
  for (const std::string& output : outputs) {
    inputs.refuse_output(output);
  }
  WorkerRun run = worker_run(arguments, false);
  run.made = WorkerRun::Made::play;
  run.script = script;
  run.script_text = std::move(text);
  run.steps = steps;
  run.outputs = outputs;
  // Written in place only when asked for, and they are the point then.
  run.outputs.insert(run.outputs.end(), references.begin(), references.end());
  run.folders = {folder};
  run.folders.insert(run.folders.end(), reference_folders.begin(), reference_folders.end());
  if (arguments.has("--frames")) {
    run.frames = play_paths::frames(folder);
    run.folders.push_back(run.frames);
  }
  return run;
}

int run_play(const Arguments& arguments) {
  if (!arguments.has("--report")) {
    return supervise(play_run(arguments));
  }
  // The page of one script: its folder refused before the play when it
  // cannot be written, the page written once the play has ended.
  const std::string& report = arguments.option("--report");
  refuse_unwritable_folder("--report", report);
  const WorkerRun run = play_run(arguments);
  const std::string started = now_in_utc();
  const ULONGLONG began = GetTickCount64();
  const WorkerOutcome outcome = supervise_shown(run);
  ScriptRun script;
  script.result.path = run.script;
  script.result.result = case_result(outcome);
  script.result.message = without_panel_prefix(outcome.last_line);
  script.result.log = outcome.log;
  script.result.seconds = static_cast<double>(GetTickCount64() - began) / 1000.0;
  script.results = outcome.results;
  script.outputs_kept = outcome.outputs_kept;
  script.output_folder = arguments.option("-o");
  script.text = run.script_text;  // as it was played
  script.failing_line = first_unmet_line(outcome.results).value_or(0);
  if (outcome.interrupted) {
    return outcome.status;  // nothing ran to its end to report
  }
  SuiteRun suite{run.module, started, script.result.seconds, kept_command_line(), {script}};
  write_report(report, suite, {});
  return outcome.status;
}
