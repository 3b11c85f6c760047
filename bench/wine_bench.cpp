// Times the real queltTovrThrottles.gau under the Windows loader (Wine here):
// loads the file, serves it through a lean host, reaches each callback
// through its records as a host does, and times it with QueryPerformanceCounter
// against the called floor compiled for i686 in this same program. Google
// Benchmark has no MinGW build, so this is a small harness of its own: each
// figure is the median of several runs of many calls, the runs of all
// figures interleaved so that a busy moment of the machine hits them alike.
//   wine_bench PATH-TO-GAU
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench/called_floor.h"
#include "bench/qpc_clock.h"

namespace {

PANELS lean_host{};
IMAGE background{0, nullptr, {170, 286}};
FLOAT64 throttle_position[4] = {16383, 8076, 0, -4096};
volatile UINT32 events_sent = 0;
volatile FLOAT64 sink = 0;
// Read afresh for each throughput call, in an SSE register: a constant would
// be stored as two 4-byte halves, which the callback's 8-byte load cannot
// forward from, and the stall would be timed instead of the call.
volatile FLOAT64 sample = 8076;
MOUSERECT* installed_rects = nullptr;

// Element kinds and the throttle variable's numbering, as the host knows them.
constexpr UINT32 SLIDER = ELEMENT_TYPE_SLIDER;
constexpr UINT32 ICON = ELEMENT_TYPE_ICON;

ELEMENT_HEADER* next_of(ELEMENT_HEADER* element) {
  return element->next_element != nullptr ? element->next_element[0] : nullptr;
}

void HOST_API install_tree(ELEMENT_HEADER* root, void*) {
  reinterpret_cast<ELEMENT_STATIC_IMAGE*>(root)->image_data = &background;
}

void HOST_API update_tree(ELEMENT_HEADER* root) {
  for (ELEMENT_HEADER* element = root; element != nullptr; element = next_of(element)) {
    if (element->element_type == SLIDER) {
      auto* slider = reinterpret_cast<ELEMENT_SLIDER*>(element);
      slider->source_var_y.var_value.n = throttle_position[(slider->source_var_y.id - 128) / 35];
      sink = slider->callback_y(&slider->source_var_y);
    } else if (element->element_type == ICON) {
      auto* icon = reinterpret_cast<ELEMENT_ICON*>(element);
      icon->source_var.var_value.d = 0;
      sink = icon->callback(&icon->source_var);
    }
  }
}

void HOST_API install_rects(MOUSERECT* rects, GAUGEHDR*, PIXPOINT*) { installed_rects = rects; }
void HOST_API ignore_tree(ELEMENT_HEADER*) {}
void HOST_API ignore_rects(MOUSERECT*, GAUGEHDR*) {}
UINT32 HOST_API count_event(ID, UINT32) {
  events_sent = events_sent + 1;
  return events_sent;
}

constexpr int CALLS = 1'000'000;
constexpr int RUNS = 21;

// One measured figure: a name, what it includes, and a run of CALLS calls.
struct Figure {
  const char* name;
  const char* label;
  double (*run)(void* subject);
  void* subject;
  std::vector<double> ns_per_call;
};

// Calls free to overlap: each call's sample is set afresh, its result sunk.
double run_throughput(void* subject) {
  auto* slider = static_cast<ELEMENT_SLIDER*>(subject);
  const ELEMENT_CALLBACK callback = slider->callback_y;
  MODULE_VAR* var = &slider->source_var_y;
  const double start = now_ns();
  for (int call = 0; call < CALLS; ++call) {
    var->var_value.n = sample;
    sink = callback(var);
  }
  return (now_ns() - start) / CALLS;
}

// Each call's sample is the previous call's result.
double run_latency(void* subject) {
  auto* slider = static_cast<ELEMENT_SLIDER*>(subject);
  const ELEMENT_CALLBACK callback = slider->callback_y;
  MODULE_VAR* var = &slider->source_var_y;
  var->var_value.n = sample;
  const double start = now_ns();
  for (int call = 0; call < CALLS; ++call) {
    var->var_value.n = callback(var);
  }
  const double elapsed = now_ns() - start;
  sink = var->var_value.n;
  return elapsed / CALLS;
}

double run_icon(void* subject) {
  auto* icon = static_cast<ELEMENT_ICON*>(subject);
  const double start = now_ns();
  for (int call = 0; call < CALLS; ++call) {
    icon->source_var.var_value.d = 7;
    sink = icon->callback(&icon->source_var);
  }
  return (now_ns() - start) / CALLS;
}

double run_mouse(void* subject) {
  auto* rect = static_cast<MOUSERECT*>(subject);
  PIXPOINT point{100, 145};
  const double start = now_ns();
  for (int call = 0; call < CALLS; ++call) {
    point.y = 145 + (call & 7);
    sink = rect->mouse_function(&point, MOUSE_LEFTDRAG);
  }
  return (now_ns() - start) / CALLS;
}

double run_update(void* subject) {
  auto* header = static_cast<GAUGEHDR*>(subject);
  const double start = now_ns();
  for (int call = 0; call < CALLS / 10; ++call) {
    header->update_routine();
  }
  return (now_ns() - start) / (CALLS / 10);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: wine_bench PATH-TO-GAU\n");
    return 2;
  }
  HMODULE module = LoadLibraryA(argv[1]);
  if (module == nullptr) {
    std::fprintf(stderr, "%s: cannot be loaded (error %lu)\n", argv[1], GetLastError());
    return 2;
  }
  auto* import_table = reinterpret_cast<GAUGESIMPORT*>(GetProcAddress(module, "ImportTable"));
  auto* linkage = reinterpret_cast<GAUGESLINKAGE*>(GetProcAddress(module, "Linkage"));
  if (import_table == nullptr || linkage == nullptr || linkage->gauge_header_ptr[0] == nullptr) {
    std::fprintf(stderr, "%s: no ImportTable, Linkage or gauge\n", argv[1]);
    return 2;
  }
  lean_host.element_list_query = ignore_tree;
  lean_host.element_list_install = install_tree;
  lean_host.element_list_initialize = ignore_tree;
  lean_host.element_list_update = update_tree;
  lean_host.element_list_kill = ignore_tree;
  lean_host.mouse_list_install = install_rects;
  lean_host.mouse_list_register = ignore_rects;
  lean_host.mouse_list_unregister = ignore_rects;
  lean_host.trigger_key_event = count_event;
  import_table->PANELSentry = &lean_host;
  linkage->ModuleInit();
  GAUGEHDR* header = linkage->gauge_header_ptr[0];
  header->install_routine(nullptr);
  header->initialize_routine();

  // The levers in chain order, found as the host finds them; the icon; the
  // strip of the third engine.
  ELEMENT_SLIDER* levers[4] = {};
  ELEMENT_ICON* icon = nullptr;
  for (ELEMENT_HEADER* element = *header->elements_list; element != nullptr;
       element = next_of(element)) {
    if (element->element_type == SLIDER) {
      auto* slider = reinterpret_cast<ELEMENT_SLIDER*>(element);
      levers[(slider->source_var_y.id - 128) / 35] = slider;
    } else if (element->element_type == ICON) {
      icon = reinterpret_cast<ELEMENT_ICON*>(element);
    }
  }
  MOUSERECT* strip_3 = nullptr;
  for (MOUSERECT* rect = installed_rects; rect != nullptr && rect->rect_type != MOUSE_RECT_EOL;
       ++rect) {
    if (rect->mouse_function != nullptr && rect->relative_box.x == 90) {
      strip_3 = rect;
    }
  }
  if (levers[0] == nullptr || levers[3] == nullptr || icon == nullptr || strip_3 == nullptr) {
    std::fprintf(stderr, "%s: the levers, the icon or the strips are missing\n", argv[1]);
    return 2;
  }

  static ELEMENT_SLIDER floor_slider{};
  floor_slider.callback_y = called_floor;
  const char* floor_label =
      "called floor: call with the callback's signature, 17 moves, store, 17 additions oldest "
      "first, one division";
  std::vector<Figure> figures = {
      {"called floor, throughput", floor_label, run_throughput, &floor_slider, {}},
      {"lever 1 callback, throughput", "through lever_1's record", run_throughput, levers[0], {}},
      {"lever 2 callback, throughput", "through lever_2's record", run_throughput, levers[1], {}},
      {"lever 3 callback, throughput", "through lever_3's record", run_throughput, levers[2], {}},
      {"lever 4 callback, throughput", "through lever_4's record", run_throughput, levers[3], {}},
      {"called floor, latency", floor_label, run_latency, &floor_slider, {}},
      {"lever 1 callback, latency",
       "each call fed the previous result",
       run_latency,
       levers[0],
       {}},
      {"lever 4 callback, latency",
       "each call fed the previous result",
       run_latency,
       levers[3],
       {}},
      {"bottom icon callback", "through the icon's record", run_icon, icon, {}},
      {"lever mouse handler", "engine 3's strip, a drag at y 145..152", run_mouse, strip_3, {}},
      {"gauge update", "update_routine through the lean host's walk", run_update, header, {}},
  };
  for (Figure& figure : figures) {
    figure.run(figure.subject);  // warm up
  }
  for (int run = 0; run < RUNS; ++run) {
    for (Figure& figure : figures) {
      figure.ns_per_call.push_back(figure.run(figure.subject));
    }
  }
  header->kill_routine();
  linkage->ModuleDeinit();

  std::printf("The real %s under the Windows loader, medians of %d runs of %d calls\n", argv[1],
              RUNS, CALLS);
  const double floor_throughput = median(figures[0].ns_per_call);
  const double floor_latency = median(figures[5].ns_per_call);
  for (const Figure& figure : figures) {
    const double ns = median(figure.ns_per_call);
    const bool latency = figure.run == run_latency;
    const bool lever = figure.run == run_throughput || latency;
    if (lever) {
      std::printf("%-30s %7.2f ns  %5.2fx floor  (%s)\n", figure.name, ns,
                  ns / (latency ? floor_latency : floor_throughput), figure.label);
    } else {
      std::printf("%-30s %7.2f ns             (%s)\n", figure.name, ns, figure.label);
    }
  }
  return 0;
}
