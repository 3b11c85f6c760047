#include "panel/worker/leftovers.h"

#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <optional>

#include "panel/files/panel_error.h"
#include "panel/files/text.h"

namespace {

using NextThread = LONG(NTAPI*)(HANDLE process, HANDLE thread, ACCESS_MASK access, ULONG attributes,
                                ULONG flags, HANDLE* next);
// ThreadBasicInformation's record: its exit status and id in one ask.
struct ThreadBasics {
  LONG exit_status;
  void* teb;
  HANDLE process_id;
  HANDLE thread_id;
  ULONG_PTR affinity;
  LONG priority;
  LONG base_priority;
};
using QueryThread = LONG(NTAPI*)(HANDLE thread, ULONG what, void* into, ULONG size, ULONG* given);

// The process's own threads one by one, where ntdll has the calls: a
// snapshot lists every thread of every process (7 ms under Wine, twice a
// play). A thread that has ended but whose handle is still held is none.
std::optional<std::vector<DWORD>> own_threads() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  static const auto next_thread = reinterpret_cast<NextThread>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "NtGetNextThread")));
  static const auto query_thread = reinterpret_cast<QueryThread>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryInformationThread")));
  if (next_thread == nullptr || query_thread == nullptr) {
    return std::nullopt;
  }
  std::vector<DWORD> threads;
  HANDLE thread = nullptr;
  HANDLE next = nullptr;
  while (next_thread(GetCurrentProcess(), thread, THREAD_QUERY_LIMITED_INFORMATION, 0, 0, &next) >=
         0) {
    if (thread != nullptr) {
      CloseHandle(thread);
    }
    thread = next;
    ThreadBasics basics{};
    if (query_thread(thread, 0, &basics, sizeof basics, nullptr) >= 0 &&
        basics.exit_status == static_cast<LONG>(STILL_ACTIVE)) {
      threads.push_back(static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(basics.thread_id)));
    }
  }
  if (thread != nullptr) {
    CloseHandle(thread);
  }
  return threads;
}

std::vector<DWORD> running_threads() {
  if (auto threads = own_threads()) {
    return *threads;
  }
  std::vector<DWORD> threads;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    return threads;
  }
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  const DWORD self = GetCurrentProcessId();
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == self) {
      threads.push_back(entry.th32ThreadID);
    }
  }
  CloseHandle(snapshot);
  return threads;
}

// In a worker that plays script after script, the threads the last play's
// unload found are the next load's threads before it: nothing of the
// worker's own runs between the two, so each play lists them once.
bool threads_kept_between_plays = false;
std::optional<std::vector<DWORD>> threads_last_left;

}  // namespace

void keep_threads_between_plays() { threads_kept_between_plays = true; }

std::vector<HMODULE> loaded_libraries() {
  std::vector<HMODULE> libraries(64);
  for (;;) {
    DWORD needed = 0;
    const auto room = static_cast<DWORD>(libraries.size() * sizeof(HMODULE));
    if (K32EnumProcessModules(GetCurrentProcess(), libraries.data(), room, &needed) == 0) {
      return {};
    }
    libraries.resize(needed / sizeof(HMODULE));
    if (needed <= room) {
      std::sort(libraries.begin(), libraries.end());
      return libraries;
    }
  }
}

namespace {

// The lowest free handle value: the one a new handle gets.
std::uintptr_t first_free_handle() {
  HANDLE probe = nullptr;
  if (DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &probe, 0,
                      FALSE, DUPLICATE_SAME_ACCESS) == 0) {
    return 0;
  }
  CloseHandle(probe);
  return reinterpret_cast<std::uintptr_t>(probe);
}

// The values held above `first_free`, tried one by one until 16 in a row
// are none (each try asks the Wine server), and the highest of them.
std::pair<DWORD, std::uintptr_t> held_above(std::uintptr_t first_free) {
  DWORD held = 0;
  std::uintptr_t highest = first_free;
  for (std::uintptr_t value = first_free + 4, none = 0; none < 16; value += 4) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) != 0) {
      ++held;
      highest = value;
      none = 0;
    } else {
      ++none;
    }
  }
  return {held, highest};
}

}  // namespace

DWORD handles_held() {
  DWORD count = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &count) != 0 && count != 0) {
    return count;
  }
  // Wine counts none there. Its handles are given lowest value first: every
  // value below the one a new handle gets is held, and those held above it
  // lie close by.
  const std::uintptr_t first_free = first_free_handle();
  if (first_free == 0) {
    return 0;
  }
  return static_cast<DWORD>(first_free / 4 - 1) + held_above(first_free).first;
}

void fill_handle_gaps() {
  const std::uintptr_t first_free = first_free_handle();
  if (first_free == 0) {
    return;
  }
  const std::uintptr_t highest = held_above(first_free).second;
  // Each new handle takes the lowest free value: kept while it fills a gap.
  for (HANDLE filler = nullptr;;) {
    if (DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &filler, 0,
                        FALSE, DUPLICATE_SAME_ACCESS) == 0) {
      return;
    }
    if (reinterpret_cast<std::uintptr_t>(filler) > highest) {
      CloseHandle(filler);
      return;
    }
  }
}

std::uint64_t memory_held() {
  std::uint64_t held = 0;
  MEMORY_BASIC_INFORMATION region{};
  for (auto* at = static_cast<const char*>(nullptr);
       VirtualQuery(at, &region, sizeof region) == sizeof region;) {
    // Wine shows the areas it keeps for itself as reserved with no access;
    // what it hands out of them shows as reserved with none given, or
    // committed, as every reservation does on Windows. Images count too: one
    // mapped as a resource is in no list of the libraries loaded.
    const bool kept_by_wine = region.State == MEM_RESERVE && region.Protect == PAGE_NOACCESS;
    if (region.State != MEM_FREE && !kept_by_wine) {
      held += region.RegionSize;
    }
    const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    if (next <= at) {
      break;
    }
    at = next;
  }
  return held;
}

Leftovers Leftovers::now() {
  Leftovers snapshot;
  snapshot.threads_ = threads_last_left ? *threads_last_left : running_threads();
  threads_last_left.reset();
  return snapshot;
}

std::vector<std::string> Leftovers::left_by_module(const void* base) const {
  std::vector<std::string> problems;
  unsigned started = 0;
  std::vector<DWORD> threads = running_threads();
  for (const DWORD thread : threads) {
    if (std::find(threads_.begin(), threads_.end(), thread) == threads_.end()) {
      ++started;
    }
  }
  if (threads_kept_between_plays && started == 0) {
    threads_last_left = std::move(threads);
  }
  if (started > 0) {
    problems.push_back(std::to_string(started) +
                       " thread(s) the module started still run after it was unloaded");
  }
  HMODULE still = nullptr;
  if (base != nullptr &&
      GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(base), &still) &&
      still != nullptr) {
    problems.push_back("the module's image at " + hex(reinterpret_cast<std::uintptr_t>(base)) +
                       " is still mapped after it was unloaded (it loaded itself again)");
  }
  return problems;
}

void refuse_leftovers(const Leftovers& before, const void* base, const std::string& path) {
  if (const auto left = before.left_by_module(base); !left.empty()) {
    throw PanelError(path, left.front());
  }
}
