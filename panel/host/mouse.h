// The host's mouse services: fitting a gauge's rectangles to its displayed
// size, hit-testing presses, capturing drags and reporting the cursor.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/host_abi.h"

struct FittedRect {
  MOUSERECT* rect;
  unsigned index;  // place in the list, from 0
  unsigned depth;  // parents open around it
  PIXBOX box;      // displayed pixels, in the gauge's frame
};

class ModuleImage;

// The rectangles of a list, parents and children, up to the end record;
// nothing past 1024 records or an unbalanced close. Given the module's
// image, the list stops at a record or handler outside it, with `problem`
// saying which.
std::vector<FittedRect> read_rect_list(MOUSERECT* rects, double scale_x, double scale_y,
                                       PIXPOINT display, const ModuleImage* image = nullptr,
                                       std::string* problem = nullptr);

class MouseServices {
 public:
  // `design` is the gauge's design size, against which the displayed size
  // the module hands over is taken.
  void install(MOUSERECT* rects, GAUGEHDR* header, const PIXPOINT* size, PIXPOINT design);
  void register_list(MOUSERECT* rects, GAUGEHDR* header);
  void unregister_list(MOUSERECT* rects, GAUGEHDR* header);

  struct Delivery {
    const FittedRect* target = nullptr;  // the child whose handler was called
    SINT32 result = 0;
  };

  // Pointer events in displayed pixels, y down from the gauge's top edge.
  Delivery press(SINT32 x, SINT32 y);
  Delivery drag(SINT32 x, SINT32 y);
  void release();
  bool pressed() const { return pressed_; }

  // The cursor of the innermost rectangle under the point that sets one.
  SINT32 cursor_at(SINT32 x, SINT32 y) const;
  // The help id of the innermost rectangle under the point that has one.
  UINT32 help_at(SINT32 x, SINT32 y) const;

  bool registered() const { return registered_; }
  const std::vector<FittedRect>& rects() const { return fitted_; }

  // The module's image, against which lists and handlers are checked.
  const ModuleImage* image = nullptr;
  // What was wrong with each list installed, each once, for the host's
  // life: a sound list installed later does not make a bad one sound.
  std::vector<std::string> list_problems;

 private:
  const FittedRect* innermost_child(SINT32 x, SINT32 y, FLAGS32 wanted) const;

  MOUSERECT* list_ = nullptr;
  std::vector<FittedRect> fitted_;
  bool registered_ = false;
  bool pressed_ = false;
  std::optional<unsigned> captured_;
};
