// The least a console program's start costs: KERNEL32 and msvcrt only, as
// panel.exe's batch commands import them. Prints one line and ends.
#include <cstdio>

int main() {
  std::puts("start floor");
  return 0;
}
