/*
 * Runs one worker process for the view with two threads beside it. send() queues framed requests
 * that the writer thread puts into the pipe; the reader thread decodes what comes back into fields
 * guarded by lock_ and signals wake_, and the view collects them with the take functions and
 * poll(). The request counts, the frame mapping and problem_ are used without the lock, so the
 * public methods belong to one thread. Once problem_ is set it stays: later requests are dropped
 * and poll() repeats it.
 */
#include "panel/supervisor/gauge_worker.h"

#include <cstring>

#include "panel/files/panel_error.h"
#include "panel/files/text.h"
#include "panel/protocol/message_sets.h"
#include "panel/protocol/pipe.h"

namespace {

std::string size_word(const std::optional<DisplaySize>& size) {
  return size ? std::to_string(size->width) + "x" + std::to_string(size->height) : "";
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains what it replaces
  // ends: "a" to "aa" turns "a" into "aa" and stops.
  for (auto at = text.find(from); !from.empty() && at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

GaugeWorker::GaugeWorker(const GaugeStart& start) : start_(start) {
  InitializeCriticalSection(&lock_);
  // Both events reset themselves and remember a signal nobody waits for yet, so one set just
  // before a wait is not lost.
  wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  outgoing_ready_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  protocol::WorkerStart serve{
      protocol::WorkerMode::serve, {"view", {start.load_path}, {}}, start.check_first};
  if (start.gauge) serve.arguments.options["--gauge"] = *start.gauge;
  if (start.size) serve.arguments.options["--size"] = size_word(start.size);
  if (!start.backdrop.empty()) serve.arguments.options["--backdrop"] = start.backdrop;
  try {
    process_ = std::make_unique<WorkerProcess>(serve);
  } catch (...) {
    // The destructor does not run for a constructor that throws, so what was made so far is
    // released here.
    CloseHandle(outgoing_ready_);
    CloseHandle(wake_);
    DeleteCriticalSection(&lock_);
    throw;
  }
  // The threads start last because they use process_, the lock and the events at once.
  reader_ = CreateThread(nullptr, 0, read, this, 0, nullptr);
  writer_ = CreateThread(nullptr, 0, write, this, 0, nullptr);
}

GaugeWorker::~GaugeWorker() {
  // Its end breaks both pipes, so neither thread stays blocked on them.
  process_->end();
  // The flag is set before the event, so a writer woken by it finds the flag and returns instead
  // of waiting again.
  EnterCriticalSection(&lock_);
  stopping_ = true;
  LeaveCriticalSection(&lock_);
  SetEvent(outgoing_ready_);
  for (HANDLE thread : {reader_, writer_}) {
    if (thread != nullptr) {
      WaitForSingleObject(thread, 5000);
      CloseHandle(thread);
    }
  }
  // The mapping, the process, the events and the lock go after the waits for the threads, which
  // use all of these but the mapping.
  if (mapped_ != nullptr) UnmapViewOfFile(mapped_);
  if (mapping_ != nullptr) CloseHandle(mapping_);
  process_.reset();
  CloseHandle(outgoing_ready_);
  CloseHandle(wake_);
  DeleteCriticalSection(&lock_);
}

DWORD WINAPI GaugeWorker::write(void* self) {
  auto& worker = *static_cast<GaugeWorker*>(self);
  std::vector<unsigned char> pending;
  for (;;) {
    EnterCriticalSection(&worker.lock_);
    const bool stopping = worker.stopping_;
    // Takes all queued bytes at once and leaves the emptied buffer in their place. The pipe is
    // written outside the lock, so send() does not wait behind a full pipe.
    pending.swap(worker.outgoing_);
    LeaveCriticalSection(&worker.lock_);
    if (stopping) {
      return 0;
    }
    // An event can outlast the bytes it was set for, so waking to an empty queue is normal and
    // only leads to another wait.
    if (pending.empty()) {
      WaitForSingleObject(worker.outgoing_ready_, INFINITE);
      continue;
    }
    if (!worker.process_->request(pending.data(), pending.size())) {
      return 0;  // the worker has ended; poll() says how
    }
    // Without this the next swap would put requests already sent back into the queue.
    pending.clear();
  }
}

DWORD WINAPI GaugeWorker::read(void* self) {
  auto& worker = *static_cast<GaugeWorker*>(self);
  protocol::Receiver receiver(worker.process_->channel());
  protocol::Packet packet;
  while (receiver.receive(packet)) {
    InterlockedIncrement(&worker.activity_);
    EnterCriticalSection(&worker.lock_);
    const bool text =
        packet.type == protocol::Message::note || packet.type == protocol::Message::report;
    // After the finish or a garbled message the rest is still read, which keeps the pipe draining,
    // but it changes nothing: the first end stands.
    if (!worker.finished_ && !worker.garbled_) {
      worker.take(protocol::FromWorker::decode(packet));
    }
    LeaveCriticalSection(&worker.lock_);
    // Text wakes the view only while it is shown: a flood of it must not
    // keep the view's loop (and Wine's server) busy.
    if (!text || worker.text_shown_) {
      SetEvent(worker.wake_);
    }
  }
  if (receiver.refused_length() > 0) {
    EnterCriticalSection(&worker.lock_);
    worker.garbled_ = true;  // a message past the limit a message may have
    LeaveCriticalSection(&worker.lock_);
  }
  // A last signal after the pipe breaks, so a view waiting on wake_ comes to poll() the end.
  SetEvent(worker.wake_);
  return 0;
}

void GaugeWorker::send(const protocol::RequestRecord& request) {
  // A request dropped here is not counted either, as no answer to it will come.
  if (problem_) {
    return;
  }
  EnterCriticalSection(&lock_);
  protocol::frame_into(outgoing_, request);
  LeaveCriticalSection(&lock_);
  SetEvent(outgoing_ready_);
  ++unanswered_;
  if (request.kind == protocol::Request::tick) {
    ++frames_unanswered_;
  }
}

void GaugeWorker::take(std::variant<protocol::FromWorker::Any, std::string> decoded) {
  auto* message = std::get_if<protocol::FromWorker::Any>(&decoded);
  // The variant holds a string instead of a message when the packet could not be decoded.
  if (message == nullptr) {
    garbled_ = true;
    return;
  }
  if (auto* loaded = std::get_if<protocol::GaugeLoaded>(message)) {
    loaded_ = std::move(*loaded);
    // Stays true after take_loaded() has emptied loaded_, since poll() uses it to tell that the
    // run limit no longer applies.
    loaded_seen_ = true;
  } else if (auto* state = std::get_if<protocol::GaugeState>(message); state && state->sound()) {
    states_.push_back(std::move(*state));
  } else if (auto* note = std::get_if<protocol::Note>(message)) {
    take_text(note->line);
  } else if (auto* report = std::get_if<protocol::Report>(message)) {
    take_text(report->text);
  } else if (auto* finished = std::get_if<protocol::Finished>(message)) {
    finished_ = true;
    // Anything above 2 counts as 2, so a status of 7 is kept as 2 and the cast stays in range.
    finished_status_ = finished->status <= 2 ? static_cast<int>(finished->status) : 2;
    finished_line_ = finished->last_line;
  } else {
    garbled_ = true;  // a state out of range, or a message a view's worker never sends
  }
}

// A view's worker sends no text of its own: what comes is the module's
// doing, shown up to a rate and counted past it.
void GaugeWorker::take_text(const std::string& text) {
  const ULONGLONG now = GetTickCount64();
  // A new count begins with the first text that comes at least 1000 ms after the last count began,
  // not on the clock's own seconds.
  if (now - text_second_ >= 1000) {
    text_second_ = now;
    text_this_second_ = 0;
  }
  text_shown_ = text_this_second_ < limits::VIEW_NOTES_A_SECOND;
  if (text_shown_) {
    ++text_this_second_;
    text_.push_back(text.substr(0, limits::MODULE_LINE_SHOWN));
  } else {
    ++text_dropped_;
  }
}

GaugeWorker::Text GaugeWorker::take_text_lines() {
  EnterCriticalSection(&lock_);
  Text taken{std::move(text_), text_dropped_};
  // A moved-from vector has no promised content, so it is emptied outright.
  text_.clear();
  text_dropped_ = 0;
  LeaveCriticalSection(&lock_);
  // Updated only here, so flooded() turns true only once the lines have been taken after a drop.
  flooded_ = flooded_ || taken.dropped > 0;
  return taken;
}

std::optional<protocol::GaugeLoaded> GaugeWorker::take_loaded() {
  EnterCriticalSection(&lock_);
  std::optional<protocol::GaugeLoaded> loaded = std::move(loaded_);
  // A moved-from optional still holds a value; without the reset the next call would hand out a
  // hollow load.
  loaded_.reset();
  LeaveCriticalSection(&lock_);
  return loaded;
}

std::vector<protocol::GaugeState> GaugeWorker::take_states() {
  EnterCriticalSection(&lock_);
  std::vector<protocol::GaugeState> states(std::make_move_iterator(states_.begin()),
                                           std::make_move_iterator(states_.end()));
  states_.clear();
  LeaveCriticalSection(&lock_);
  for (const protocol::GaugeState& state : states) {
    // The count stops at zero, so a state nobody asked for cannot wrap it: two unanswered requests
    // and three states leave 0.
    unanswered_ -= unanswered_ > 0 ? 1 : 0;
    if (state.answered == protocol::Request::tick) {
      frames_unanswered_ -= frames_unanswered_ > 0 ? 1 : 0;
    }
  }
  return states;
}

std::optional<Frame> GaugeWorker::frame_of(const protocol::GaugeState& state) {
  Frame frame;
  if (!frame_into(state, frame)) {
    return std::nullopt;
  }
  return frame;
}

bool GaugeWorker::frame_into(const protocol::GaugeState& state, Frame& frame) {
  if (!state.has_frame || state.size.width <= 0 || state.size.height <= 0) {
    return false;
  }
  // The view is kept while the name stays the same. A name that failed to open is remembered too,
  // so it is not tried again until a state brings another.
  if (state.frame_mapping != mapped_name_) {
    if (mapped_ != nullptr) UnmapViewOfFile(mapped_);
    if (mapping_ != nullptr) CloseHandle(mapping_);
    mapped_ = nullptr;
    mapping_ = OpenFileMappingA(FILE_MAP_READ, FALSE, state.frame_mapping.c_str());
    mapped_ = mapping_ == nullptr ? nullptr : MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, 0);
    mapped_name_ = state.frame_mapping;
  }
  if (mapped_ == nullptr) {
    return false;
  }
  // Each side is widened before multiplying, so the product is not computed as an int.
  const std::size_t pixels =
      static_cast<std::size_t>(state.size.width) * static_cast<std::size_t>(state.size.height);
  MEMORY_BASIC_INFORMATION region{};
  // The mapping must hold two whole frames before anything is copied. At 100 x 50 a frame is 5000
  // pixels, so room for 10000 is needed, and slot 1 starts 5000 pixels in.
  if (VirtualQuery(mapped_, &region, sizeof region) == 0 ||
      region.RegionSize < 2 * pixels * sizeof(dib::Colour)) {
    return false;
  }
  frame.width = state.size.width;
  frame.height = state.size.height;
  frame.pixels.resize(pixels);
  std::memcpy(
      frame.pixels.data(),
      static_cast<const unsigned char*>(mapped_) + state.frame_slot * pixels * sizeof(dib::Colour),
      pixels * sizeof(dib::Colour));
  return true;
}

std::string GaugeWorker::shown(const std::string& line) const {
  std::string text = without_panel_prefix(line);
  // The worker knows only the copy it loaded, so its path is swapped for the one the user watches.
  replace_all(text, start_.load_path, start_.shown_path);
  return text;
}

GaugeWorker::Answer GaugeWorker::answer() {
  EnterCriticalSection(&lock_);
  // All four are copied under one lock, so the status and the line come from the same message.
  Answer now{finished_, finished_status_, finished_line_, garbled_};
  LeaveCriticalSection(&lock_);
  return now;
}

// How an ended (or answered) worker's end reads; nothing when it finished
// cleanly with nothing to say.
std::optional<std::string> GaugeWorker::end_problem(const Answer& answer) const {
  // A worker still running has no exit code yet and counts as clean. A bad exit code outranks the
  // answer: status 0 followed by exit code 3 reads as the process's end, not as success.
  const bool clean_exit = !process_->ended() || process_->exit_code() == 0;
  if (!answer.finished || !clean_exit) {
    return start_.shown_path + ": " + process_->end_text();
  }
  if (answer.status != 0) {
    return shown(answer.line);
  }
  return std::nullopt;
}

const std::optional<std::string>& GaugeWorker::poll() {
  if (problem_) {
    return problem_;
  }
  // Read once, before the answer: a worker that ends after this line is left to the next poll,
  // which settles first and so does not miss its last message.
  const bool ended = process_->ended();
  if (ended) {
    settle();
  }
  const Answer now = answer();
  if (now.garbled) {
    process_->end();
    problem_ = start_.shown_path + ": the worker serving the module sent what it cannot have";
  } else if (ended) {
    // While the view is being served even a clean end is a problem, so a line is made up where
    // end_problem() has none.
    problem_ = end_problem(now).value_or(start_.shown_path + ": the worker has ended");
  } else if (start_.run_limit && !loaded_seen_ &&
             process_->seconds_running() >= *start_.run_limit) {
    // This limit covers only the time until the load arrives; from then on the call limit alone
    // applies.
    process_->end();
    problem_ = start_.shown_path + ": loading and checking the module went past its limit of " +
               number(*start_.run_limit) + " s (--run-limit)";
  } else if (!now.finished) {
    // A worker waiting for requests is in no call; one in a call must
    // return within the limit.
    if (const auto overdue = process_->overdue(start_.call_limit, 1e9, activity_)) {
      process_->end();
      problem_ = start_.shown_path + ": " + *overdue;
    }
  }
  return problem_;
}

// The worker's last messages may still be in the pipe when its end is
// seen: the reader takes them all (the pipe breaks once the worker and what
// it started are gone) before the end is read.
void GaugeWorker::settle() {
  process_->end();
  if (reader_ != nullptr) {
    // The handle stays open for the destructor, whose own wait returns at once for a thread that
    // has ended.
    WaitForSingleObject(reader_, 5000);
  }
}

std::optional<std::pair<std::string, double>> GaugeWorker::busy_in() const {
  const auto call = process_->current_call();
  // Shorter calls are not reported: 0.1 s gives nothing, 0.3 s gives the routine and its time.
  if (call && call->second >= 0.25) {
    return call;
  }
  return std::nullopt;
}

std::optional<std::string> GaugeWorker::quit(double seconds) {
  if (problem_) {
    return std::nullopt;
  }
  send(protocol::RequestRecord{protocol::Request::quit});
  // Its answer is enough: once it has sent it, nothing of the module runs.
  const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
  Answer now;
  for (;;) {
    const bool ended = process_->ended();
    if (ended) {
      settle();
    }
    now = answer();
    if (now.finished || ended || GetTickCount64() >= until) {
      break;
    }
    // The wait is cut to 20 ms so that the process's end and the deadline are looked at again even
    // when no message signals.
    WaitForSingleObject(wake_, 20);
  }
  if (now.finished) {
    // Time to exit by itself, so that end_problem() can judge the worker's own exit code before
    // end() is called below.
    WaitForSingleObject(process_->process(), 1000);
  }
  const std::optional<std::string> left =
      !now.finished && !process_->ended()
          ? start_.shown_path + ": the module did not finish unloading within " +
                std::to_string(static_cast<int>(seconds)) + " s"
          : end_problem(now);
  process_->end();
  // Set even after a clean quit, so later calls to send() and quit() do nothing.
  problem_ = start_.shown_path + ": the worker has ended";
  return left;
}
