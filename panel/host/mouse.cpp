/*
 * Scales a module's mouse rectangles to the displayed size and calls their handlers for presses
 * and drags. install builds the fitted list that the lookups search, and register_list opens it to
 * input if it is the list installed last. press remembers the rectangle it hit as an index into
 * the fitted list and drag sends to that same one, until a release, an unregistering or a new
 * install forgets it.
 */
#include "panel/host/mouse.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "panel/host/module_call.h"
#include "panel/host/module_image.h"

namespace {

// The right and lower edges are outside: x 10 with width 5 covers 10 to 14. A width of zero
// contains nothing.
bool contains(const PIXBOX& box, SINT32 x, SINT32 y) {
  return x >= box.x && y >= box.y && x - box.x < box.width && y - box.y < box.height;
}

SINT32 scaled(SINT32 value, double scale) {
  return static_cast<SINT32>(std::lround(value * scale));
}

}  // namespace

std::vector<FittedRect> read_rect_list(MOUSERECT* rects, double scale_x, double scale_y,
                                       PIXPOINT display, const ModuleImage* image,
                                       std::string* problem) {
  std::vector<FittedRect> fitted;
  unsigned depth = 0;
  for (unsigned index = 0; rects != nullptr && index < 1024; ++index) {
    MOUSERECT& rect = rects[index];
    if (image != nullptr) {
      const auto which = [index] { return "mouse rectangle " + std::to_string(index + 1); };
      // The entry's memory is tested before its fields are read. The closing entry goes through
      // both checks too, since its type is looked at afterwards.
      auto wrong = image->outside_problem(&rect, sizeof rect, which);
      if (!wrong) {
        wrong = image->routine_problem(reinterpret_cast<const void*>(rect.mouse_function),
                                       [&] { return which() + "'s handler"; });
      }
      if (wrong) {
        if (problem != nullptr) {
          *problem = *wrong;
        }
        // One bad entry drops the whole list, including rectangles already fitted.
        return {};
      }
    }
    if (rect.rect_type == MOUSE_RECT_EOL) {
      break;
    }
    if (rect.rect_type == MOUSE_RECT_END_PARENT) {
      // An end with no parent open ends the list.
      if (depth == 0) {
        break;
      }
      --depth;
      continue;
    }
    const PIXBOX& design = rect.relative_box;
    PIXBOX box{scaled(design.x, scale_x), scaled(design.y, scale_y), 0, 0};
    // Scales the edges and subtracts, so that neighbours still meet after rounding. At 1.5, x 1
    // with width 1 runs from 2 to 3, and x 2 with width 1 from 3 to 5; scaling the width itself
    // would make the first 2 wide and overlap.
    box.width = scaled(design.x + design.width, scale_x) - box.x;
    box.height = scaled(design.y + design.height, scale_y) - box.y;
    const bool empty = design.x == 0 && design.y == 0 && design.width == 0 && design.height == 0;
    // An all-zero parent spans the display; an all-zero child keeps its empty box and is never
    // hit.
    if (rect.rect_type == MOUSE_RECT_PARENT && empty) {
      box = PIXBOX{0, 0, display.x, display.y};
    }
    fitted.push_back({&rect, index, depth, box});
    if (rect.rect_type == MOUSE_RECT_PARENT) {
      ++depth;
    }
  }
  return fitted;
}

void MouseServices::install(MOUSERECT* rects, GAUGEHDR*, const PIXPOINT* size, PIXPOINT design) {
  std::string problem;
  if (size != nullptr && image != nullptr && !readable_memory(size, sizeof *size)) {
    problem = "the displayed size handed to mouse_list_install, at " + image->where(size) +
              ", cannot be read";
    size = nullptr;
  }
  // Without a size the scale is 1. Both sides of `design` must be non-zero, as they divide.
  const PIXPOINT display = size != nullptr ? *size : design;
  list_ = rects;
  fitted_ = read_rect_list(rects, static_cast<double>(display.x) / design.x,
                           static_cast<double>(display.y) / design.y, display, image, &problem);
  if (!problem.empty() &&
      std::find(list_problems.begin(), list_problems.end(), problem) == list_problems.end()) {
    list_problems.push_back(problem);
  }
  // The index pointed into the fitted list just replaced.
  captured_.reset();
}

void MouseServices::register_list(MOUSERECT* rects, GAUGEHDR*) {
  if (rects == list_) {
    registered_ = true;
  }
}

void MouseServices::unregister_list(MOUSERECT* rects, GAUGEHDR*) {
  if (rects == list_) {
    registered_ = false;
    captured_.reset();
  }
}

// The deepest match wins; at equal depth the first in the list stays, because the comparison is
// strict. One bit shared with `wanted` is enough.
const FittedRect* MouseServices::innermost_child(SINT32 x, SINT32 y, FLAGS32 wanted) const {
  const FittedRect* best = nullptr;
  for (const FittedRect& rect : fitted_) {
    if (rect.rect->rect_type == MOUSE_RECT_CHILD && (rect.rect->mouse_flags & wanted) != 0 &&
        contains(rect.box, x, y) && (best == nullptr || rect.depth > best->depth)) {
      best = &rect;
    }
  }
  return best;
}

MouseServices::Delivery MouseServices::press(SINT32 x, SINT32 y) {
  pressed_ = true;
  captured_.reset();
  Delivery delivery;
  if (!registered_) {
    return delivery;
  }
  const FittedRect* target = innermost_child(x, y, MOUSE_LEFTSINGLE);
  if (target == nullptr || target->rect->mouse_function == nullptr) {
    return delivery;
  }
  // This is the place in fitted_, which differs from `index` once a parent was closed: in parent,
  // child, end, child the last has index 3 but place 2.
  captured_ = static_cast<unsigned>(target - fitted_.data());
  PIXPOINT point{x, y};
  delivery.target = target;
  const ModuleCall call("mouse rectangle", target->index, "handler");
  delivery.result = target->rect->mouse_function(&point, MOUSE_LEFTSINGLE);
  return delivery;
}

MouseServices::Delivery MouseServices::drag(SINT32 x, SINT32 y) {
  Delivery delivery;
  if (!registered_ || !pressed_ || !captured_) {
    return delivery;
  }
  // The pointer may have left the rectangle by now; its position is passed on without a hit test.
  const FittedRect& target = fitted_[*captured_];
  if ((target.rect->mouse_flags & MOUSE_LEFTDRAG) == 0 || target.rect->mouse_function == nullptr) {
    return delivery;
  }
  PIXPOINT point{x, y};
  delivery.target = &target;
  const ModuleCall call("mouse rectangle", target.index, "handler");
  delivery.result = target.rect->mouse_function(&point, MOUSE_LEFTDRAG);
  return delivery;
}

void MouseServices::release() {
  pressed_ = false;
  captured_.reset();
}

SINT32 MouseServices::cursor_at(SINT32 x, SINT32 y) const {
  SINT32 cursor = CURSOR_NONE;
  unsigned depth = 0;
  for (const FittedRect& rect : fitted_) {
    // Parents count here as well, and at equal depth the later rectangle wins, unlike in
    // innermost_child. A child without a cursor lets its parent's show through.
    if (rect.rect->cursor != CURSOR_NONE && contains(rect.box, x, y) &&
        (cursor == CURSOR_NONE || rect.depth >= depth)) {
      cursor = rect.rect->cursor;
      depth = rect.depth;
    }
  }
  return registered_ ? cursor : CURSOR_NONE;
}

UINT32 MouseServices::help_at(SINT32 x, SINT32 y) const {
  UINT32 help = 0;
  unsigned depth = 0;
  for (const FittedRect& rect : fitted_) {
    // An id of 0 means no help, so such a rectangle does not hide the help of one around it.
    if (rect.rect->help_id != 0 && contains(rect.box, x, y) && (help == 0 || rect.depth >= depth)) {
      help = rect.rect->help_id;
      depth = rect.depth;
    }
  }
  return registered_ ? help : 0;
}
