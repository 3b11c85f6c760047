// A long run of the panel host on the real module: install/kill cycles and
// drag reports, with the process's committed memory and handles watched.
#include <gtest/gtest.h>
#include <windows.h>

// After windows.h, which it needs.
#include <psapi.h>

#include <cstdint>
#include <cstdio>
#include <optional>

#include "panel/host/panel_host.h"
#include "tests/support/module_path.h"

namespace {

// The process's committed private memory. Wine leaves PrivateUsage at 0 but
// keeps PagefileUsage, which Windows also reports as the commit charge.
SIZE_T private_bytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  EXPECT_TRUE(GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters));
  return counters.PagefileUsage;
}

// How many handles the process holds, as the value of the next one it is
// given: handles take the lowest free slot of the process's table, four
// apart, so every handle a cycle leaves open pushes the next one up. (Wine
// counts no handles for GetProcessHandleCount, always 0.)
std::uintptr_t next_handle() {
  HANDLE probe = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  EXPECT_NE(probe, nullptr);
  CloseHandle(probe);
  return reinterpret_cast<std::uintptr_t>(probe);
}

TEST(Soak, InstallKillCyclesAndDragReportsKeepMemoryAndHandlesFlatAndDeliverEveryEvent) {
  PanelHost host(GAU_PATH, HostOptions{});
  std::uint64_t delivered = 0;
  host.variables.on_event = [&](const KeyEventRecord& event) {
    delivered += event.event_id == 0x1011E ? 1 : 0;
  };

  auto cycle = [&](int count) {
    for (int i = 0; i < count; ++i) {
      host.install();
      host.refresh();
      host.kill();
    }
  };
  cycle(100);  // let the allocator reach its working size
  const SIZE_T memory_before = private_bytes();
  const std::uintptr_t handles_before = next_handle();
  cycle(10000 - 100);
  const SIZE_T memory_after_cycles = private_bytes();
  const std::uintptr_t handles_after_cycles = next_handle();

  host.install();
  host.mouse.press(100, 145);
  for (int i = 0; i < 1000000; ++i) {
    host.mouse.drag(100 + i % 7, (i * 37) % 600 - 150);
  }
  host.mouse.release();
  host.refresh();
  host.kill();
  const SIZE_T memory_after_drags = private_bytes();

  EXPECT_GT(memory_before, 0u);
  EXPECT_GT(handles_before, 0u);
  const std::uintptr_t handles_at_end = next_handle();
  std::printf(
      "private bytes %lu before, %lu after 10000 cycles, %lu after 1000000 drags; next handle "
      "0x%lx before, 0x%lx after the cycles, 0x%lx at the end\n",
      static_cast<unsigned long>(memory_before), static_cast<unsigned long>(memory_after_cycles),
      static_cast<unsigned long>(memory_after_drags), static_cast<unsigned long>(handles_before),
      static_cast<unsigned long>(handles_after_cycles), static_cast<unsigned long>(handles_at_end));
  EXPECT_EQ(delivered, 1000001u);
  EXPECT_EQ(host.variables.events_seen, 1000001u);
  // A leak of 110 bytes a cycle, or of one byte a drag report, passes 1 MiB.
  constexpr SIZE_T allowance = 1024 * 1024;
  EXPECT_LT(memory_after_cycles, memory_before + allowance);
  EXPECT_LT(memory_after_drags, memory_before + allowance);
  // A handle left open by one cycle in a hundred passes 32 more handles.
  constexpr std::uintptr_t handle_allowance = 32 * 4;
  EXPECT_LE(handles_after_cycles, handles_before + handle_allowance);
  EXPECT_LE(handles_at_end, handles_before + handle_allowance);
}

}  // namespace
