// The stand-in host's own costs, on the real module under the real loader:
// one composed refresh at 1x, 4x and 10x the design size, PNG and GIF
// encoding of one frame, and a kill/install cycle. Timed with
// QueryPerformanceCounter (Google Benchmark is not built for Windows
// here); each figure is the median of seven rounds.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench/qpc_clock.h"
#include "panel/files/gif.h"
#include "panel/files/png.h"
#include "panel/host/panel_host.h"
#include "panel/protocol/simulator_names.h"

namespace {

// Microseconds per call of `work`, the median of seven rounds of `calls`.
double per_call_us(int calls, const std::function<void()>& work) {
  std::vector<double> rounds;
  for (int round = 0; round < 7; ++round) {
    const double start = now_ns();
    for (int i = 0; i < calls; ++i) {
      work();
    }
    rounds.push_back((now_ns() - start) / 1e3 / calls);
  }
  return median(rounds);
}

void report(const std::string& what, double microseconds) {
  std::printf("  %-44s %10.1f us\n", what.c_str(), microseconds);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: panel_bench FILE.gau\n");
    return 2;
  }
  const std::string gau = argv[1];
  std::printf("panel_bench: %s\n", gau.c_str());
  for (const int scale : {1, 4, 10}) {
    HostOptions options;
    options.size = DisplaySize{170 * scale, 286 * scale};
    PanelHost host(gau, options);
    for (unsigned engine = 1; engine <= simulator::ENGINE_COUNT; ++engine) {
      host.variables.set(simulator::throttle_lever(engine), 4000.0 * engine - 4096);
    }
    host.install();
    for (int i = 0; i < 18; ++i) {
      host.refresh();
    }
    const int calls = scale == 1 ? 2000 : scale == 4 ? 200 : 20;
    report("refresh (update, generate, draw) at " + std::to_string(scale) + "x, " +
               std::to_string(170 * scale) + " x " + std::to_string(286 * scale),
           per_call_us(calls, [&] { host.refresh(); }));
    if (scale == 1) {
      report("draw alone at 1x", per_call_us(calls, [&] { host.gauge().draw_routine(); }));
      const Frame frame = host.elements.frame;
      std::size_t bytes = 0;
      report("PNG encoding of one 1x frame", per_call_us(200, [&] {
               bytes += encode_png(frame.width, frame.height, frame.pixels.data()).size();
             }));
      // Two frames a lever apart, alternating, as a session's frames differ.
      host.variables.set(simulator::throttle_lever(3), 8076);
      host.refresh();
      const Frame moved = host.elements.frame;
      GifEncoder gif(frame.width, frame.height, 6,
                     [&](const std::uint8_t*, std::size_t size) { bytes += size; });
      gif.add_frame(frame.pixels.data());
      bool flip = false;
      report("GIF encoding of one 1x frame (a lever moved)", per_call_us(200, [&] {
               gif.add_frame((flip ? frame : moved).pixels.data());
               flip = !flip;
             }));
      report("kill and install at 1x", per_call_us(1000, [&] {
               host.kill();
               host.install();
             }));
      if (bytes == 0) {
        return 1;  // keeps the encoders' work from being thrown away
      }
    }
    host.kill();
  }
  return 0;
}
