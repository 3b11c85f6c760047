/*
 * Starts this program again as a worker and holds the process until its end. The constructor makes
 * the pipes, shared memory and event, starts the process suspended, puts it in a job, lets it run
 * and sends it its start. A separate thread then gathers the worker's standard streams under a
 * lock, while the caller sends requests and polls for a call or a pause that lasts too long. Calls
 * are read from the shared monitor but timed on this side's clock. After the end, that monitor,
 * the exit status and the gathered text tell what happened.
 */
#include "panel/supervisor/worker_process.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "panel/files/panel_error.h"
#include "panel/files/paths.h"
#include "panel/files/text.h"
#include "panel/simulator/limits.h"

namespace {

// One argument as CommandLineToArgvW splits it back.
std::wstring quoted(const std::wstring& argument) {
  // An empty argument must take the quoted path: written bare, it would vanish from the command
  // line and shift those after it.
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
    // Backslashes count as escapes only before a quote. There, n of them become 2n + 1, so \" is
    // written \\\" and reads back as one backslash and a quote; before any other character they
    // stay as they are.
    out.append(argument[i] == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    out += argument[i];
  }
  return out + L"\"";
}

// An inherited handle has the same value in the child, so its number on the command line is enough
// for the worker to use it.
std::wstring handle_text(HANDLE handle) {
  return std::to_wstring(reinterpret_cast<std::uintptr_t>(handle));
}

std::string describe_frame(const protocol::CallFrame& frame) {
  char text[96];
  protocol::describe(frame, text, sizeof text);
  return text;
}

// Small statuses read as decimal, larger ones as hex: 2 stays 2, while 0xC0000005, an access
// violation, would be unreadable in decimal.
std::string exit_status_text(unsigned long status) {
  return status < 0x10000 ? std::to_string(status) : hex(status);
}

// Takes the handle by reference and nulls it, so closing twice does no harm; CreateFileW's failure
// value is passed over as well.
void close(HANDLE& handle) {
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
  }
  handle = nullptr;
}

}  // namespace

WorkerProcess::WorkerProcess(const protocol::WorkerStart& start) {
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE channel_write = nullptr, requests_read = nullptr, streams_write = nullptr;
  if (!CreatePipe(&channel_, &channel_write, &inherited, 1 << 16) ||
      !CreatePipe(&requests_read, &requests_, &inherited, 1 << 12) ||
      !CreatePipe(&streams_, &streams_write, &inherited, 1 << 12)) {
    throw PanelError("panel", "cannot make the worker's channel");
  }
  // CreatePipe made both ends of each pipe inheritable. The supervisor's ends are taken back,
  // since a copy of requests_ in a child would hold that pipe open after this side closed it.
  SetHandleInformation(channel_, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(requests_, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(streams_, HANDLE_FLAG_INHERIT, 0);
  // Memory backed by the paging file starts zeroed, so the monitor's call count begins equal to
  // sequence_, and the last returned routine's name begins empty, which end_text() relies on.
  section_ = CreateFileMappingW(INVALID_HANDLE_VALUE, &inherited, PAGE_READWRITE, 0,
                                sizeof(protocol::CallMonitor), nullptr);
  if (section_ != nullptr) {
    monitor_ = static_cast<protocol::CallMonitor*>(
        MapViewOfFile(section_, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(protocol::CallMonitor)));
  }
  posted_ = CreateEventW(&inherited, FALSE, FALSE, nullptr);
  HANDLE nothing_in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inherited, OPEN_EXISTING, 0, nullptr);
  wchar_t own_path[MAX_PATH * 4];
  const DWORD own_length = GetModuleFileNameW(nullptr, own_path, MAX_PATH * 4);
  std::wstring command = quoted(own_path) + L" --worker " + handle_text(channel_write) + L" " +
                         handle_text(section_) + L" " + handle_text(requests_read) + L" " +
                         handle_text(posted_);
  // The worker inherits its own ends and nothing else: workers are started
  // at once from several threads, and one that took another's pipe ends
  // would keep that one's channel open. Without NUL it starts with no
  // standard input.
  std::vector<HANDLE> its_own{channel_write, requests_read, streams_write, section_, posted_};
  if (nothing_in != INVALID_HANDLE_VALUE) {
    its_own.push_back(nothing_in);
  }
  SIZE_T list_size = 0;
  // This first call is expected to fail: it only reports the size the list needs. The list's
  // memory and its_own must both outlive CreateProcessW, as the attribute keeps a pointer to the
  // handles, not a copy.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<unsigned char> list(list_size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list.data());
  const bool made = InitializeProcThreadAttributeList(attributes, 1, 0, &list_size) != 0;
  const bool listed = made && UpdateProcThreadAttribute(
                                  attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, its_own.data(),
                                  its_own.size() * sizeof(HANDLE), nullptr, nullptr) != 0;
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nothing_in;
  startup.StartupInfo.hStdOutput = streams_write;
  startup.StartupInfo.hStdError = streams_write;
  startup.lpAttributeList = attributes;
  PROCESS_INFORMATION process{};
  // The process is created only when all it needs was made. A path length of 0 means failure and
  // one equal to the buffer's size means a cut path. It starts suspended so that it runs no code
  // before it is in the job.
  const bool started =
      listed && monitor_ != nullptr && posted_ != nullptr && own_length > 0 &&
      own_length < MAX_PATH * 4 &&
      CreateProcessW(own_path, command.data(), nullptr, nullptr, TRUE,
                     CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP | EXTENDED_STARTUPINFO_PRESENT,
                     nullptr, nullptr, &startup.StartupInfo, &process) != 0;
  if (made) {
    DeleteProcThreadAttributeList(attributes);
  }
  // The supervisor's copies of the worker's ends must go: a read on channel_ or streams_ reports
  // the end of the pipe only once every write end is closed.
  close(channel_write);
  close(requests_read);
  close(streams_write);
  close(nothing_in);
  // A constructor that throws gets no destructor call, so what was made so far is released here.
  if (!started) {
    release();
    throw PanelError("panel", "cannot start its worker process");
  }
  process_ = process.hProcess;
  job_ = CreateJobObjectW(nullptr, nullptr);
  if (job_ != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // Closing the job's last handle ends every process in it, which also happens when the
    // supervisor itself dies. Assigned before ResumeThread, the job takes in whatever the worker
    // starts later.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    AssignProcessToJobObject(job_, process_);
  }
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);
  stream_thread_ = CreateThread(nullptr, 0, read_streams, this, 0, nullptr);
  started_ = call_since_ = idle_since_ = GetTickCount64();
  // A worker that cannot take its start has ended: its end says how.
  const std::vector<unsigned char> framed = protocol::framed(start);
  // Sent only once the worker runs: a start longer than the pipe's buffer is written out only as
  // the worker reads it.
  request(framed.data(), framed.size());
}

WorkerProcess::~WorkerProcess() { release(); }

// Serves both the destructor and a constructor that failed part way, so each member may still be
// null. The worker is ended first: that closes its write ends and lets the stream thread run out
// before the handles it uses are closed.
void WorkerProcess::release() {
  if (process_ != nullptr) {
    end();
  }
  close(requests_);
  // The reader of the streams signals its event until it ends.
  if (stream_thread_ == nullptr || WaitForSingleObject(stream_thread_, 2000) == WAIT_OBJECT_0) {
    close(stream_grew_);
  }
  close(stream_thread_);
  close(channel_);
  close(streams_);
  if (monitor_ != nullptr) {
    UnmapViewOfFile(monitor_);
    monitor_ = nullptr;
  }
  close(section_);
  close(posted_);
  close(job_);
  close(process_);
}

DWORD WINAPI WorkerProcess::read_streams(void* self) {
  auto& worker = *static_cast<WorkerProcess*>(self);
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(worker.streams_, buffer, sizeof buffer, &read, nullptr) && read > 0) {
    AcquireSRWLockExclusive(&worker.stream_lock_);
    // The first 64 KiB are shown; the last KiB is kept too, where a suite's
    // worker writes the marker that ends a script's text.
    constexpr std::size_t shown = 1u << 16, last = 1u << 10;
    std::string& text = worker.stream_text_;
    text.append(buffer, read);
    // Cuts from the middle: at 66,560 bytes kept, a read of 4,096 more removes 4,096 from offset
    // 65,536 on, leaving the start and the newest KiB.
    if (text.size() > shown + last) {
      text.erase(shown, text.size() - shown - last);
    }
    ReleaseSRWLockExclusive(&worker.stream_lock_);
    SetEvent(worker.stream_grew_);
  }
  return 0;
}

bool WorkerProcess::request(const void* bytes, std::size_t size) {
  DWORD written = 0;
  return requests_ != nullptr &&
         WriteFile(requests_, bytes, static_cast<DWORD>(size), &written, nullptr) != 0 &&
         written == size;
}

bool WorkerProcess::post(const void* bytes, std::size_t size) {
  if (ended()) {
    return false;
  }
  if (size > sizeof monitor_->request) {
    monitor_->request_used = 0;
    // The event is set before the pipe is written, because a request longer than the pipe's buffer
    // would otherwise wait for a worker not yet told to read. The zero length goes first, so the
    // monitor's memory holds no request then.
    SetEvent(posted_);
    return request(bytes, size);
  }
  // There is one slot: a request the worker has not yet taken would be overwritten.
  std::memcpy(monitor_->request, bytes, size);
  // The bytes are in place before the length that takes them in.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  monitor_->request_used = static_cast<std::uint32_t>(size);
  return SetEvent(posted_) != 0;
}

// The job ends the worker's children too; TerminateProcess covers a worker without a job. A
// process that had already ended keeps its own exit status, and the wait is bounded at 5 s.
void WorkerProcess::end() {
  if (job_ != nullptr) {
    TerminateJobObject(job_, 2);
  }
  TerminateProcess(process_, 2);
  WaitForSingleObject(process_, 5000);
}

unsigned long WorkerProcess::exit_code() const {
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  return code;
}

std::optional<std::string> WorkerProcess::overdue(double limit, double idle, long activity) {
  const ULONGLONG now = GetTickCount64();
  // A call is timed from its start: messages (a module's thread may send
  // notes while a call sleeps) do not move it, only the calls' own count.
  if (monitor_->sequence != sequence_) {
    sequence_ = monitor_->sequence;
    call_since_ = now;
    idle_since_ = now;
  }
  if (activity != activity_) {
    activity_ = activity;
    idle_since_ = now;
  }
  const protocol::CallFrame* frame = protocol::current_frame(*monitor_);
  const double in_call = static_cast<double>(now - call_since_) / 1000.0;
  if (frame != nullptr && in_call >= limit) {
    return "the module did not return from " + describe_frame(*frame) + " within " + number(limit) +
           " s";
  }
  const double still = static_cast<double>(now - idle_since_) / 1000.0;
  if (frame == nullptr && still >= idle) {
    return "the worker serving the module stopped for " + number(idle) + " s after " +
           describe_frame(monitor_->last_returned) + " returned";
  }
  return std::nullopt;
}

// The time comes from call_since_, which only overdue() moves on after the start, so it is right
// only while overdue() is being polled.
std::optional<std::pair<std::string, double>> WorkerProcess::current_call() const {
  const protocol::CallFrame* frame = protocol::current_frame(*monitor_);
  if (frame == nullptr) {
    return std::nullopt;
  }
  return std::pair{describe_frame(*frame),
                   static_cast<double>(GetTickCount64() - call_since_) / 1000.0};
}

double WorkerProcess::seconds_running() const {
  return static_cast<double>(GetTickCount64() - started_) / 1000.0;
}

std::string WorkerProcess::end_text() const {
  const protocol::CallMonitor& monitor = *monitor_;
  // A recorded fault counts as the end only if it was marked final or no call has begun since.
  // With fault_sequence 7 and sequence 9 the module went on after it, and the exit is described
  // instead.
  const bool fault_ended = monitor.faulted != 0 ||
                           (monitor.fault_code != 0 && monitor.fault_sequence == monitor.sequence);
  if (fault_ended) {
    char fault[64];
    std::snprintf(fault, sizeof fault, "(exception 0x%08lX at 0x%08lX)",
                  static_cast<unsigned long>(monitor.fault_code),
                  static_cast<unsigned long>(monitor.fault_address));
    const std::string where = describe_frame(monitor.fault_frame);
    return monitor.fault_in_call != 0 ? "the module crashed in " + where + " " + fault
                                      : "the module crashed after " + where + " returned " + fault;
  }
  const std::string status = "(exit status " + exit_status_text(exit_code()) + ")";
  if (const protocol::CallFrame* frame = protocol::current_frame(monitor)) {
    return "the module ended the worker in " + describe_frame(*frame) + " " + status;
  }
  if (monitor.last_returned.routine[0] != '\0') {
    return "the module ended the worker after " + describe_frame(monitor.last_returned) +
           " returned " + status;
  }
  return "the worker ended before the module was called " + status;
}

std::vector<protocol::Packet> WorkerProcess::unsent_messages() const {
  // The length lies in memory the worker can write, so it is read once and cut to the tail's size,
  // keeping the span inside the array.
  const std::uint32_t used = monitor_->tail_used;
  return protocol::unframe(std::span(monitor_->tail),
                           used <= sizeof monitor_->tail ? used : sizeof monitor_->tail);
}

std::string WorkerProcess::module_text() {
  if (stream_thread_ != nullptr) {
    WaitForSingleObject(stream_thread_, 2000);
  }
  AcquireSRWLockExclusive(&stream_lock_);
  std::string text = stream_text_;
  ReleaseSRWLockExclusive(&stream_lock_);
  return text;
}

// Looks before it checks the time, so 0 seconds still makes one search. The whole text is searched
// each time, which finds a marker split over two reads, and what follows the marker stays for the
// next script.
std::optional<std::string> WorkerProcess::take_module_text(const std::string& marker,
                                                           double seconds) {
  const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
  for (;;) {
    AcquireSRWLockExclusive(&stream_lock_);
    const std::size_t at = stream_text_.find(marker);
    std::optional<std::string> text;
    if (at != std::string::npos) {
      text = stream_text_.substr(0, at);
      stream_text_.erase(0, at + marker.size());
    }
    ReleaseSRWLockExclusive(&stream_lock_);
    const ULONGLONG now = GetTickCount64();
    if (text || now >= until) {
      return text;
    }
    // The event resets itself but stays set until a wait takes it, so text that arrives between
    // the unlock and this wait still wakes it.
    WaitForSingleObject(stream_grew_, static_cast<DWORD>(until - now));
  }
}

// Answers false whenever it cannot tell (no job, a failed query), and also once the worker has
// ended, as the count is then no longer 1.
bool WorkerProcess::alone() const {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
  return job_ != nullptr &&
         QueryInformationJobObject(job_, JobObjectBasicAccountingInformation, &accounting,
                                   sizeof accounting, nullptr) != 0 &&
         accounting.ActiveProcesses == 1;
}

std::string module_lines(const std::string& text) {
  constexpr int SHOWN = 20;
  int shown = 0, more = 0;
  std::size_t start = 0;
  std::string lines;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    // Steps past the newline, so text that ends in one gives no extra empty line; blank lines
    // inside the text do count. Of 23 lines, 20 are shown and the last line says 3 more.
    start = end + 1;
    if (shown < SHOWN) {
      lines += "module: " + quoted_text(line, limits::MODULE_LINE_SHOWN) + "\n";
      ++shown;
    } else {
      ++more;
    }
  }
  if (more > 0) {
    lines += "module: ... (" + std::to_string(more) + " more lines)\n";
  }
  return lines;
}

void show_module_lines(const std::string& text) { std::fputs(module_lines(text).c_str(), stderr); }
