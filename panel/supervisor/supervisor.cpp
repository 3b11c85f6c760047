#include "panel/supervisor/supervisor.h"

#include <windows.h>

#include <cstdio>
#include <string>

#include "panel/files/text.h"
#include "panel/files/panel_error.h"
#include "panel/files/paths.h"
#include "panel/protocol/call_monitor.h"
#include "panel/protocol/messages.h"
#include "panel/supervisor/staged_outputs.h"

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

// One argument as CommandLineToArgvW splits it back.
std::wstring quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring out = L"\"";
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < argument.size() && argument[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == argument.size()) {
      out.append(backslashes * 2, L'\\');
      break;
    }
    if (argument[i] == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    out += argument[i];
  }
  return out + L"\"";
}

std::string describe_frame(const protocol::CallFrame& frame) {
  char text[96];
  protocol::describe(frame, text, sizeof text);
  return text;
}

// What the worker's channel brought, kept by its reader thread.
struct ChannelState {
  HANDLE pipe = nullptr;
  StagedOutputs* outputs = nullptr;
  volatile LONG finished = 0;
  int status = 2;
  std::string last_line;
  std::string output_problem;
  volatile LONG activity = 0;
};

std::string payload_text(const protocol::Packet& packet, std::size_t from) {
  return from >= packet.bytes.size()
             ? std::string()
             : std::string(packet.bytes.begin() + static_cast<std::ptrdiff_t>(from),
                           packet.bytes.end());
}

DWORD WINAPI read_channel(void* context) {
  auto& state = *static_cast<ChannelState*>(context);
  protocol::Packet packet;
  while (protocol::receive(state.pipe, packet)) {
    InterlockedIncrement(&state.activity);
    if (state.finished != 0) {
      continue;  // nothing counts after the worker's answer
    }
    const auto id = packet.bytes.size() >= 4 ? protocol::get_u32(packet.bytes.data()) : 0u;
    std::optional<std::string> problem;
    switch (packet.type) {
      case protocol::Message::report:
        std::fwrite(packet.bytes.data(), 1, packet.bytes.size(), stdout);
        break;
      case protocol::Message::note:
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", payload_text(packet, 0).c_str());
        break;
      case protocol::Message::output_open:
        problem = state.outputs->open(id, payload_text(packet, 4));
        break;
      case protocol::Message::output_data:
        if (packet.bytes.size() >= 4) {
          problem = state.outputs->write(id, packet.bytes.data() + 4, packet.bytes.size() - 4);
        }
        break;
      case protocol::Message::output_close:
        problem = state.outputs->close(id);
        break;
      case protocol::Message::output_folder:
        problem = state.outputs->folder(payload_text(packet, 0));
        break;
      case protocol::Message::output_clear:
        if (packet.bytes.size() >= 4 && id <= packet.bytes.size() - 4) {
          state.outputs->clear_on_keep(
              std::string(packet.bytes.begin() + 4, packet.bytes.begin() + 4 + id),
              payload_text(packet, 4 + id));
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

// What the module (or Wine on its behalf) wrote to the worker's standard
// streams, kept up to a limit.
struct StreamState {
  HANDLE pipe = nullptr;
  std::string text;
};

DWORD WINAPI read_streams(void* context) {
  auto& state = *static_cast<StreamState*>(context);
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(state.pipe, buffer, sizeof buffer, &read, nullptr) && read > 0) {
    if (state.text.size() < (1u << 16)) {
      state.text.append(buffer, read);
    }
  }
  return 0;
}

// The module's own lines, marked as its, before the panel's last line.
void show_module_lines(const std::string& text) {
  constexpr int SHOWN = 20;
  int shown = 0, more = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    start = end + 1;
    if (shown < SHOWN) {
      std::fprintf(stderr, "module: %s\n", quoted_text(line, 200).c_str());
      ++shown;
    } else {
      ++more;
    }
  }
  if (more > 0) {
    std::fprintf(stderr, "module: ... (%d more lines)\n", more);
  }
}

std::string seconds_text(double seconds) {
  return number(seconds) + " s";
}

class Handle {
 public:
  explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  void reset(HANDLE handle = nullptr) {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) {
      CloseHandle(handle_);
    }
    handle_ = handle;
  }

 private:
  HANDLE handle_;
};

}  // namespace

std::string exit_status_text(unsigned long status) {
  return status < 0x10000 ? std::to_string(status) : hex(status);
}

void catch_interrupts() {
  if (interrupt_event == nullptr) {
    interrupt_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    run_done_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(on_console_event, TRUE);
  }
}

int supervise(const WorkerRun& run) {
  catch_interrupts();
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE channel_read = nullptr, channel_write = nullptr;
  HANDLE streams_read = nullptr, streams_write = nullptr;
  if (!CreatePipe(&channel_read, &channel_write, &inherited, 1 << 16) ||
      !CreatePipe(&streams_read, &streams_write, &inherited, 1 << 12)) {
    throw PanelError("panel", "cannot make the worker's channel");
  }
  Handle channel_reader(channel_read), channel_writer(channel_write);
  Handle streams_reader(streams_read), streams_writer(streams_write);
  SetHandleInformation(channel_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(streams_read, HANDLE_FLAG_INHERIT, 0);
  Handle section(CreateFileMappingW(INVALID_HANDLE_VALUE, &inherited, PAGE_READWRITE, 0,
                                    sizeof(protocol::CallMonitor), nullptr));
  auto* monitor = section.get() == nullptr
                      ? nullptr
                      : static_cast<protocol::CallMonitor*>(MapViewOfFile(
                            section.get(), FILE_MAP_ALL_ACCESS, 0, 0, sizeof(protocol::CallMonitor)));
  if (monitor == nullptr) {
    throw PanelError("panel", "cannot make the worker's call monitor");
  }
  Handle nothing_in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &inherited, OPEN_EXISTING, 0, nullptr));

  wchar_t own_path[MAX_PATH * 4];
  const DWORD own_length = GetModuleFileNameW(nullptr, own_path, MAX_PATH * 4);
  if (own_length == 0 || own_length >= MAX_PATH * 4) {
    throw PanelError("panel", "cannot find its own program file");
  }
  std::wstring command = quoted(own_path) + L" --worker " +
                         std::to_wstring(reinterpret_cast<std::uintptr_t>(channel_write)) + L" " +
                         std::to_wstring(reinterpret_cast<std::uintptr_t>(section.get()));
  for (const std::string& argument : run.arguments) {
    command += L" " + quoted(wide(argument));
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nothing_in.get();
  startup.hStdOutput = streams_write;
  startup.hStdError = streams_write;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(own_path, command.data(), nullptr, nullptr, TRUE,
                      CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup,
                      &process)) {
    throw PanelError("panel", "cannot start its worker process");
  }
  Handle worker(process.hProcess), worker_thread(process.hThread);
  // The worker and whatever it starts end together, and with the panel.
  Handle job(CreateJobObjectW(nullptr, nullptr));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (job.get() != nullptr) {
    SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
    AssignProcessToJobObject(job.get(), worker.get());
  }
  ResumeThread(worker_thread.get());
  channel_writer.reset();
  streams_writer.reset();
  nothing_in.reset();

  StagedOutputs outputs;
  ChannelState channel_state;
  channel_state.pipe = channel_read;
  channel_state.outputs = &outputs;
  StreamState stream_state;
  stream_state.pipe = streams_read;
  Handle channel_thread(CreateThread(nullptr, 0, read_channel, &channel_state, 0, nullptr));
  Handle stream_thread(CreateThread(nullptr, 0, read_streams, &stream_state, 0, nullptr));

  const auto end_worker = [&] {
    if (job.get() != nullptr) {
      TerminateJobObject(job.get(), 2);
    }
    TerminateProcess(worker.get(), 2);
    WaitForSingleObject(worker.get(), 5000);
  };

  // Watch: the worker's end, an interrupt, a call past its limit.
  const ULONGLONG limit_ms = static_cast<ULONGLONG>(run.call_limit * 1000.0 + 0.5);
  const ULONGLONG idle_ms = limit_ms > 60000 ? limit_ms : 60000;
  std::uint32_t sequence = monitor->sequence;
  LONG activity = channel_state.activity;
  ULONGLONG last_change = GetTickCount64();
  std::string hang;
  bool interrupted = false;
  for (;;) {
    const HANDLE waits[] = {worker.get(), interrupt_event};
    const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, 20);
    if (woke == WAIT_OBJECT_0) {
      break;
    }
    if (woke == WAIT_OBJECT_0 + 1) {
      interrupted = true;
      end_worker();
      break;
    }
    const ULONGLONG now = GetTickCount64();
    if (monitor->sequence != sequence || channel_state.activity != activity) {
      sequence = monitor->sequence;
      activity = channel_state.activity;
      last_change = now;
      continue;
    }
    const std::int32_t depth = monitor->depth;
    if (channel_state.finished != 0) {
      continue;  // answered: only its end is awaited
    }
    if (depth > 0 && now - last_change >= limit_ms) {
      const auto& frame =
          monitor->frames[depth <= static_cast<std::int32_t>(protocol::MAX_CALL_DEPTH) ? depth - 1
                                                                                      : 0];
      hang = "the module did not return from " + describe_frame(frame) + " within " +
             seconds_text(run.call_limit);
      end_worker();
      break;
    }
    if (depth <= 0 && now - last_change >= idle_ms) {
      hang = "the worker serving the module stopped answering for " +
             seconds_text(static_cast<double>(idle_ms) / 1000.0) + ", after the module's " +
             describe_frame(monitor->last_returned);
      end_worker();
      break;
    }
  }
  DWORD exit_code = 0;
  GetExitCodeProcess(worker.get(), &exit_code);
  // What the worker started may still hold the channel open.
  if (job.get() != nullptr) {
    TerminateJobObject(job.get(), 2);
  }
  WaitForSingleObject(channel_thread.get(), 5000);
  WaitForSingleObject(stream_thread.get(), 2000);

  const bool clean = !interrupted && hang.empty() && channel_state.finished != 0 && exit_code == 0;
  int status = 2;
  std::string last_line;
  if (clean) {
    status = channel_state.status;
    last_line = channel_state.last_line;
    if (!channel_state.output_problem.empty()) {
      status = 2;
      last_line = "panel: " + channel_state.output_problem;
    }
  } else if (interrupted) {
    last_line = "panel: interrupted";
  } else if (!hang.empty()) {
    last_line = "panel: " + run.module + ": " + hang;
  } else {
    const bool fault_ended =
        monitor->faulted != 0 || (monitor->fault_code != 0 && monitor->fault_sequence == monitor->sequence);
    char where[96];
    protocol::describe(monitor->fault_frame, where, sizeof where);
    std::string text;
    if (fault_ended) {
      char fault[64];
      std::snprintf(fault, sizeof fault, "(exception 0x%08lX at 0x%08lX)",
                    static_cast<unsigned long>(monitor->fault_code),
                    static_cast<unsigned long>(monitor->fault_address));
      text = monitor->fault_in_call != 0
                 ? "the module crashed in " + std::string(where) + " " + fault
                 : "the module crashed after its " + std::string(where) + " returned " + fault;
    } else {
      const std::int32_t depth = monitor->depth;
      const std::string status_text = "(exit status " + exit_status_text(exit_code) + ")";
      if (depth > 0) {
        const auto& frame =
            monitor->frames[depth <= static_cast<std::int32_t>(protocol::MAX_CALL_DEPTH) ? depth - 1
                                                                                        : 0];
        text = "the module ended the worker in " + describe_frame(frame) + " " + status_text;
      } else if (monitor->last_returned.routine[0] != '\0') {
        text = "the module ended the worker after its " + describe_frame(monitor->last_returned) +
               " returned " + status_text;
      } else {
        text = "the worker ended before the module was called " + status_text;
      }
    }
    last_line = "panel: " + run.module + ": " + text;
  }
  if (status == 2) {
    outputs.discard();
  } else if (const auto failed = outputs.keep()) {
    status = 2;
    last_line = "panel: " + *failed + ": cannot write the file";
  }
  std::fflush(stdout);
  show_module_lines(stream_state.text);
  if (!last_line.empty()) {
    std::fprintf(stderr, "%s\n", last_line.c_str());
  }
  std::fflush(stderr);
  SetEvent(run_done_event);
  UnmapViewOfFile(monitor);
  return status;
}
