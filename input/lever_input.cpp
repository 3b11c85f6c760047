/*
 * Turns a press or a drag on a lever strip into a throttle key event. The rectangle table ties
 * each strip to its own handler, which passes its engine's event to one shared sender. The sender
 * scales the pointer's height by the displayed background's and triggers the event through the
 * host's table.
 */
#include "input/lever_input.h"

SINT32 LEVER_BODY_API send_lever_value(ID event, PIXPOINT* point, FLAGS32) {
  const IMAGE* background = quadrant_background.image_data;
  // Only reachable outside the install/kill order, but a fault here would take
  // the simulator down with it: send nothing rather than divide by zero.
  if (background == nullptr || background->dim.y <= 0) {
    return 0;
  }
  // At a displayed height of 286, y = 143 gives 8191.5, sent as 8191. A negative value goes out as
  // its two's complement bits, -4096 as 0xFFFFF000.
  panels().trigger_key_event(
      event, static_cast<UINT32>(lever_value_from_height(background->dim.y, point->y)));
  return 0;
}

namespace {

constexpr MOUSERECT mouse_rect(UINT32 kind, PIXBOX box = {}, SINT32 cursor = CURSOR_NONE,
                               UINT32 help_id = 0, FLAGS32 flags = 0,
                               MOUSE_HANDLER handler = nullptr) {
  return MOUSERECT{kind, box, cursor, help_id, flags, 0, handler, nullptr};
}

constexpr MOUSERECT lever_strip(PIXBOX box, MOUSE_HANDLER handler) {
  return mouse_rect(MOUSE_RECT_CHILD, box, CURSOR_HAND, 0, MOUSE_LEFTSINGLE | MOUSE_LEFTDRAG,
                    handler);
}

}  // namespace

// Each parent row needs an end row of its own, so two of them close the nest before the row that
// ends the list.
constinit MOUSERECT quadrant_mouse_rects[QUADRANT_MOUSE_RECT_COUNT] = {
    mouse_rect(MOUSE_RECT_PARENT),
    mouse_rect(MOUSE_RECT_PARENT, {0, 0, 170, 275}, CURSOR_NONE, QUADRANT_HELP_ID),
    lever_strip({0, 0, 40, 250}, lever_mouse_cb<1>),
    lever_strip({50, 20, 30, 250}, lever_mouse_cb<2>),
    lever_strip({90, 20, 30, 250}, lever_mouse_cb<3>),
    lever_strip({130, 0, 40, 250}, lever_mouse_cb<4>),
    mouse_rect(MOUSE_RECT_END_PARENT),
    mouse_rect(MOUSE_RECT_END_PARENT),
    mouse_rect(MOUSE_RECT_EOL),
};
