/*
 * Sets up the element records as constant-initialised data, so the whole chain is in place before
 * any code runs, and defines the callbacks the host calls through it. Each record reaches its
 * successor through a null-ended array, giving the order background, levers 2, 3, 1, 4, icon. A
 * lever's callback feeds its bound value into its own history, while the icon's callback also
 * edits its own record.
 */
#include "display/quadrant_elements.h"

#include "display/lever_smoothing.h"
#include "resources/quadrant_picture_table.h"

constinit lever_history_t lever_history[ENGINE_COUNT] = {};

FLOAT64 LEVER_BODY_API lever_history_push_binding(lever_history_t& history, MODULE_VAR* var) {
  // Reads the double member. A NaN sample spoils 18 results and then drops out, because the sum is
  // rebuilt on each call.
  return lever_history_push_mean(history, var->var_value.n);
}

namespace {

// An element's header, its bitmap and design position from the picture table.
constexpr ELEMENT_HEADER element_header(UINT32 kind, QuadrantPictureIndex picture,
                                        ELEMENT_HEADER** next, FAILURE_RECORD* failures) {
  return ELEMENT_HEADER{
      kind,
      quadrant_pictures[picture].number,
      {quadrant_pictures[picture].x, quadrant_pictures[picture].y},
      {},
      {},
      &quadrant_gauge_header,
      nullptr,
      next,
      failures,
      ELEMENT_IMAGE_FLAGS,
      0,
      0,
  };
}

template <unsigned Engine>
constexpr ELEMENT_SLIDER lever_slider(ELEMENT_HEADER** next) {
  // Needs the lever pictures to be consecutive in engine order: engine 3 takes PICTURE_LEVER_1 +
  // 2.
  constexpr auto picture = static_cast<QuadrantPictureIndex>(PICTURE_LEVER_1 + Engine - 1);
  // The x half stays unbound, with zero scale and no callback, so movement comes from y alone;
  // engine 3 binds variable 128 + 35 * 2 = 198.
  return ELEMENT_SLIDER{
      element_header(ELEMENT_TYPE_SLIDER, picture, next, lever_failure_list[Engine - 1]),
      nullptr,
      MODULE_VAR{},
      0.0,
      nullptr,
      0,
      MODULE_VAR{throttle_lever_var(Engine), nullptr, 0, 0, {}, {}},
      LEVER_Y_SCALE,
      lever_position_cb<Engine>,
      0,
      {},
  };
}

constinit ELEMENT_HEADER* quadrant_background_next[] = {&lever_2.header, nullptr};
constinit ELEMENT_HEADER* lever_2_next[] = {&lever_3.header, nullptr};
constinit ELEMENT_HEADER* lever_3_next[] = {&lever_1.header, nullptr};
constinit ELEMENT_HEADER* lever_1_next[] = {&lever_4.header, nullptr};
constinit ELEMENT_HEADER* lever_4_next[] = {&bottom_icon.header, nullptr};

}  // namespace

constinit FAILURE_RECORD lever_failure_list[ENGINE_COUNT][2] = {
    {{LEVER_FAILURE_KEY, LEVER_FAILURE_ACTION}, {0, 0}},
    {{LEVER_FAILURE_KEY, LEVER_FAILURE_ACTION}, {0, 0}},
    {{LEVER_FAILURE_KEY, LEVER_FAILURE_ACTION}, {0, 0}},
    {{LEVER_FAILURE_KEY, LEVER_FAILURE_ACTION}, {0, 0}},
};

constinit ELEMENT_STATIC_IMAGE quadrant_background = {
    element_header(ELEMENT_TYPE_STATIC_IMAGE, PICTURE_QUADRANT_BACKGROUND, quadrant_background_next,
                   nullptr),
    nullptr,
    {},
};

constinit ELEMENT_SLIDER lever_2 = lever_slider<2>(lever_2_next);
constinit ELEMENT_SLIDER lever_3 = lever_slider<3>(lever_3_next);
constinit ELEMENT_SLIDER lever_1 = lever_slider<1>(lever_1_next);
constinit ELEMENT_SLIDER lever_4 = lever_slider<4>(lever_4_next);

constinit ELEMENT_ICON bottom_icon = {
    element_header(ELEMENT_TYPE_ICON, PICTURE_BOTTOM_ICON, nullptr, nullptr),
    nullptr,
    MODULE_VAR{VAR_BOTTOM_ICON, nullptr, 0, 0, {}, {}},
    bottom_icon_cb,
    {0, 0, 0, 0, 0, BOTTOM_ICON_IMAGE_COUNT, 0, 0, 0, 0},
    {},
};

FLOAT64 HOST_API bottom_icon_cb(MODULE_VAR* var) {
  // Acts on the global record, not on one found through var: 0x40000003 becomes 0x3.
  bottom_icon.header.image_flags &= ~IMAGE_FLAG_BIT_30;
  SINT32 value;
  // Copies the value's first four bytes, where the integer member lies; every SINT32 converts to
  // double exactly.
  __builtin_memcpy(&value, &var->var_value, sizeof value);
  return value;
}
