// The floor of a runner that starts a fresh process per script: COUNT
// processes of PROGRAM, PARALLEL threads each starting one and waiting for
// it, then the next, as the panel's runner threads start their workers;
// nothing else done. Prints the wall time.
//   spawn_floor PROGRAM COUNT PARALLEL
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Floor {
  std::wstring program;
  long count = 0;
  volatile LONG started = 0;
  volatile LONG failed = 0;
  HANDLE nowhere = nullptr;
};

DWORD WINAPI start_in_turn(void* context) {
  auto& floor = *static_cast<Floor*>(context);
  while (InterlockedIncrement(&floor.started) <= floor.count) {
    std::wstring command = L"\"" + floor.program + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = floor.nowhere;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(floor.program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &process)) {
      InterlockedIncrement(&floor.failed);
      return 1;
    }
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hProcess);
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: spawn_floor PROGRAM COUNT PARALLEL\n");
    return 2;
  }
  Floor floor;
  floor.program = argv[1];
  floor.count = std::wcstol(argv[2], nullptr, 10);
  const long parallel = std::wcstol(argv[3], nullptr, 10);
  if (floor.count < 1 || parallel < 1 || parallel > MAXIMUM_WAIT_OBJECTS) {
    std::fprintf(stderr, "spawn_floor: COUNT from 1, PARALLEL from 1 to 64\n");
    return 2;
  }
  // The children's streams go nowhere, as a worker's go to its supervisor.
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  floor.nowhere =
      CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &inherited, OPEN_EXISTING, 0, nullptr);
  LARGE_INTEGER frequency, started, ended;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&started);
  std::vector<HANDLE> threads;
  for (long i = 0; i < parallel; ++i) {
    if (const HANDLE thread = CreateThread(nullptr, 0, start_in_turn, &floor, 0, nullptr)) {
      threads.push_back(thread);
    }
  }
  WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, INFINITE);
  QueryPerformanceCounter(&ended);
  for (const HANDLE thread : threads) {
    CloseHandle(thread);
  }
  if (static_cast<long>(threads.size()) != parallel || floor.failed != 0) {
    std::fprintf(stderr, "spawn_floor: cannot start the program\n");
    return 2;
  }
  std::printf("%ld processes, %ld at a time: %.1f ms\n", floor.count, parallel,
              1000.0 * static_cast<double>(ended.QuadPart - started.QuadPart) /
                  static_cast<double>(frequency.QuadPart));
  return 0;
}
