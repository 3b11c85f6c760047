// The host's compositor: the chain drawn in order over the backdrop, each
// element at its design position moved by its callbacks, pure black left
// undrawn. Every element is sampled through the same mapping from
// displayed to design pixels, so elements that line up in design pixels
// line up on screen at any scale; nearest neighbour, so black stays black.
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

void ElementServices::plot(ELEMENT_HEADER* root) {
  frame = backdrop_;
  walk("element_list_plot", root);
  for (ELEMENT_HEADER* element : chain_) {
    const auto found = images_.find(element);
    if (found == images_.end() || found->second.empty()) {
      continue;
    }
    std::size_t shown = 0;
    if (element->element_type == ELEMENT_TYPE_ICON) {
      const double value = results(element).value.value_or(0.0);
      if (!(value >= 0 && value < static_cast<double>(found->second.size()))) {
        continue;  // an icon value with no picture shows nothing
      }
      shown = static_cast<std::size_t>(value);
    }
    const dib::Bitmap& bitmap = *found->second[shown]->bitmap;
    const auto [x, y] = design_position(*element);
    if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > 1e6 || std::fabs(y) > 1e6) {
      continue;  // a NaN or runaway position draws nothing
    }
    const double sx = scale_x(), sy = scale_y();
    const int first_x = std::max(0, static_cast<int>(std::floor(x * sx)) - 1);
    const int last_x =
        std::min(frame.width - 1, static_cast<int>(std::ceil((x + bitmap.width) * sx)));
    const int first_y = std::max(0, static_cast<int>(std::floor(y * sy)) - 1);
    const int last_y =
        std::min(frame.height - 1, static_cast<int>(std::ceil((y + bitmap.height) * sy)));
    if (first_x > last_x || first_y > last_y) {
      continue;
    }
    // The element's source column for each displayed column, once a plot;
    // -1 where the column falls outside the picture.
    for (int display_x = first_x; display_x <= last_x; ++display_x) {
      const int column = floor_to_int(column_centres_[static_cast<std::size_t>(display_x)] - x);
      columns_[static_cast<std::size_t>(display_x)] =
          column >= 0 && column < bitmap.width ? column : -1;
    }
    const bool one_to_one = sx == 1.0 && x == std::floor(x);
    for (int display_y = first_y; display_y <= last_y; ++display_y) {
      const int row = floor_to_int(row_centres_[static_cast<std::size_t>(display_y)] - y);
      if (row < 0 || row >= bitmap.height) {
        continue;
      }
      const dib::Colour* source = &bitmap.pixels[static_cast<std::size_t>(row) * bitmap.width];
      dib::Colour* target = &frame.pixels[static_cast<std::size_t>(display_y) * frame.width];
      if (one_to_one) {
        // Columns map one to one: a straight copy of the row's visible pixels.
        const int offset = static_cast<int>(x);
        const int from = std::max(first_x, offset);
        const int to = std::min(last_x, offset + bitmap.width - 1);
        for (int display_x = from; display_x <= to; ++display_x) {
          const dib::Colour colour = source[display_x - offset];
          if (!colour.is_black()) {
            target[display_x] = colour;
          }
        }
        continue;
      }
      for (int display_x = first_x; display_x <= last_x; ++display_x) {
        const int column = columns_[static_cast<std::size_t>(display_x)];
        if (column >= 0 && !source[column].is_black()) {
          target[display_x] = source[column];
        }
      }
    }
  }
  ++plots;
}
