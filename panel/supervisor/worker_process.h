// One worker process as the supervisor holds it: started with its channel,
// its request pipe and the shared call monitor, in a job so that it and all
// it starts end together (and with the panel), its standard streams kept as
// the module's own text. Knows how to time its calls and how its end reads.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "panel/protocol/call_monitor.h"
#include "panel/protocol/messages.h"
#include "panel/protocol/worker_start.h"

class WorkerProcess {
 public:
  // Starts `panel.exe --worker CHANNEL MONITOR REQUESTS POSTED` and sends
  // it `start`; throws PanelError when it cannot.
  explicit WorkerProcess(const protocol::WorkerStart& start);
  ~WorkerProcess();
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;

  HANDLE channel() const { return channel_; }  // what the worker sends
  HANDLE process() const { return process_; }
  bool request(const void* bytes, std::size_t size);
  // A request for a worker that plays script after script, through the
  // call monitor's memory and the request event (down the pipe when it
  // does not fit); false when the worker has ended.
  bool post(const void* bytes, std::size_t size);

  // Ends the worker and everything it started, and waits for it.
  void end();
  bool ended() const { return WaitForSingleObject(process_, 0) == WAIT_OBJECT_0; }
  unsigned long exit_code() const;

  // Polled while the worker has not answered: a call that has not returned
  // within `limit` seconds of its start, or a worker outside any call with
  // nothing moving (no call, no message: `activity` is the caller's count
  // of messages) for as long as `idle` seconds. Gives the problem; the
  // caller ends the worker.
  std::optional<std::string> overdue(double limit, double idle, long activity);
  // Seconds since the worker was started, on the supervisor's own clock.
  double seconds_running() const;
  // The routine the module is in now and for how many seconds, if any.
  std::optional<std::pair<std::string, double>> current_call() const;

  // How the worker's end reads when it ended without answering: a fault,
  // an exit from inside a routine, after one, or before any.
  std::string end_text() const;
  // What the module wrote to the worker's standard streams (once ended).
  std::string module_text();
  // For a worker that runs script after script: what the module wrote
  // before `marker`, which the worker writes at a script's end, taken out
  // with it; nothing if the marker has not come within `seconds`.
  std::optional<std::string> take_module_text(const std::string& marker, double seconds);
  // Whether the worker is the only process of its job: nothing it started runs.
  bool alone() const;
  // The messages the worker had framed but not yet sent (once ended): the
  // end of its report and its results.
  std::vector<protocol::Packet> unsent_messages() const;

 private:
  static DWORD WINAPI read_streams(void* self);
  void release();

  HANDLE channel_ = nullptr;
  HANDLE requests_ = nullptr;
  HANDLE streams_ = nullptr;
  HANDLE section_ = nullptr;
  HANDLE posted_ = nullptr;  // set when a request is in the monitor's memory
  protocol::CallMonitor* monitor_ = nullptr;
  HANDLE job_ = nullptr;
  HANDLE process_ = nullptr;
  HANDLE stream_thread_ = nullptr;
  std::string stream_text_;
  SRWLOCK stream_lock_ = SRWLOCK_INIT;
  HANDLE stream_grew_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::uint32_t sequence_ = 0;
  long activity_ = 0;
  ULONGLONG started_ = 0;
  ULONGLONG call_since_ = 0;  // the calls' count last moved
  ULONGLONG idle_since_ = 0;  // the calls' count or a message last moved
};

// The module's own lines, marked as its, on standard error.
void show_module_lines(const std::string& text);
// The same lines as text.
std::string module_lines(const std::string& text);
