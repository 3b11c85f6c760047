// A worker serving a gauge to the view. Requests go out at once and the
// answers are taken as they come: nothing here waits on module code, so
// the view's windows stay alive whatever the module does. The worker's
// end (a fault, an exit, a call past the limit) is its problem line.
#pragma once

#include <windows.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "panel/protocol/gauge_service.h"
#include "panel/protocol/message_sets.h"
#include "panel/simulator/limits.h"
#include "panel/supervisor/worker_process.h"

struct GaugeStart {
  std::string shown_path;  // the file the user watches, for every line
  std::string load_path;   // the private copy the worker loads
  std::optional<std::string> gauge;
  std::optional<DisplaySize> size;
  std::string backdrop;  // "grey", "checker" or empty
  bool check_first = false;
  double call_limit = limits::CALL_LIMIT_DEFAULT;
  // How long the worker may take to load (and check) the module, on the
  // panel's own clock; none when not set.
  std::optional<double> run_limit;
};

class GaugeWorker {
 public:
  explicit GaugeWorker(const GaugeStart& start);  // throws PanelError
  ~GaugeWorker();
  GaugeWorker(const GaugeWorker&) = delete;
  GaugeWorker& operator=(const GaugeWorker&) = delete;

  void send(const protocol::RequestRecord& request);
  // Requests sent and not yet answered, and of them those that draw.
  unsigned unanswered() const { return unanswered_; }
  unsigned frames_unanswered() const { return frames_unanswered_; }

  // Set whenever the worker sends something.
  HANDLE wake() const { return wake_; }

  // What has arrived since the last call: the load, then the states in order.
  std::optional<protocol::GaugeLoaded> take_loaded();
  std::vector<protocol::GaugeState> take_states();
  // The text the worker sent since the last call (a module's doing), up to
  // limits::VIEW_NOTES_A_SECOND a second, and how many more were dropped.
  struct Text {
    std::vector<std::string> lines;
    std::uint64_t dropped = 0;
  };
  Text take_text_lines();
  // Whether it ever sent more than that: its quit is then not waited for.
  bool flooded() const { return flooded_; }
  // A state's frame, copied out of the shared memory.
  std::optional<Frame> frame_of(const protocol::GaugeState& state);
  // The same into `frame`, reusing its pixels' storage; false, `frame`
  // untouched, when the state has no frame to read.
  bool frame_into(const protocol::GaugeState& state, Frame& frame);

  // Polled: once the worker has ended or overrun its call limit (it is then
  // ended), the problem, naming the watched file; nothing while it serves.
  const std::optional<std::string>& poll();
  // The routine the module is in and for how long, past a moment.
  std::optional<std::pair<std::string, double>> busy_in() const;

  // Asks it to kill, deinitialise and unload, and waits up to `seconds`;
  // gives what the module left behind, if anything; then it is ended.
  std::optional<std::string> quit(double seconds);

 private:
  static DWORD WINAPI read(void* self);
  // A message the reader took, under the lock.
  void take(std::variant<protocol::FromWorker::Any, std::string> decoded);
  void take_text(const std::string& text);
  static DWORD WINAPI write(void* self);
  std::string shown(const std::string& line) const;
  // What the reader has taken of the worker's end, read under the lock.
  struct Answer {
    bool finished = false;
    int status = 2;
    std::string line;
    bool garbled = false;
  };
  Answer answer();
  std::optional<std::string> end_problem(const Answer& answer) const;
  void settle();

  GaugeStart start_;
  std::unique_ptr<WorkerProcess> process_;
  HANDLE wake_ = nullptr;
  HANDLE reader_ = nullptr;
  CRITICAL_SECTION lock_;
  // Filled by the reader, under the lock.
  std::optional<protocol::GaugeLoaded> loaded_;
  volatile bool loaded_seen_ = false;
  std::vector<std::string> text_;
  std::uint64_t text_dropped_ = 0;
  ULONGLONG text_second_ = 0;
  int text_this_second_ = 0;
  volatile bool text_shown_ = true;
  bool flooded_ = false;
  std::deque<protocol::GaugeState> states_;
  bool finished_ = false;
  int finished_status_ = 2;
  std::string finished_line_;
  bool garbled_ = false;
  volatile LONG activity_ = 0;
  // Requests on their way, under the lock, written by a thread of their own:
  // a worker stuck in a call reads none, and its full pipe must not block
  // the view's windows.
  std::vector<unsigned char> outgoing_;
  bool stopping_ = false;
  HANDLE outgoing_ready_ = nullptr;
  HANDLE writer_ = nullptr;
  // The view's side.
  unsigned unanswered_ = 0;
  unsigned frames_unanswered_ = 0;
  std::optional<std::string> problem_;
  std::string mapped_name_;
  HANDLE mapping_ = nullptr;
  const void* mapped_ = nullptr;
};
