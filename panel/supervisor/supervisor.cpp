#include "panel/supervisor/supervisor.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <memory>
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
  StagedOutputs* outputs = nullptr;
  volatile LONG finished = 0;
  bool stays = false;  // the worker takes another script after this one
  int status = 2;
  std::string last_line;
  std::string output_problem;
  volatile LONG activity = 0;
  bool capture = false;  // the report and notes kept in `captured`, not printed
  std::string captured;
  // The files the worker asked to write. A report line naming
  // one is printed only once the run's end shows its outputs kept: the
  // report from that line on is held until then.
  std::vector<std::string> asked;
  std::string held;
  bool holding = false;
};

// Whether the line names one of the files, as a word of its own.
bool names_an_output(std::string_view line, const std::vector<std::string>& asked) {
  return std::any_of(asked.begin(), asked.end(), [line](const std::string& path) {
    for (std::size_t at = path.empty() ? std::string_view::npos : line.find(path);
         at != std::string_view::npos; at = line.find(path, at + 1)) {
      const std::size_t after = at + path.size();
      if ((at == 0 || line[at - 1] == ' ') &&
          (after == line.size() ||
           std::string_view(" ,\r\n").find(line[after]) != std::string_view::npos)) {
        return true;
      }
    }
    return false;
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

// The run the worker's channel speaks of now: one, or a suite's scripts in
// turn. The reader takes it afresh for each message; each is kept until the
// reader has ended.
struct Channel {
  HANDLE pipe = nullptr;
  ChannelState* volatile current = nullptr;
  HANDLE answered = CreateEventW(nullptr, FALSE, FALSE, nullptr);  // set at each `finished`
  Channel() = default;
  ~Channel() { CloseHandle(answered); }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
};

DWORD WINAPI read_channel(void* context) {
  auto& channel = *static_cast<Channel*>(context);
  protocol::Receiver receiver(channel.pipe);
  protocol::Packet packet;
  while (receiver.receive(packet)) {
    ChannelState& state = *channel.current;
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
      case protocol::Message::next:
        state.stays = true;
        break;
      case protocol::Message::finished:
        state.status = id <= 2 ? static_cast<int>(id) : 2;
        state.last_line = payload_text(packet, 4);
        InterlockedExchange(&state.finished, 1);
        SetEvent(channel.answered);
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

// One run of a worker's: its outputs and what its channel brought.
struct RunOnChannel {
  StagedOutputs outputs;
  ChannelState channel;
};

// A worker and what its channel's reader thread uses, freed only once the
// reader has ended.
struct WorkerState {
  explicit WorkerState(const std::vector<std::string>& arguments) : worker(arguments) {
    channel.pipe = worker.channel();
  }
  WorkerProcess worker;
  Channel channel;
  std::vector<std::unique_ptr<RunOnChannel>> runs;
  HANDLE reader = nullptr;
};

WorkerState* start_worker(const std::vector<std::string>& arguments) {
  catch_interrupts();
  return new WorkerState(arguments);
}

// A new run on the worker: the reader's messages are its from now on. The
// reader may still be finishing the last run's answer, but none before it.
RunOnChannel& begin_run(WorkerState& state, const WorkerRun& run, bool capture) {
  if (state.runs.size() > 1) {
    state.runs.erase(state.runs.begin(), state.runs.end() - 1);
  }
  auto& next = *state.runs.emplace_back(std::make_unique<RunOnChannel>());
  next.channel.run = &run;
  next.channel.process = state.worker.process();
  next.channel.outputs = &next.outputs;
  next.channel.capture = capture;
  InterlockedExchangePointer(reinterpret_cast<void* volatile*>(&state.channel.current),
                             &next.channel);
  if (state.reader == nullptr) {
    state.reader = CreateThread(nullptr, 0, read_channel, &state.channel, 0, nullptr);
  }
  return next;
}

// Ends the worker; true once the reader has taken (and staged) all that was
// sent, when its results may be read.
bool end_worker(WorkerState* state) {
  // What the worker started may still hold the channel open.
  state->worker.end();
  return state->reader == nullptr || WaitForSingleObject(state->reader, 60000) == WAIT_OBJECT_0;
}

// Frees the state once the reader has ended; else leaves it to the reader,
// which may still touch it.
void free_worker(WorkerState* state, bool reader_ended) {
  if (state->reader != nullptr) {
    CloseHandle(state->reader);
  }
  if (reader_ended) {
    delete state;
  }
}

// A run on a started worker to its answer. `marker` is empty for a worker
// of one run, which is ended here; for a worker of a suite's scripts it ends
// the module's text of this script, and the worker is kept (`state` left
// set) only if it answered and stays. Prints the report and its lines
// unless the run captures them as the outcome's log (the report's text, the
// notes, the module's lines).
WorkerOutcome await_run(WorkerState*& state, RunOnChannel& current, const std::string& marker) {
  WorkerProcess& worker = state->worker;
  StagedOutputs& outputs = current.outputs;
  ChannelState& channel = current.channel;
  const WorkerRun& run = *channel.run;
  const bool capture = channel.capture;
  std::string hang;
  bool interrupted = false;
  const double idle = run.call_limit > 60 ? run.call_limit : 60;
  for (;;) {
    // A worker that stays ends no wait: its answer does.
    const HANDLE waits[] = {worker.process(), interrupt_event, state->channel.answered};
    const DWORD woke = WaitForMultipleObjects(waits[2] != nullptr ? 3 : 2, waits, FALSE, 20);
    if (woke == WAIT_OBJECT_0) {
      break;
    }
    if (woke == WAIT_OBJECT_0 + 1) {
      interrupted = true;
      break;
    }
    if (channel.finished != 0) {
      if (channel.stays) {
        break;  // the worker waits for the next script
      }
      continue;  // answered: only its end is awaited
    }
    if (const auto problem = worker.overdue(run.call_limit, idle, channel.activity)) {
      hang = *problem;
      break;
    }
  }
  // A worker kept for the next script: all of this one's module text came
  // before its marker, and nothing it started runs on.
  std::optional<std::string> module_text;
  const bool answered_to_stay =
      !interrupted && hang.empty() && channel.finished != 0 && channel.stays;
  const bool stays = answered_to_stay && !marker.empty() &&
                     (module_text = worker.take_module_text(marker, 5)) && worker.alone();
  const unsigned long exit_code = answered_to_stay ? 0 : worker.ended() ? worker.exit_code() : 2;
  bool reader_ended = true;
  if (!stays) {
    reader_ended = end_worker(state);
  }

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
  if (!module_text) {
    module_text = worker.module_text();
    if (const std::size_t at = marker.empty() ? std::string::npos : module_text->find(marker);
        at != std::string::npos) {
      module_text->erase(at);
    }
  }
  if (capture) {
    outcome.log = report + module_lines(*module_text);
  } else {
    std::fwrite(report.data(), 1, report.size(), stdout);
    std::fflush(stdout);
    show_module_lines(*module_text);
    if (!outcome.last_line.empty()) {
      std::fprintf(stderr, "%s\n", outcome.last_line.c_str());
    }
    std::fflush(stderr);
    interrupt_handled();
  }
  if (!stays) {
    free_worker(state, reader_ended);
    state = nullptr;
  }
  return outcome;
}

WorkerOutcome run_worker(const WorkerRun& run, bool capture) {
  WorkerState* state = start_worker(run.arguments);
  RunOnChannel& current = begin_run(*state, run, capture);
  return await_run(state, current, "");
}

}  // namespace

int supervise(const WorkerRun& run) { return run_worker(run, false).status; }

WorkerOutcome run_captured(const WorkerRun& run) { return run_worker(run, true); }

SuiteWorker::~SuiteWorker() {
  if (state_ != nullptr) {
    auto* state = static_cast<WorkerState*>(state_);
    free_worker(state, end_worker(state));
  }
}

WorkerOutcome SuiteWorker::run(const WorkerRun& run) {
  if (!reuse_) {
    return run_captured(run);
  }
  auto* state = static_cast<WorkerState*>(state_);
  if (state == nullptr) {
    state = start_worker({"plays"});
  }
  // The marker that ends this script's module text: no module of a script
  // before could have written it.
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  const std::string marker = "\n[panel: the end of script " + std::to_string(++scripts_) + " " +
                             std::to_string(now.QuadPart) + "]\n";
  std::vector<unsigned char> request;
  std::string fields = marker;
  for (const std::string& argument : run.arguments) {
    fields += std::string(1, '\0') + argument;
  }
  protocol::frame(request, protocol::Message::request, fields.data(), fields.size());
  // The reader's messages are this script's before the worker has it.
  RunOnChannel* current = &begin_run(*state, run, true);
  if (!state->worker.request(request.data(), request.size())) {
    // The kept worker has gone since its last script: a fresh one, so that
    // this script does not read as ending it.
    free_worker(state, end_worker(state));
    state = start_worker({"plays"});
    current = &begin_run(*state, run, true);
    state->worker.request(request.data(), request.size());
  }
  const WorkerOutcome outcome = await_run(state, *current, marker);
  state_ = state;
  return outcome;
}
