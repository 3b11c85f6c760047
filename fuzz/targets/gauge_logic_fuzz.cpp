// The gauge's own logic on random host records: each input is a run of
// calls, every one checked against its definition as the seeded random
// test checks it. A call is an operation byte and its operands:
//   0 a lever strip's mouse handler: engine, flags, whether the background
//     has an image, its displayed height, the pointer;
//   1 a lever's position callback: lever, the sample's bit pattern;
//   2 the bottom icon's callback: variable bytes, the icon's image flags.
// The levers' histories start from zero with each input, as does the model
// they are checked against.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "display/lever_smoothing.h"
#include "display/quadrant_elements.h"
#include "input/lever_input.h"
#include "module/gauge_module.h"
#include "tests/support/exact_quotient.h"
#include "tests/support/lever_mean_model.h"

namespace {

class Operands {
 public:
  Operands(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return size_ == 0; }
  template <typename T>
  T take() {
    T value{};
    const std::size_t count = sizeof value < size_ ? sizeof value : size_;
    std::memcpy(&value, data_, count);
    data_ += count;
    size_ -= count;
    return value;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

unsigned long long calls = 0;

// The host's side: the handlers reach only trigger_key_event, which keeps
// what it was sent without allocating, so a run spends its time in the
// gauge's code.
struct SentEvents {
  unsigned count = 0;
  ID event_id = 0;
  SINT32 value = 0;
} sent;

UINT32 HOST_API record_key_event(ID event_id, UINT32 value) {
  ++sent.count;
  sent.event_id = event_id;
  sent.value = static_cast<SINT32>(value);
  return 0;
}

PANELS panels_table() {
  PANELS table{};
  table.trigger_key_event = record_key_event;
  return table;
}

PANELS host_table = panels_table();
IMAGE background_image{};

void report_calls() { std::fprintf(stderr, "gauge_logic_fuzz: %llu callback calls\n", calls); }

void check(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "gauge_logic_fuzz: %s\n", what);
    __builtin_trap();
  }
}

void mouse(Operands& in) {
  constexpr MOUSE_HANDLER handlers[] = {lever_mouse_cb<1>, lever_mouse_cb<2>, lever_mouse_cb<3>,
                                        lever_mouse_cb<4>};
  sent = SentEvents{};
  const unsigned engine = in.take<std::uint8_t>() % 4;
  const auto flags = in.take<FLAGS32>();
  const bool has_image = in.take<std::uint8_t>() % 64 != 0;
  const auto height = in.take<SINT32>();
  PIXPOINT point{in.take<SINT32>(), in.take<SINT32>()};
  background_image.dim = {170, height};
  quadrant_background.image_data = has_image ? &background_image : nullptr;
  check(handlers[engine](&point, flags) == 0, "a handler returned non-zero");
  if (!has_image || height <= 0) {
    check(sent.count == 0, "an event without a usable background");
    return;
  }
  check(sent.count == 1 && sent.event_id == 0x1011C + engine, "the event's count or id");
  check(is_bounded_true_quotient(height, point.y, sent.value), "the event's value");
}

void lever(Operands& in, LeverMeanModel& model) {
  ELEMENT_SLIDER* levers[] = {&lever_1, &lever_2, &lever_3, &lever_4};
  const unsigned index = in.take<std::uint8_t>() % 4;
  const auto sample = std::bit_cast<FLOAT64>(in.take<std::uint64_t>());
  const FLOAT64 expected = model.push(index, sample);
  levers[index]->source_var_y.var_value.n = sample;
  const FLOAT64 got = levers[index]->callback_y(&levers[index]->source_var_y);
  check(LeverMeanModel::matches(expected, got), "a lever's average");
}

void icon(Operands& in) {
  MODULE_VAR var{};
  const auto bytes = in.take<std::uint64_t>();
  std::memcpy(&var.var_value, &bytes, sizeof bytes);
  const auto before = in.take<FLAGS32>();
  bottom_icon.header.image_flags = before;
  const FLOAT64 got = bottom_icon_cb(&var);
  check(got == static_cast<FLOAT64>(static_cast<SINT32>(bytes & 0xFFFFFFFFu)), "the icon's value");
  check(bottom_icon.header.image_flags == (before & ~0x40000000u), "the icon's flags");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = [] {
    ImportTable.PANELSentry = &host_table;
    std::atexit(report_calls);
    return true;
  }();
  (void)ready;
  std::memset(lever_history, 0, sizeof lever_history);
  LeverMeanModel model;
  Operands in(data, size);
  while (!in.empty()) {
    switch (in.take<std::uint8_t>() % 3) {
      case 0:
        mouse(in);
        break;
      case 1:
        lever(in, model);
        break;
      default:
        icon(in);
    }
    ++calls;
  }
  return 0;
}
