// Per-call cost of the gauge's callbacks and of one element-tree update
// through a lean stand-in host, against floors of the averaging work: the
// bare 17 additions and division inline, and the honest floor, a called
// function with the callback's signature that also shifts its history. The
// lever callback and the called floor are each timed twice: with calls that
// may overlap (throughput) and with each call fed the previous result
// (latency). Each benchmark's label says what it includes. Also counts heap
// allocations made inside the timed loops (the target is none).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "bench/called_floor.h"
#include "display/lever_smoothing.h"
#include "display/quadrant_elements.h"
#include "input/lever_input.h"
#include "module/gauge_module.h"

namespace {

std::atomic<long> allocations{0};

}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* block = std::malloc(size == 0 ? 1 : size)) {
    return block;
  }
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace {

// A host that only does what an update needs: make each binding current and
// call its callback. Key events are counted, not kept.
UINT32 events_sent = 0;
FLOAT64 throttle_position[ENGINE_COUNT] = {16383, 8076, 0, -4096};

void HOST_API update_tree(ELEMENT_HEADER* root) {
  for (ELEMENT_HEADER* element = root; element != nullptr;
       element = element->next_element != nullptr ? element->next_element[0] : nullptr) {
    if (element->element_type == ELEMENT_TYPE_SLIDER) {
      auto* slider = reinterpret_cast<ELEMENT_SLIDER*>(element);
      slider->source_var_y.var_value.n =
          throttle_position[(slider->source_var_y.id - VAR_THROTTLE_LEVER_POS_1) /
                            VAR_THROTTLE_LEVER_POS_STRIDE];
      benchmark::DoNotOptimize(slider->callback_y(&slider->source_var_y));
    } else if (element->element_type == ELEMENT_TYPE_ICON) {
      auto* icon = reinterpret_cast<ELEMENT_ICON*>(element);
      icon->source_var.var_value.d = 0;
      benchmark::DoNotOptimize(icon->callback(&icon->source_var));
    }
  }
}

UINT32 HOST_API count_event(ID, UINT32 value) {
  benchmark::DoNotOptimize(value);
  return ++events_sent;
}

PANELS lean_host{};
IMAGE background{0, nullptr, {170, 286}};

void attach_host() {
  lean_host.element_list_update = update_tree;
  lean_host.trigger_key_event = count_event;
  ImportTable.PANELSentry = &lean_host;
  quadrant_background.image_data = &background;
}

void report_allocations(benchmark::State& state, long before) {
  state.counters["allocs_per_call"] = benchmark::Counter(
      static_cast<double>(allocations.load() - before), benchmark::Counter::kAvgIterations);
}

void BM_Floor17AddsAndDivide(benchmark::State& state) {
  state.SetLabel("inline, no call, no shift: 17 additions oldest first, one division");
  FLOAT64 slot[18];
  for (unsigned i = 0; i < 18; ++i) {
    slot[i] = 100.0 + i;
  }
  const long before = allocations.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(slot);
    FLOAT64 total = slot[17];
    for (unsigned i = 17; i-- > 0;) {
      total += slot[i];
    }
    benchmark::DoNotOptimize(total / 18.0);
  }
  report_allocations(state, before);
}
BENCHMARK(BM_Floor17AddsAndDivide);

constexpr const char* CALLED_FLOOR_LABEL =
    "called floor: a call with the callback's signature, 17 moves, the store, "
    "17 additions oldest first, one division";
constexpr const char* LEVER_CALLBACK_LABEL = "lever_1's callback_y, called through its record";

// Times `callback` on `var`, either with calls free to overlap or with each
// call's sample the previous call's result, so that one call's whole
// latency, from its sample to its quotient, lies on the measured path.
void time_lever_callback(benchmark::State& state, ELEMENT_CALLBACK callback, MODULE_VAR& var,
                         bool chained) {
  var.var_value.n = 8076;
  const long before = allocations.load();
  if (chained) {
    for (auto _ : state) {
      var.var_value.n = callback(&var);
    }
  } else {
    for (auto _ : state) {
      benchmark::DoNotOptimize(var);
      benchmark::DoNotOptimize(callback(&var));
    }
  }
  benchmark::DoNotOptimize(var);
  report_allocations(state, before);
}

MODULE_VAR floor_var{};

void BM_CalledFloorThroughput(benchmark::State& state) {
  state.SetLabel(CALLED_FLOOR_LABEL);
  time_lever_callback(state, called_floor, floor_var, false);
}
BENCHMARK(BM_CalledFloorThroughput);

void BM_LeverPositionCallbackThroughput(benchmark::State& state) {
  state.SetLabel(LEVER_CALLBACK_LABEL);
  attach_host();
  time_lever_callback(state, lever_1.callback_y, lever_1.source_var_y, false);
}
BENCHMARK(BM_LeverPositionCallbackThroughput);

void BM_CalledFloorLatency(benchmark::State& state) {
  state.SetLabel(CALLED_FLOOR_LABEL);
  time_lever_callback(state, called_floor, floor_var, true);
}
BENCHMARK(BM_CalledFloorLatency);

void BM_LeverPositionCallbackLatency(benchmark::State& state) {
  state.SetLabel(LEVER_CALLBACK_LABEL);
  attach_host();
  time_lever_callback(state, lever_1.callback_y, lever_1.source_var_y, true);
}
BENCHMARK(BM_LeverPositionCallbackLatency);

// The same work without the host's call through the element record: what
// the shift, the sum and the division cost by themselves.
void BM_LeverHistoryPushMeanInline(benchmark::State& state) {
  state.SetLabel("inline: the module's shift, sum and division, no call");
  FLOAT64 sample = 8076;
  const long before = allocations.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(sample);
    benchmark::DoNotOptimize(lever_history_push_mean(lever_history[1], sample));
  }
  report_allocations(state, before);
}
BENCHMARK(BM_LeverHistoryPushMeanInline);

void BM_LeverMouseHandler(benchmark::State& state) {
  attach_host();
  PIXPOINT point{100, 145};
  const long before = allocations.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(point);
    benchmark::DoNotOptimize(quadrant_mouse_rects[4].mouse_function(&point, MOUSE_LEFTDRAG));
  }
  report_allocations(state, before);
}
BENCHMARK(BM_LeverMouseHandler);

void BM_BottomIconCallback(benchmark::State& state) {
  attach_host();
  MODULE_VAR& var = bottom_icon.source_var;
  var.var_value.d = 7;
  const long before = allocations.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(var);
    benchmark::DoNotOptimize(bottom_icon.callback(&var));
  }
  report_allocations(state, before);
}
BENCHMARK(BM_BottomIconCallback);

void BM_GaugeUpdateThroughHost(benchmark::State& state) {
  attach_host();
  const long before = allocations.load();
  for (auto _ : state) {
    gauge_update();
  }
  report_allocations(state, before);
}
BENCHMARK(BM_GaugeUpdateThroughHost);

}  // namespace

BENCHMARK_MAIN();
