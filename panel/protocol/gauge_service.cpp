/*
 * Hit-tests a point against a list of mouse areas and range-checks a decoded gauge state. Each of
 * the three lookups scans the whole list and keeps the deepest match, the later area winning a
 * tie.
 */
#include "panel/protocol/gauge_service.h"

#include "panel/simulator/limits.h"

namespace protocol {

namespace {

bool contains(const PIXBOX& box, int x, int y) {
  // The far edges are outside: x = 10 with width 5 takes 10 to 14, and a width of 0 takes nothing.
  return x >= box.x && y >= box.y && x < box.x + box.width && y < box.y + box.height;
}

}  // namespace

bool GaugeState::sound() const {
  return size.width >= 0 && size.height >= 0 && size.width <= limits::DISPLAY_SIZE_MAX &&
         size.height <= limits::DISPLAY_SIZE_MAX && frame_slot <= 1;
}

const MouseArea* area_at(const std::vector<MouseArea>& areas, int x, int y) {
  const MouseArea* under = nullptr;
  for (const MouseArea& area : areas) {
    if (contains(area.box, x, y) && (under == nullptr || area.depth >= under->depth)) {
      under = &area;
    }
  }
  return under;
}

SINT32 cursor_at(const std::vector<MouseArea>& areas, bool registered, int x, int y) {
  SINT32 cursor = CURSOR_NONE;
  std::uint32_t depth = 0;
  for (const MouseArea& area : areas) {
    // An area that sets no cursor is passed over whatever its depth, so a shallower one that does
    // still answers.
    if (area.cursor != CURSOR_NONE && contains(area.box, x, y) &&
        (cursor == CURSOR_NONE || area.depth >= depth)) {
      cursor = area.cursor;
      depth = area.depth;
    }
  }
  return registered ? cursor : CURSOR_NONE;
}

UINT32 help_at(const std::vector<MouseArea>& areas, bool registered, int x, int y) {
  UINT32 help = 0;
  std::uint32_t depth = 0;
  for (const MouseArea& area : areas) {
    if (area.help_id != 0 && contains(area.box, x, y) && (help == 0 || area.depth >= depth)) {
      help = area.help_id;
      depth = area.depth;
    }
  }
  return registered ? help : 0;
}

}  // namespace protocol
