#include "panel/supervisor/supervisor.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "panel/files/report.h"
#include "panel/files/text.h"
#include "panel/protocol/messages.h"
#include "panel/supervisor/staged_outputs.h"
#include "panel/supervisor/worker_process.h"

namespace {

HANDLE interrupt_event = nullptr;
HANDLE run_done_event = nullptr;

BOOL WINAPI on_console_event(DWORD event) {
  SetEvent(interrupt_event);
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    return TRUE;
  }
  // A closed console ends the process when this returns: let the run end
  // its worker and discard its outputs first.
  WaitForSingleObject(run_done_event, 5000);
  return TRUE;
}

// What the worker's channel brought, kept by its reader thread.
struct ChannelState {
  const WorkerRun* run = nullptr;
  HANDLE process = nullptr;
  // A request no command of the panel's makes: someone else wrote it, so
  // the worker is ended at once and the run fails with this.
  std::string forged;
  HANDLE pipe = nullptr;
  StagedOutputs* outputs = nullptr;
  volatile LONG finished = 0;
  int status = 2;
  std::string last_line;
  std::string output_problem;
  volatile LONG activity = 0;
  bool capture = false;  // the report and notes kept in `captured`, not printed
  std::string captured;
  // The files and folders the worker asked to write. A report line naming
  // one is printed only once the run's end shows its outputs kept: the
  // report from that line on is held until then.
  std::vector<std::string> asked;
  std::string held;
  bool holding = false;
};

bool names_an_output(std::string_view line, const std::vector<std::string>& asked) {
  return std::any_of(asked.begin(), asked.end(), [line](const std::string& path) {
    return !path.empty() && line.find(path) != std::string_view::npos;
  });
}

// The text without its lines that name an output, for a run whose outputs
// were not kept: no line names a file that is not there.
std::string without_output_lines(const std::string& text, const std::vector<std::string>& asked) {
  std::string kept;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string_view line(text.data() + start, end - start);
    if (!names_an_output(line, asked)) {
      kept.append(line);
    }
    start = end;
  }
  return kept;
}

// Prints the report's complete lines as they come, up to the first that
// names an output; from there on it waits for the run's end.
void pass_report(ChannelState& state, const protocol::Packet& packet) {
  if (state.capture) {
    state.captured.append(packet.bytes.begin(), packet.bytes.end());
    return;
  }
  state.held.append(packet.bytes.begin(), packet.bytes.end());
  std::size_t printed = 0;
  for (std::size_t end;
       !state.holding && (end = state.held.find('\n', printed)) != std::string::npos;) {
    if (names_an_output(std::string_view(state.held).substr(printed, end - printed), state.asked)) {
      state.holding = true;
    } else {
      printed = end + 1;
    }
  }
  std::fwrite(state.held.data(), 1, printed, stdout);
  state.held.erase(0, printed);
}

std::string payload_text(const protocol::Packet& packet, std::size_t from) {
  return from >= packet.bytes.size()
             ? std::string()
             : std::string(packet.bytes.begin() + static_cast<std::ptrdiff_t>(from),
                           packet.bytes.end());
}

bool allowed_file(const WorkerRun& run, const std::string& path) {
  if (std::find(run.outputs.begin(), run.outputs.end(), path) != run.outputs.end()) {
    return true;
  }
  const std::string prefix = run.frames + "/frame-";
  return !run.frames.empty() && path.size() > prefix.size() + 4 &&
         path.compare(0, prefix.size(), prefix) == 0 &&
         path.compare(path.size() - 4, 4, ".png") == 0 &&
         path.find_first_of("/\\", prefix.size()) == std::string::npos;
}

std::string not_an_output(const std::string& path) {
  return "its worker asked to write " + path +
         ", which is not an output of this command (nothing was written)";
}

std::optional<std::string> refuse(ChannelState& state, const std::string& problem) {
  if (state.forged.empty()) {
    state.forged = problem;
    TerminateProcess(state.process, 2);
  }
  return std::nullopt;
}

DWORD WINAPI read_channel(void* context) {
  auto& state = *static_cast<ChannelState*>(context);
  protocol::Packet packet;
  while (protocol::receive(state.pipe, packet)) {
    InterlockedIncrement(&state.activity);
    if (state.finished != 0 || !state.forged.empty()) {
      continue;  // nothing counts after the worker's answer, or a forgery
    }
    const auto id = packet.bytes.size() >= 4 ? protocol::get_u32(packet.bytes.data()) : 0u;
    std::optional<std::string> problem;
    switch (packet.type) {
      case protocol::Message::report:
        pass_report(state, packet);
        break;
      case protocol::Message::note:
        if (state.capture) {
          state.captured += payload_text(packet, 0) + "\n";
        } else {
          std::fflush(stdout);
          std::fprintf(stderr, "%s\n", payload_text(packet, 0).c_str());
        }
        break;
      case protocol::Message::output_open: {
        const std::string path = payload_text(packet, 4);
        state.asked.push_back(path);
        problem = allowed_file(*state.run, path) ? state.outputs->open(id, path)
                                                 : refuse(state, not_an_output(path));
        break;
      }
      case protocol::Message::output_data:
        if (packet.bytes.size() >= 4) {
          problem = state.outputs->write(id, packet.bytes.data() + 4, packet.bytes.size() - 4);
        }
        break;
      case protocol::Message::output_close:
        problem = state.outputs->close(id);
        break;
      case protocol::Message::output_folder: {
        const std::string path = payload_text(packet, 0);
        state.asked.push_back(path);
        const auto& folders = state.run->folders;
        problem = std::find(folders.begin(), folders.end(), path) != folders.end()
                      ? state.outputs->folder(path)
                      : refuse(state, not_an_output(path));
        break;
      }
      case protocol::Message::output_clear:
        if (packet.bytes.size() >= 4 && id <= packet.bytes.size() - 4) {
          const std::string folder(packet.bytes.begin() + 4, packet.bytes.begin() + 4 + id);
          const std::string pattern = payload_text(packet, 4 + id);
          if (folder == state.run->frames && pattern == "frame-*.png") {
            state.outputs->clear_on_keep(folder, pattern);
          } else {
            refuse(state, not_an_output(folder + "/" + pattern));
          }
        }
        break;
      case protocol::Message::finished:
        state.status = id <= 2 ? static_cast<int>(id) : 2;
        state.last_line = payload_text(packet, 4);
        InterlockedExchange(&state.finished, 1);
        break;
      default:
        break;
    }
    if (problem && state.output_problem.empty()) {
      state.output_problem = *problem;
    }
  }
  return 0;
}

}  // namespace

void catch_interrupts() {
  if (interrupt_event == nullptr) {
    interrupt_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    run_done_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(on_console_event, TRUE);
  }
}

void* interrupt_signal() {
  catch_interrupts();
  return interrupt_event;
}

void interrupt_handled() { SetEvent(run_done_event); }

namespace {

// What the channel's reader thread uses, freed only once it has ended.
struct RunState {
  explicit RunState(const std::vector<std::string>& arguments) : worker(arguments) {}
  WorkerProcess worker;
  StagedOutputs outputs;
  ChannelState channel;
};

// A run to its end; prints the report and its lines unless `capture` keeps
// them as the outcome's log (the report's text, the notes, the module's lines).
WorkerOutcome run_worker(const WorkerRun& run, bool capture) {
  catch_interrupts();
  auto* state = new RunState(run.arguments);
  WorkerProcess& worker = state->worker;
  StagedOutputs& outputs = state->outputs;
  ChannelState& channel = state->channel;
  channel.run = &run;
  channel.process = worker.process();
  channel.pipe = worker.channel();
  channel.outputs = &outputs;
  channel.capture = capture;
  const HANDLE reader = CreateThread(nullptr, 0, read_channel, &channel, 0, nullptr);

  std::string hang;
  bool interrupted = false;
  const double idle = run.call_limit > 60 ? run.call_limit : 60;
  for (;;) {
    const HANDLE waits[] = {worker.process(), interrupt_event};
    const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, 20);
    if (woke == WAIT_OBJECT_0) {
      break;
    }
    if (woke == WAIT_OBJECT_0 + 1) {
      interrupted = true;
      break;
    }
    if (channel.finished != 0) {
      continue;  // answered: only its end is awaited
    }
    if (const auto problem = worker.overdue(run.call_limit, idle, channel.activity)) {
      hang = *problem;
      break;
    }
  }
  const unsigned long exit_code = worker.ended() ? worker.exit_code() : 2;
  // What the worker started may still hold the channel open.
  worker.end();
  // The job is ended, so the pipe's far end is closed once the reader has
  // taken (and staged) what was sent; only then are its results read.
  const bool reader_ended = WaitForSingleObject(reader, 60000) == WAIT_OBJECT_0;
  CloseHandle(reader);

  std::string report_end;
  WorkerOutcome outcome;
  outcome.interrupted = interrupted;
  const bool clean = !interrupted && hang.empty() && channel.forged.empty() &&
                     channel.finished != 0 && exit_code == 0;
  if (clean) {
    outcome.status = channel.status;
    outcome.last_line = channel.last_line;
    if (!channel.output_problem.empty()) {
      outcome.status = 2;
      outcome.last_line = "panel: " + channel.output_problem;
    }
  } else if (interrupted) {
    outcome.last_line = "panel: interrupted";
  } else {
    // What the report had come to when the worker ended.
    report_end = worker.unsent_report();
    const std::string problem = !channel.forged.empty() ? channel.forged
                                : hang.empty()          ? worker.end_text()
                                                        : hang;
    outcome.last_line = "panel: " + run.module + ": " + problem;
    if (run.report == WorkerRun::Report::text) {
      report_end += "result: 1 problem(s):\n  " + quoted_text(problem, 400) + "\n";
    } else if (run.report == WorkerRun::Report::json) {
      // The report's own form, with the one problem there is.
      Json problems = Json::array();
      problems.push(problem);
      Json result = Json::object();
      result.set("problems", std::move(problems));
      result.set("sound", false);
      report_end += result.dump() + "\n";
    }
  }
  bool kept = false;
  if (outcome.status == 2) {
    outputs.discard();
  } else if (const auto failed = outputs.keep()) {
    outcome.status = 2;
    outcome.last_line = "panel: " + *failed + ": cannot write the file";
  } else {
    kept = true;
  }
  // The reader has ended, or its state is left alone.
  std::string report = reader_ended ? (capture ? channel.captured : channel.held) : std::string();
  report += report_end;
  if (!kept && reader_ended) {
    report = without_output_lines(report, channel.asked);
  }
  if (capture) {
    outcome.log = report + module_lines(worker.module_text());
  } else {
    std::fwrite(report.data(), 1, report.size(), stdout);
    std::fflush(stdout);
    show_module_lines(worker.module_text());
    if (!outcome.last_line.empty()) {
      std::fprintf(stderr, "%s\n", outcome.last_line.c_str());
    }
    std::fflush(stderr);
    interrupt_handled();
  }
  if (reader_ended) {
    delete state;  // else left to the reader, which may still touch it
  }
  return outcome;
}

}  // namespace

int supervise(const WorkerRun& run) { return run_worker(run, false).status; }

WorkerOutcome run_captured(const WorkerRun& run) { return run_worker(run, true); }
