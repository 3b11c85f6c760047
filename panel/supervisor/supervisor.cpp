#include "panel/supervisor/supervisor.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "panel/files/panel_error.h"
#include "panel/files/report.h"
#include "panel/files/text.h"
#include "panel/language/script.h"
#include "panel/protocol/message_sets.h"
#include "panel/protocol/pipe.h"
#include "panel/simulator/limits.h"
#include "panel/supervisor/check_report.h"
#include "panel/supervisor/evidence.h"
#include "panel/supervisor/run_log.h"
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

template <typename... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};
template <typename... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

// What the worker's channel brought for one run, kept by its reader thread.
struct ChannelState {
  explicit ChannelState(const WorkerRun& run_) : run(&run_), log(run_.frames) {}
  const WorkerRun* run;
  HANDLE process = nullptr;
  // What broke the channel: a message no command of the panel's makes, or
  // one the panel cannot read. The worker is ended at once and the run
  // fails with it.
  std::string broken;
  StagedOutputs outputs;
  volatile LONG finished = 0;
  protocol::Finished answer;
  std::string output_problem;
  volatile LONG activity = 0;
  bool capture = false;                // the log kept for the outcome, not printed
  ULONGLONG begun = GetTickCount64();  // when the run was handed to the worker
  std::uint64_t kept_bytes = 0;        // of the report, notes and results
  RunLog log;
  std::string shown;      // what of the log was printed as it came
  std::string animation;  // the play's animation, for its closing line
  protocol::PlayResults results;
  std::optional<protocol::CheckFindings> findings;
};

bool allowed_file(const WorkerRun& run, const std::string& path) {
  return std::find(run.outputs.begin(), run.outputs.end(), path) != run.outputs.end() ||
         play_paths::is_frame(run.frames, path);
}

std::string not_an_output(const std::string& path) {
  return "its worker asked to write " + path +
         ", which is not an output of this command (nothing was written)";
}

void break_channel(ChannelState& state, const std::string& problem) {
  if (state.broken.empty()) {
    state.broken = problem;
    TerminateProcess(state.process, 2);
  }
}

// Shows what of the log may be shown, unless the run keeps it.
void show_log(ChannelState& state) {
  if (!state.capture) {
    const std::string text = state.log.take_shown();
    std::fwrite(text.data(), 1, text.size(), stdout);
    state.shown += text;
  }
}

bool any_failed(const protocol::PlayResults& results) {
  return std::any_of(results.steps.begin(), results.steps.end(),
                     [](const protocol::StepResult& step) { return !step.met; });
}

// A line for standard error as the run goes, or for its log when the run
// keeps one.
void show_line(ChannelState& state, const std::string& line) {
  if (state.capture) {
    state.log.add_text(line + "\n");
  } else {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

// One message of the worker's, taken into the run's state.
void take(ChannelState& state, const protocol::FromWorker::Any& message) {
  std::optional<std::string> problem;
  std::visit(
      Overloaded{
          [&](const protocol::Report& report) { state.log.add_text(report.text); },
          [&](const protocol::Note& note) {
            // The worker sends none: a note is a module's, and says so.
            state.results.notes.push_back(note.line);
            show_line(state, "module: " + terminal_line(note.line));
          },
          [&](const protocol::Progress& progress) {
            // Shown as it comes; a suite's plays run at once, and say none.
            if (!state.capture) {
              std::fflush(stdout);
              std::fprintf(stderr, "progress: %llu of %llu refreshes\n",
                           static_cast<unsigned long long>(progress.done),
                           static_cast<unsigned long long>(progress.total));
            }
          },
          [&](const protocol::OutputOpen& open) {
            if (allowed_file(*state.run, open.path)) {
              problem = state.outputs.open(open.id, open.path);
            } else {
              break_channel(state, not_an_output(open.path));
            }
          },
          [&](const protocol::OutputData& data) {
            problem = state.outputs.write(data.id, data.bytes.data(), data.bytes.size());
          },
          [&](const protocol::OutputClose& close) { problem = state.outputs.close(close.id); },
          [&](const protocol::OutputFolder& folder) {
            const auto& folders = state.run->folders;
            if (std::find(folders.begin(), folders.end(), folder.path) != folders.end()) {
              problem = state.outputs.folder(folder.path);
            } else {
              break_channel(state, not_an_output(folder.path));
            }
          },
          [&](const protocol::OutputClear& clear) {
            if (clear.folder == state.run->frames &&
                clear.pattern == play_paths::frame_wildcard()) {
              state.outputs.clear_on_keep(clear.folder, clear.pattern);
            } else {
              break_channel(state, not_an_output(clear.folder + "/" + clear.pattern));
            }
          },
          [&](const protocol::Finished& finished) {
            state.answer = finished;
            InterlockedExchange(&state.finished, 1);
          },
          [&](const protocol::StepResult& step) { state.results.steps.push_back(step); },
          [&](const protocol::PictureWritten& picture) {
            if (picture.kind == protocol::PictureKind::animation) {
              state.animation = picture.path;
            }
            state.log.add(picture);
            state.results.pictures.push_back(picture);
          },
          [&](const protocol::ImageCompared& image) {
            state.log.add(image);
            state.results.images.push_back(image);
          },
          [&](const protocol::EventSent& event) {
            state.log.add(event);
            state.results.events.push_back(event);
          },
          [&](const protocol::Timeline& timeline) { state.results.timeline = timeline; },
          [&](const protocol::CheckFindings& findings) { state.findings = findings; },
          [&](const protocol::PlayTotals& totals) {
            state.log.add(totals, any_failed(state.results), state.animation);
            state.results.totals = totals;
          },
          [&](const auto&) {
            break_channel(state, "its worker sent a message that is not for this command");
          },
      },
      message);
  if (problem && state.output_problem.empty()) {
    state.output_problem = *problem;
  }
}

// A packet of the worker's, decoded and taken; one it cannot read breaks
// the channel.
void take_packet(ChannelState& state, const protocol::Packet& packet) {
  if (packet.type != protocol::Message::output_data) {
    state.kept_bytes += packet.bytes.size();
    if (state.kept_bytes > limits::RUN_TEXT_MAX) {
      break_channel(state, "its worker sent more than " +
                               std::to_string(limits::RUN_TEXT_MAX >> 20) +
                               " MiB of report, notes and results");
      return;
    }
  }
  auto decoded = protocol::FromWorker::decode(packet);
  if (const auto* problem = std::get_if<std::string>(&decoded)) {
    break_channel(state, "its worker sent " + *problem);
    return;
  }
  take(state, std::get<protocol::FromWorker::Any>(decoded));
  show_log(state);
}

// The run the worker's channel speaks of now: one, or a suite's scripts in
// turn. The reader takes it afresh for each message; each is kept until the
// reader has ended.
struct Channel {
  HANDLE pipe = nullptr;
  ChannelState* volatile current = nullptr;
  HANDLE answered = CreateEventW(nullptr, FALSE, FALSE, nullptr);  // set at each answer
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
    if (state.finished != 0 || !state.broken.empty()) {
      continue;  // nothing counts after the worker's answer, or a broken channel
    }
    take_packet(state, packet);
    if (state.finished != 0) {
      SetEvent(channel.answered);
    }
  }
  if (const std::uint32_t length = receiver.refused_length(); length > 0) {
    break_channel(*channel.current, "its worker sent a message of " + std::to_string(length) +
                                        " bytes, past the " +
                                        std::to_string(limits::CHANNEL_MESSAGE_MAX >> 20) +
                                        " MiB a message may have");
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

// A worker and what its channel's reader thread uses, freed only once the
// reader has ended.
struct WorkerState {
  explicit WorkerState(const protocol::WorkerStart& start) : worker(start) {
    channel.pipe = worker.channel();
  }
  WorkerProcess worker;
  Channel channel;
  std::vector<std::unique_ptr<ChannelState>> runs;
  HANDLE reader = nullptr;
};

namespace {

WorkerState* start_worker(const protocol::WorkerStart& start) {
  catch_interrupts();
  return new WorkerState(start);
}

// A new run on the worker: the reader's messages are its from now on. The
// reader may still be finishing the last run's answer, but none before it.
ChannelState& begin_run(WorkerState& state, const WorkerRun& run, bool capture) {
  if (state.runs.size() > 1) {
    state.runs.erase(state.runs.begin(), state.runs.end() - 1);
  }
  auto& next = *state.runs.emplace_back(std::make_unique<ChannelState>(run));
  next.process = state.worker.process();
  next.capture = capture;
  InterlockedExchangePointer(reinterpret_cast<void* volatile*>(&state.channel.current), &next);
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

// How the wait for a run's answer ended.
struct Waited {
  bool interrupted = false;
  std::string hang;  // a call past its limit, or a worker that stopped
};

// Waits for the worker's answer (a worker that stays ends no wait: its
// answer does), its end, an interrupt or a call past the limit.
Waited wait_for_answer(WorkerState& state, ChannelState& channel) {
  WorkerProcess& worker = state.worker;
  const WorkerRun& run = *channel.run;
  const double idle = run.call_limit > 60 ? run.call_limit : 60;
  for (;;) {
    const HANDLE waits[] = {worker.process(), interrupt_event, state.channel.answered};
    const DWORD woke = WaitForMultipleObjects(3, waits, FALSE, 20);
    if (woke == WAIT_OBJECT_0) {
      return {};
    }
    if (woke == WAIT_OBJECT_0 + 1) {
      return {true, ""};
    }
    if (channel.finished != 0) {
      if (channel.answer.stays) {
        return {};  // the worker waits for the next script
      }
      continue;  // answered: only its end is awaited
    }
    if (const auto problem = worker.overdue(run.call_limit, idle, channel.activity)) {
      return {false, *problem};
    }
    const double running = static_cast<double>(GetTickCount64() - channel.begun) / 1000.0;
    if (run.run_limit && running >= *run.run_limit) {
      return {false,
              "the run went past its limit of " + number(*run.run_limit) + " s (--run-limit)"};
    }
  }
}

// check's report to its end: the worker's findings, the version, the
// configuration line and the result, or with `problem` for a worker that
// did not answer; the run's status is the report's.
void end_check_report(ChannelState& channel, const std::optional<std::string>& problem,
                      WorkerOutcome& outcome) {
  CheckReport& report = *channel.run->check;
  channel.log.add_text(channel.run->report == WorkerRun::Report::json
                           ? report.json_text(channel.findings, problem)
                           : report.rest_text(channel.findings, problem));
  if (!problem) {
    outcome.status = report.sound() ? 0 : 1;
  }
}

// The run's status and last line from what its channel brought and how
// the worker ended; a worker that ended without its clean answer is named
// by the supervisor, and its unsent messages are taken in.
void judge(WorkerProcess& worker, ChannelState& channel, const Waited& waited,
           unsigned long exit_code, bool reader_ended, WorkerOutcome& outcome) {
  const WorkerRun& run = *channel.run;
  outcome.interrupted = waited.interrupted;
  const bool clean = !waited.interrupted && waited.hang.empty() && channel.broken.empty() &&
                     channel.finished != 0 && exit_code == 0;
  if (clean) {
    outcome.status = channel.answer.status <= 2 ? static_cast<int>(channel.answer.status) : 2;
    outcome.last_line = terminal_line(channel.answer.last_line);
    if (outcome.status == 1 && outcome.last_line.empty()) {
      // A play's failed step: its line is made here, from its result.
      for (const protocol::StepResult& step : channel.results.steps) {
        if (!step.met) {
          outcome.last_line =
              panel_line(run.script + ":" + std::to_string(step.line), terminal_line(step.message));
          break;
        }
      }
    }
    if (!channel.output_problem.empty()) {
      outcome.status = 2;
      outcome.last_line = panel_line(channel.output_problem);
    } else if (run.check != nullptr && outcome.status != 2 && !channel.findings) {
      outcome.status = 2;
      outcome.last_line = panel_line(run.module, "its worker answered without its findings");
      end_check_report(channel, "its worker answered without its findings", outcome);
    } else if (run.check != nullptr && outcome.status != 2) {
      end_check_report(channel, std::nullopt, outcome);
    } else if (const auto missing = outcome.status == 2
                                        ? std::nullopt
                                        : missing_evidence(run, channel.results, outcome.status)) {
      outcome.status = 2;
      outcome.last_line = panel_line(run.module, *missing);
    }
    return;
  }
  if (waited.interrupted) {
    outcome.last_line = panel_line("interrupted");
    return;
  }
  // What the worker had framed and not sent when it ended.
  if (reader_ended && channel.broken.empty()) {
    for (const protocol::Packet& packet : worker.unsent_messages()) {
      auto decoded = protocol::FromWorker::decode(packet);
      if (const auto* message = std::get_if<protocol::FromWorker::Any>(&decoded)) {
        take(channel, *message);
      }
    }
  }
  const std::string problem = !channel.broken.empty() ? channel.broken
                              : waited.hang.empty()   ? worker.end_text()
                                                      : waited.hang;
  outcome.last_line = panel_line(run.module, problem);
  if (run.check != nullptr) {
    end_check_report(channel, problem, outcome);
  }
}

// Puts the outputs in place for a run of status 0 or 1 (of 0 alone unless
// `keep_failed`), discards them otherwise; true when they were kept.
bool keep_or_discard(ChannelState& channel, WorkerOutcome& outcome, bool keep_failed) {
  if (outcome.status != 2) {
    if (const auto unsound = unsound_output(*channel.run, channel.results, channel.outputs)) {
      outcome.status = 2;
      outcome.last_line = panel_line(channel.run->module, *unsound);
    }
  }
  if (outcome.status == 2 || (outcome.status == 1 && !keep_failed)) {
    channel.outputs.discard();
    return false;
  }
  if (const auto failed = channel.outputs.keep()) {
    outcome.status = 2;
    outcome.last_line = panel_line(*failed, "cannot write the file");
    return false;
  }
  return true;
}

// The module's text of this run: all of it for a worker of one run; for a
// suite's worker, what came before this script's marker.
std::string module_text_of(WorkerProcess& worker, std::optional<std::string> taken,
                           const std::string& marker) {
  if (taken) {
    return *taken;
  }
  std::string text = worker.module_text();
  if (const std::size_t at = marker.empty() ? std::string::npos : text.find(marker);
      at != std::string::npos) {
    text.erase(at);
  }
  return text;
}

// A run on a started worker to its answer. `marker` is empty for a worker
// of one run, which is ended here; for a worker of a suite's scripts it ends
// the module's text of this script, and the worker is kept (`state` left
// set) only if it answered and stays. Prints the log and the last line
// unless the run captures them as the outcome's log (the report's text, the
// notes, the module's lines).
WorkerOutcome await_run(WorkerState*& state, ChannelState& channel, const std::string& marker,
                        bool keep_failed = true) {
  WorkerProcess& worker = state->worker;
  const Waited waited = wait_for_answer(*state, channel);
  // A worker kept for the next script: all of this one's module text came
  // before its marker, and nothing it started runs on.
  std::optional<std::string> taken;
  const bool answered_to_stay =
      !waited.interrupted && waited.hang.empty() && channel.finished != 0 && channel.answer.stays;
  const bool stays = answered_to_stay && !marker.empty() &&
                     (taken = worker.take_module_text(marker, 5)) && worker.alone();
  const unsigned long exit_code = answered_to_stay ? 0 : worker.ended() ? worker.exit_code() : 2;
  const bool reader_ended = stays || end_worker(state);

  WorkerOutcome outcome;
  judge(worker, channel, waited, exit_code, reader_ended, outcome);
  const bool kept = keep_or_discard(channel, outcome, keep_failed);
  outcome.outputs_kept = kept;
  // The reader has ended, or its state is left alone.
  const std::string log = reader_ended ? channel.log.take_rest(kept) : std::string();
  const std::string module_text = module_text_of(worker, taken, marker);
  outcome.results = std::move(channel.results);
  if (channel.capture) {
    outcome.log = log + module_lines(module_text);
  } else {
    outcome.log = channel.shown + log + module_lines(module_text);
    std::fwrite(log.data(), 1, log.size(), stdout);
    std::fflush(stdout);
    show_module_lines(module_text);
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
  WorkerState* state = start_worker({protocol::WorkerMode::command, run.arguments});
  ChannelState& current = begin_run(*state, run, capture);
  return await_run(state, current, "");
}

}  // namespace

int supervise(const WorkerRun& run) { return run_worker(run, false).status; }

WorkerOutcome supervise_shown(const WorkerRun& run) { return run_worker(run, false); }

WorkerOutcome run_captured(const WorkerRun& run) { return run_worker(run, true); }

namespace {

const protocol::WorkerStart plays_start{protocol::WorkerMode::plays, {}};

void end_and_free(WorkerState* state) {
  if (state != nullptr) {
    free_worker(state, end_worker(state));
  }
}

}  // namespace

SuiteWorker::~SuiteWorker() {
  end_and_free(kept_);
  end_and_free(spare_);
}

WorkerState* SuiteWorker::fresh_worker() {
  if (WorkerState* spare = spare_) {
    spare_ = nullptr;
    return spare;
  }
  return start_worker(plays_start);
}

WorkerOutcome SuiteWorker::run_in(WorkerState*& state, const WorkerRun& run, bool more,
                                  bool keep_failed) {
  // The marker that ends this script's module text: no module of a script
  // before could have written it.
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  const std::string marker = "\n[panel: the end of script " + std::to_string(++scripts_) + " " +
                             std::to_string(now.QuadPart) + "]\n";
  const std::vector<unsigned char> request =
      protocol::framed(protocol::PlayRequest{marker, run.arguments, run.script_text});
  // The reader's messages are this script's before the worker has it.
  ChannelState* current = &begin_run(*state, run, true);
  if (!state->worker.post(request.data(), request.size())) {
    // The worker has gone since it was started or kept: a new one, so that
    // this script does not read as ending it.
    free_worker(state, end_worker(state));
    state = fresh_worker();
    current = &begin_run(*state, run, true);
    state->worker.post(request.data(), request.size());
  }
  // While the worker runs the script, the next one's may start: for every
  // script with fresh workers, and once a worker was replaced with kept ones.
  if (more && spare_ == nullptr && (workers_ == Workers::fresh || replaced_)) {
    try {
      spare_ = start_worker(plays_start);
    } catch (const PanelError&) {
      // The next script starts its own worker, and says why it cannot.
    }
  }
  return await_run(state, *current, marker, keep_failed);
}

ScriptOutcome SuiteWorker::run(const WorkerRun& run, bool more) {
  ScriptOutcome result;
  if (kept_ == nullptr && spare_ == nullptr && !more) {
    // The thread's last script, with no worker at hand: one of its own, as
    // play runs it, with nothing to keep the process for.
    result.verdict = run_captured(run);
    return result;
  }
  WorkerState* state = kept_;
  kept_ = nullptr;
  const bool kept = state != nullptr;
  if (!kept) {
    state = fresh_worker();
    kept_from_ = run.script;
  }
  // A kept worker's failure is judged again by a fresh one: its outputs
  // are not kept.
  result.verdict = run_in(state, run, more, !kept);
  if (kept && result.verdict.status != 0 && !result.verdict.interrupted) {
    end_and_free(state);
    const std::string kept_from = kept_from_;
    const int kept_status = result.verdict.status;
    const std::string kept_line = result.verdict.last_line;
    state = fresh_worker();
    kept_from_ = run.script;
    result.verdict = run_in(state, run, more, true);
    if (result.verdict.status != kept_status) {
      result.kept_from = kept_from;
      result.kept_line = kept_line;
    }
  }
  if (workers_ == Workers::fresh) {
    end_and_free(state);
    state = nullptr;
  }
  replaced_ = replaced_ || (workers_ == Workers::kept && state == nullptr);
  kept_ = state;
  return result;
}
