// The host's compositor: the chain drawn in order over the backdrop, each
// element at its design position moved by its callbacks, pure black left
// undrawn. Every element is sampled through the same mapping from
// displayed to design pixels, so elements that line up in design pixels
// line up on screen at any scale; nearest neighbour, so black stays black.
//
// Only what changed is drawn again: the background (the backdrop under the
// chain's first element) is kept for the displayed size, a plot that draws
// what the last one drew leaves the frame alone, and any other redraws
// only the area its changed elements covered before and cover now.
#include <algorithm>
#include <cmath>

#include "panel/host/elements.h"

namespace {

// floor() for the values a frame meets (well inside the int range), without
// a library call per row and column.
inline int floor_to_int(double value) {
  const int truncated = static_cast<int>(value);
  return value < truncated ? truncated - 1 : truncated;
}

}  // namespace

ElementServices::Drawn ElementServices::drawn(const ELEMENT_HEADER* element) const {
  Drawn shown;
  shown.element = element;
  const auto found = images_.find(element);
  if (found == images_.end() || found->second.empty()) {
    return shown;
  }
  std::size_t index = 0;
  if (element->element_type == ELEMENT_TYPE_ICON) {
    const double value = results(element).value.value_or(0.0);
    if (!(value >= 0 && value < static_cast<double>(found->second.size()))) {
      return shown;  // an icon value with no picture shows nothing
    }
    index = static_cast<std::size_t>(value);
  }
  const dib::Bitmap& bitmap = *found->second[index]->bitmap;
  const auto [x, y] = design_position(*element);
  if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > 1e6 || std::fabs(y) > 1e6) {
    return shown;  // a NaN or runaway position draws nothing
  }
  // The displayed pixels whose centres may fall on the picture, a pixel to
  // spare on each side.
  const double sx = scale_x(), sy = scale_y();
  const dib::Area area =
      dib::Area{static_cast<int>(std::floor(x * sx)) - 1, static_cast<int>(std::floor(y * sy)) - 1,
                static_cast<int>(std::ceil((x + bitmap.width) * sx)) + 1,
                static_cast<int>(std::ceil((y + bitmap.height) * sy)) + 1}
          .within(display_size_.width, display_size_.height);
  if (area.empty()) {
    return shown;
  }
  shown.bitmap = &bitmap;
  shown.x = x;
  shown.y = y;
  shown.area = area;
  return shown;
}

void ElementServices::draw_element(const Drawn& element, Frame& target, const dib::Area& clip) {
  if (element.bitmap == nullptr) {
    return;
  }
  const dib::Area area = element.area.overlap(clip).within(target.width, target.height);
  if (area.empty()) {
    return;
  }
  const dib::Bitmap& bitmap = *element.bitmap;
  const double x = element.x, y = element.y;
  // The element's source column for each displayed column, once a plot;
  // -1 where the column falls outside the picture.
  for (int display_x = area.left; display_x < area.right; ++display_x) {
    const int column = floor_to_int(column_centres_[static_cast<std::size_t>(display_x)] - x);
    columns_[static_cast<std::size_t>(display_x)] =
        column >= 0 && column < bitmap.width ? column : -1;
  }
  const bool one_to_one = scale_x() == 1.0 && x == std::floor(x);
  for (int display_y = area.top; display_y < area.bottom; ++display_y) {
    const int row = floor_to_int(row_centres_[static_cast<std::size_t>(display_y)] - y);
    if (row < 0 || row >= bitmap.height) {
      continue;
    }
    const dib::Colour* source = &bitmap.pixels[static_cast<std::size_t>(row) * bitmap.width];
    dib::Colour* row_pixels = &target.pixels[static_cast<std::size_t>(display_y) * target.width];
    if (one_to_one) {
      // Columns map one to one: a straight copy of the row's visible pixels.
      const int offset = static_cast<int>(x);
      const int from = std::max(area.left, offset);
      const int to = std::min(area.right, offset + bitmap.width);
      for (int display_x = from; display_x < to; ++display_x) {
        const dib::Colour colour = source[display_x - offset];
        if (!colour.is_black()) {
          row_pixels[display_x] = colour;
        }
      }
      continue;
    }
    for (int display_x = area.left; display_x < area.right; ++display_x) {
      const int column = columns_[static_cast<std::size_t>(display_x)];
      if (column >= 0 && !source[column].is_black()) {
        row_pixels[display_x] = source[column];
      }
    }
  }
}

void ElementServices::make_background(const Drawn& first) {
  if (background_drawn_ == first && background_.width == display_size_.width &&
      background_.height == display_size_.height) {
    return;
  }
  background_ = backdrop_frame(display_size_.width, display_size_.height, backdrop);
  draw_element(first, background_, dib::Area{0, 0, background_.width, background_.height});
  background_drawn_ = first;
}

dib::Area ElementServices::take_changed() {
  const dib::Area changed = changed_;
  changed_ = dib::Area{};
  return changed;
}

void ElementServices::plot(ELEMENT_HEADER* root) {
  ++plots;
  walk("element_list_plot", root);
  drawing_.clear();
  for (const ELEMENT_HEADER* element : chain_) {
    drawing_.push_back(drawn(element));
  }
  const dib::Area whole{0, 0, display_size_.width, display_size_.height};
  dib::Area redrawn;
  if (!composed_ || frame.width != whole.right || frame.height != whole.bottom) {
    redrawn = whole;
  } else {
    // Where an element was or is now drawn differently, with the pixels it
    // covered before and those it covers now.
    for (std::size_t i = 0; i < std::max(drawn_.size(), drawing_.size()); ++i) {
      if (i < drawn_.size() && i < drawing_.size() && drawn_[i] == drawing_[i]) {
        continue;
      }
      if (i < drawn_.size()) redrawn.add(drawn_[i].area);
      if (i < drawing_.size()) redrawn.add(drawing_[i].area);
    }
    if (redrawn.empty()) {
      drawn_.swap(drawing_);
      return;  // the frame already shows this
    }
  }
  make_background(drawing_.empty() ? Drawn{} : drawing_.front());
  if (redrawn == whole) {
    frame = background_;
  } else {
    copy_area(background_, frame, redrawn);
  }
  for (std::size_t i = 1; i < drawing_.size(); ++i) {
    draw_element(drawing_[i], frame, redrawn);
  }
  drawn_.swap(drawing_);
  composed_ = true;
  changed_.add(redrawn);
  ++compositions;
}
