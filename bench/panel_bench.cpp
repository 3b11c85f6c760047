// The stand-in host's own costs, on the real module under the real loader:
// one refresh at 1x, 4x and 10x the design size (levers at rest, and all
// gliding), PNG encoding of a 1x and a 10x frame, GIF encoding of one frame,
// and a kill/install cycle; then the same module served by a worker process
// as the view has it: a request's round trip, and a refresh with its frame
// through the shared memory, at rest and gliding. Timed with
// QueryPerformanceCounter (Google Benchmark is not built for Windows here);
// each figure is the median of seven rounds.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench/qpc_clock.h"
#include "panel/files/gif.h"
#include "panel/files/paths.h"
#include "panel/files/png.h"
#include "panel/host/panel_host.h"
#include "panel/simulator/simulator_names.h"
#include "panel/supervisor/gauge_worker.h"
#include "panel/worker/work.h"

namespace {

// Microseconds per call of `work`, the median of seven rounds of `calls`;
// `prepare`, if given, runs before each call and is not timed.
double per_call_us(int calls, const std::function<void()>& work,
                   const std::function<void()>& prepare = nullptr) {
  std::vector<double> rounds;
  for (int round = 0; round < 7; ++round) {
    double spent = 0;
    for (int i = 0; i < calls; ++i) {
      if (prepare) prepare();
      const double start = now_ns();
      work();
      spent += now_ns() - start;
    }
    rounds.push_back(spent / 1e3 / calls);
  }
  return median(rounds);
}

void report(const std::string& what, double microseconds) {
  std::printf("  %-44s %10.1f us\n", what.c_str(), microseconds);
}

// Waits until every request sent has its answer; false if the worker ended.
bool answered(GaugeWorker& worker, std::vector<protocol::GaugeState>* states = nullptr) {
  while (worker.unanswered() > 0) {
    if (worker.poll()) {
      return false;
    }
    WaitForSingleObject(worker.wake(), 5);
    for (auto& state : worker.take_states()) {
      if (states != nullptr) states->push_back(std::move(state));
    }
  }
  return true;
}

// A throttle that sweeps the lever's whole travel and back, each engine a
// quarter of a sweep behind the one before: every lever moves every refresh.
double gliding_throttle(unsigned engine, int step) {
  const int period = 200;
  const int phase = (step + static_cast<int>(engine) * period / 4) % period;
  const int half = period / 2;
  return -4096 + 20479.0 * (phase < half ? phase : period - phase) / half;
}

// A state's frame taken as the view takes it: into the last frame's storage,
// or, built against a tree whose worker client cannot, as a new frame, as
// its view took it then.
template <typename Worker>
bool take_frame(Worker& worker, const protocol::GaugeState& state, Frame& shown) {
  if constexpr (requires { worker.frame_into(state, shown); }) {
    return worker.frame_into(state, shown);
  } else {
    auto frame = worker.frame_of(state);
    if (frame) shown = std::move(*frame);
    return frame.has_value();
  }
}

int through_the_worker(const std::string& gau) {
  std::printf("through a worker process:\n");
  for (const int scale : {1, 4}) {
    GaugeStart start{gau, gau,   std::nullopt, DisplaySize{170 * scale, 286 * scale},
                     "",  false, 60,           std::nullopt};
    GaugeWorker worker(start);
    while (!worker.take_loaded()) {
      if (worker.poll()) {
        std::fprintf(stderr, "panel_bench: %s\n", worker.poll()->c_str());
        return 1;
      }
      WaitForSingleObject(worker.wake(), 5);
    }
    worker.send({protocol::Request::install});
    if (!answered(worker)) return 1;
    if (scale == 1) {
      report("request round trip (a set and its answer)", per_call_us(1000, [&] {
               protocol::RequestRecord set{protocol::Request::set};
               set.token = simulator::throttle_lever(1);
               set.value = 8076;
               worker.send(set);
               answered(worker);
             }));
    }
    std::size_t pixels = 0;
    Frame shown;
    const auto tick = [&] {
      worker.send({protocol::Request::tick});
      std::vector<protocol::GaugeState> states;
      answered(worker, &states);
      for (const auto& state : states) {
        if (take_frame(worker, state, shown)) pixels += shown.pixels.size();
      }
    };
    const std::string at = std::to_string(scale) + "x, " + std::to_string(170 * scale) + " x " +
                           std::to_string(286 * scale);
    report("refresh with its frame at " + at, per_call_us(scale == 1 ? 1000 : 200, tick));
    // Every lever kept gliding: a new throttle for each engine every refresh.
    int step = 0;
    report("refresh with its frame, levers gliding, at " + std::to_string(scale) + "x",
           per_call_us(scale == 1 ? 1000 : 200, tick, [&] {
             for (unsigned engine = 1; engine <= simulator::ENGINE_COUNT; ++engine) {
               protocol::RequestRecord set{protocol::Request::set};
               set.token = simulator::throttle_lever(engine);
               set.value = gliding_throttle(engine, step);
               worker.send(set);
             }
             ++step;
             answered(worker);
           }));
    if (pixels == 0) return 1;
    worker.quit(5);
  }
  return 0;
}

}  // namespace

// Levers gliding as `play` runs them from `panel-commands`' gliding script:
// new whole throttles for all four every 10 refreshes, each refresh's frame
// added to an animation where it changed, as play's frame writer adds it.
// Microseconds a frame.
double gliding_frames_in_process(const std::string& gau, int frames) {
  HostOptions options;
  options.size = DisplaySize{170, 286};
  PanelHost host(gau, options);
  host.install();
  std::size_t bytes = 0;
  GifEncoder gif(170, 286, 6, [&](const std::uint8_t*, std::size_t size) { bytes += size; });
  const double start = now_ns();
  for (int step = 0; step < frames; ++step) {
    if (step % 10 == 0) {
      for (unsigned engine = 1; engine <= simulator::ENGINE_COUNT; ++engine) {
        const int phase = (step + static_cast<int>(engine) * 50) % 200;
        host.variables.set(simulator::throttle_lever(engine),
                           -4096 + 20479 * (phase < 100 ? phase : 200 - phase) / 100);
      }
    }
    host.refresh();
    gif.add_frame(host.elements.frame.pixels.data(), host.elements.take_changed());
  }
  const double spent = now_ns() - start;
  gif.finish();
  return bytes == 0 ? 0 : spent / 1e3 / frames;
}

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--worker") {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    worker_main(args, {});  // the view's mode alone: no command of the table
  }
  if (argc == 4 && std::string(argv[2]) == "--gliding-frames") {
    // The in-process cost alone, in ms a frame, for the bench of play's frames.
    std::printf("%.4f\n", gliding_frames_in_process(argv[1], std::atoi(argv[3])) / 1000);
    return 0;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: panel_bench FILE.gau [--gliding-frames N]\n");
    return 2;
  }
  const std::string gau = argv[1];
  std::printf("panel_bench: %s\n", gau.c_str());
  for (const int scale : {1, 4, 10}) {
    HostOptions options;
    options.size = DisplaySize{170 * scale, 286 * scale};
    PanelHost host(gau, options);
    host.install();
    // Every lever at rest: eighteen refreshes with the same throttles.
    const auto settle = [&] {
      for (unsigned engine = 1; engine <= simulator::ENGINE_COUNT; ++engine) {
        host.variables.set(simulator::throttle_lever(engine), 4000.0 * engine - 4096);
      }
      for (int i = 0; i < 18; ++i) {
        host.refresh();
      }
    };
    settle();
    const int calls = scale == 1 ? 2000 : scale == 4 ? 200 : 20;
    report("refresh, levers at rest, at " + std::to_string(scale) + "x, " +
               std::to_string(170 * scale) + " x " + std::to_string(286 * scale),
           per_call_us(calls, [&] { host.refresh(); }));
    int step = 0;
    report("refresh, levers gliding, at " + std::to_string(scale) + "x",
           per_call_us(
               calls, [&] { host.refresh(); },
               [&] {
                 for (unsigned engine = 1; engine <= simulator::ENGINE_COUNT; ++engine) {
                   host.variables.set(simulator::throttle_lever(engine),
                                      gliding_throttle(engine, step));
                 }
                 ++step;
               }));
    settle();
    if (scale == 10) {
      const Frame frame = host.elements.frame;
      std::size_t bytes = 0;
      report("PNG encoding of one 10x frame", per_call_us(5, [&] {
               bytes = encode_png(frame.width, frame.height, frame.pixels.data()).size();
             }));
      std::printf("  %-44s %10zu bytes\n", "PNG of one 10x frame", bytes);
    }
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
  return through_the_worker(host_path(gau));
}
