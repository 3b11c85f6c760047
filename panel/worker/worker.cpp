#include <windows.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include "panel/files/panel_error.h"
#include "panel/files/text.h"
#include "panel/host/module_call.h"
#include "panel/protocol/call_monitor.h"
#include "panel/protocol/pipe.h"
#include "panel/protocol/worker_start.h"
#include "panel/worker/channel.h"
#include "panel/worker/leftovers.h"
#include "panel/worker/work.h"

namespace {

HANDLE handle_argument(const std::string& text) {
  return reinterpret_cast<HANDLE>(
      static_cast<std::uintptr_t>(std::strtoul(text.c_str(), nullptr, 10)));
}

// A command to its answer: what it throws becomes status 2 and its line,
// naming the module file as the user named it.
template <typename Work>
WorkResult answer(const Arguments& arguments, Work work) {
  const std::string module = arguments.positional.empty() ? "" : arguments.positional[0];
  try {
    return work();
  } catch (const PanelError& error) {
    return {2, panel_line(error)};
  } catch (const std::bad_alloc&) {
    return {2, panel_line(module, "out of memory")};
  } catch (const std::exception& error) {
    return {2, panel_line(module, error.what())};
  }
}

// The worker's half of a command of the table.
WorkResult run_command(CommandTable commands, const Arguments& arguments) {
  return answer(arguments, [&] {
    const Command* command = find_command(commands, arguments.command);
    if (command == nullptr || command->work == nullptr) {
      throw PanelError(arguments.command, "is not a command the worker runs");
    }
    return command->work(arguments);
  });
}

// The first free thread or fiber slots, each taken and given back: slots
// are given lowest first, so a slot a module took and left changes them, and
// a static C++ runtime takes one at each load, so that a worker that kept
// such a module would run out. Only the first few are taken: a slot left
// taken moves them all.
template <typename Take, typename Give>
std::vector<DWORD> first_free_slots(Take take, Give give) {
  std::vector<DWORD> taken;
  for (DWORD slot; taken.size() < 16 && (slot = take()) != TLS_OUT_OF_INDEXES;) {
    taken.push_back(slot);
  }
  for (const DWORD slot : taken) {
    give(slot);
  }
  return taken;
}

constexpr std::uint32_t MXCSR_FLAGS = 0x3F;

// What of the process one script's module could leave for the next: the
// environment, the current folder, the C runtime's locale, the floating-point
// controls, the error mode, the crash filter, the handles held, the libraries
// loaded, the folder searched for libraries, the thread and fiber slots and
// the local atoms, and the address space held (the same from script to
// script, however much a script allocated and freed).
struct ProcessState {
  static ProcessState now() {
    ProcessState state;
    if (wchar_t* block = GetEnvironmentStringsW()) {
      wchar_t* end = block;
      while (*end != L'\0' || *(end + 1) != L'\0') {
        ++end;
      }
      state.environment.assign(block, end);
      FreeEnvironmentStringsW(block);
    }
    wchar_t folder[MAX_PATH * 2] = {};
    GetCurrentDirectoryW(MAX_PATH * 2, folder);
    state.folder = folder;
    const char* locale = std::setlocale(LC_ALL, nullptr);
    state.locale = locale != nullptr ? locale : "";
    asm volatile("fnstcw %0" : "=m"(state.x87));
    asm volatile("stmxcsr %0" : "=m"(state.mxcsr));
    // Its controls only: the exception flags below them are sticky status
    // that any inexact result sets, and change no later result.
    state.mxcsr &= ~MXCSR_FLAGS;
    state.error_mode = GetErrorMode();
    state.crash_filter = SetUnhandledExceptionFilter(nullptr);
    SetUnhandledExceptionFilter(state.crash_filter);
    state.handles = handles_held();
    state.libraries = loaded_libraries();
    wchar_t library_folder[MAX_PATH * 2] = {};
    GetDllDirectoryW(MAX_PATH * 2, library_folder);
    state.library_folder = library_folder;
    state.free_thread_slots = first_free_slots([] { return TlsAlloc(); }, TlsFree);
    state.free_fiber_slots = first_free_slots([] { return FlsAlloc(nullptr); }, FlsFree);
    // The next local atom: one a module added and left moves it.
    state.next_atom = AddAtomW(L"panel: the next local atom");
    DeleteAtom(state.next_atom);
    state.memory = memory_held();
    return state;
  }
  bool operator==(const ProcessState&) const = default;

  std::wstring environment;
  std::wstring folder;
  std::string locale;
  std::uint16_t x87 = 0;
  std::uint32_t mxcsr = 0;
  UINT error_mode = 0;
  LPTOP_LEVEL_EXCEPTION_FILTER crash_filter = nullptr;
  DWORD handles = 0;
  std::vector<HMODULE> libraries;
  std::wstring library_folder;
  std::vector<DWORD> free_thread_slots;
  std::vector<DWORD> free_fiber_slots;
  ATOM next_atom = 0;
  std::uint64_t memory = 0;
};

// What the monitor says of the calls so far, forgotten before a script: a
// worker that ends in this one must not read as ending after the last's.
void forget_calls() {
  protocol::CallMonitor& monitor = call_monitor();
  monitor.last_returned = {};
  monitor.fault_code = 0;
  monitor.fault_address = 0;
  monitor.fault_frame = {};
  monitor.fault_in_call = 0;
  monitor.fault_sequence = 0;
  monitor.module_base = 0;
  monitor.module_size = 0;
}

// A suite's scripts, each a play of its own with the module loaded afresh,
// one after another as the supervisor sends them. The worker stays for the
// next only after a script that passed and left the process as it found
// it; otherwise its answer ends it.
WorkResult plays_in_turn(CommandTable commands, HANDLE requests, HANDLE posted) {
  // The process as the first script found it; each script that passed left
  // it so, and the next is held to the same.
  std::optional<ProcessState> before;
  fill_handle_gaps();
  keep_threads_between_plays();
  // Each request is in the call monitor's memory when the event is set, or
  // (one too large for it) down the pipe; the worker's job ends it when the
  // suite has no more.
  protocol::Receiver receiver(requests);
  for (;;) {
    protocol::Packet packet;
    if (WaitForSingleObject(posted, INFINITE) != WAIT_OBJECT_0) {
      TerminateProcess(GetCurrentProcess(), 2);
    }
    const protocol::CallMonitor& monitor = call_monitor();
    const std::uint32_t used = monitor.request_used;
    if (used > 0) {
      std::vector<protocol::Packet> posted_packets = protocol::unframe(
          std::span(monitor.request), std::min<std::size_t>(used, sizeof monitor.request));
      if (posted_packets.size() != 1) {
        return {2, panel_line("its worker was sent a script it cannot read")};
      }
      packet = std::move(posted_packets.front());
    } else if (!receiver.receive(packet)) {
      TerminateProcess(GetCurrentProcess(), 0);  // the suite has no more
    }
    const auto play = packet.type == protocol::Message::play
                          ? protocol::decode<protocol::PlayRequest>(packet.bytes)
                          : std::nullopt;
    if (!play || play->arguments.command != "play") {
      return {2, panel_line("its worker was sent a script it cannot read")};
    }
    forget_calls();
    if (!before) {
      before = ProcessState::now();
    }
    set_sent_script(play->script_text);
    const WorkResult result = run_command(commands, play->arguments);
    set_sent_script(std::nullopt);
    // The module's text of this script, all of it, before the marker.
    std::fflush(nullptr);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), play->marker.data(),
              static_cast<DWORD>(play->marker.size()), &written, nullptr);
    // Libraries that cannot be listed may have changed unseen.
    if (result.status != 0 || before->libraries.empty() || !(ProcessState::now() == *before)) {
      return result;
    }
    worker::answer_and_stay(result.status, result.last_line);
  }
}

std::optional<std::string> script_sent;

}  // namespace

const std::optional<std::string>& sent_script() { return script_sent; }
void set_sent_script(std::optional<std::string> text) { script_sent = std::move(text); }

void worker_main(const std::vector<std::string>& args, CommandTable commands) {
  // Interrupts are the supervisor's to handle; it ends the worker.
  SetConsoleCtrlHandler(nullptr, TRUE);
  if (args.size() != 5) {
    TerminateProcess(GetCurrentProcess(), 2);
  }
  const HANDLE monitor_section = handle_argument(args[2]);
  auto* monitor = static_cast<protocol::CallMonitor*>(
      MapViewOfFile(monitor_section, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(protocol::CallMonitor)));
  if (monitor == nullptr) {
    TerminateProcess(GetCurrentProcess(), 2);
  }
  watch_calls(monitor);
  report_crashes();
  worker::connect(handle_argument(args[1]));
  const HANDLE requests = handle_argument(args[3]);
  protocol::Packet packet;
  if (!protocol::receive(requests, packet)) {
    TerminateProcess(GetCurrentProcess(), 2);  // the supervisor is gone
  }
  const auto start = packet.type == protocol::Message::start
                         ? protocol::decode<protocol::WorkerStart>(packet.bytes)
                         : std::nullopt;
  WorkResult result{2, panel_line("its worker was started with a command it cannot read")};
  if (start) {
    switch (start->mode) {
      case protocol::WorkerMode::command:
        result = run_command(commands, start->arguments);
        break;
      case protocol::WorkerMode::serve:
        result = answer(start->arguments, [&] {
          return serve_in_worker(requests, start->arguments, start->check_first);
        });
        break;
      case protocol::WorkerMode::plays:
        result = plays_in_turn(commands, requests, handle_argument(args[4]));
        break;
    }
  }
  worker::finish(result.status, result.last_line);
}
