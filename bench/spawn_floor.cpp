// The floor of a runner that starts a fresh process per script: COUNT
// processes of PROGRAM, at most PARALLEL at a time, each started and
// waited for as the panel starts its workers, nothing else done. Prints
// the wall time.
//   spawn_floor PROGRAM COUNT PARALLEL
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: spawn_floor PROGRAM COUNT PARALLEL\n");
    return 2;
  }
  const std::wstring program = argv[1];
  const long count = std::wcstol(argv[2], nullptr, 10);
  const long parallel = std::wcstol(argv[3], nullptr, 10);
  LARGE_INTEGER frequency, started, ended;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&started);
  // The children's streams go nowhere, as a worker's go to its supervisor.
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  const HANDLE nowhere =
      CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &inherited, OPEN_EXISTING, 0, nullptr);
  std::vector<HANDLE> running;
  long launched = 0;
  while (launched < count || !running.empty()) {
    while (launched < count && static_cast<long>(running.size()) < parallel) {
      std::wstring command = L"\"" + program + L"\"";
      STARTUPINFOW startup{};
      startup.cb = sizeof startup;
      startup.dwFlags = STARTF_USESTDHANDLES;
      startup.hStdInput = startup.hStdOutput = startup.hStdError = nowhere;
      PROCESS_INFORMATION process{};
      if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                          nullptr, &startup, &process)) {
        std::fprintf(stderr, "spawn_floor: cannot start the program\n");
        return 2;
      }
      CloseHandle(process.hThread);
      running.push_back(process.hProcess);
      ++launched;
    }
    const DWORD woke =
        WaitForMultipleObjects(static_cast<DWORD>(running.size()), running.data(), FALSE, INFINITE);
    const std::size_t which = woke - WAIT_OBJECT_0;
    CloseHandle(running[which]);
    running.erase(running.begin() + static_cast<std::ptrdiff_t>(which));
  }
  QueryPerformanceCounter(&ended);
  std::printf("%ld processes, %ld at a time: %.1f ms\n", count, parallel,
              1000.0 * static_cast<double>(ended.QuadPart - started.QuadPart) /
                  static_cast<double>(frequency.QuadPart));
  return 0;
}
