#include "panel/host/elements.h"

#include <algorithm>
#include <cmath>
#include <set>

std::vector<ELEMENT_HEADER*> walk_chain(ELEMENT_HEADER* root, std::size_t limit) {
  std::vector<ELEMENT_HEADER*> chain;
  std::set<ELEMENT_HEADER*> seen;
  for (ELEMENT_HEADER* element = root; element != nullptr && chain.size() < limit;) {
    if (!seen.insert(element).second) {
      break;
    }
    chain.push_back(element);
    element = element->next_element != nullptr ? element->next_element[0] : nullptr;
  }
  return chain;
}

unsigned image_count(const ELEMENT_HEADER& element) {
  if (element.element_type == ELEMENT_TYPE_ICON) {
    return reinterpret_cast<const ELEMENT_ICON&>(element).settings[ICON_IMAGE_COUNT_SETTING];
  }
  return 1;
}

IMAGE*& element_image(ELEMENT_HEADER& element) {
  return reinterpret_cast<ELEMENT_STATIC_IMAGE&>(element).image_data;
}

std::optional<dib::Bitmap> load_bitmap(HMODULE module, UINT32 number, std::string& error) {
  HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(number), MAKEINTRESOURCEA(2));
  if (found == nullptr) {
    error = "bitmap " + std::to_string(number) + " is not among the module's resources";
    return std::nullopt;
  }
  const DWORD size = SizeofResource(module, found);
  const auto* bytes = static_cast<const std::uint8_t*>(LockResource(LoadResource(module, found)));
  if (bytes == nullptr) {
    error = "bitmap " + std::to_string(number) + " cannot be read";
    return std::nullopt;
  }
  auto bitmap = dib::decode(bytes, size, error);
  if (!bitmap) {
    error = "bitmap " + std::to_string(number) + ": " + error;
  }
  return bitmap;
}

HostImage ElementServices::make_image(const dib::Bitmap& bitmap) const {
  // Nearest neighbour, so pure black stays exactly black and stays undrawn.
  const int width = std::max(1, static_cast<int>(std::lround(bitmap.width * scale_x())));
  const int height = std::max(1, static_cast<int>(std::lround(bitmap.height * scale_y())));
  HostImage made;
  made.pixels.resize(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    const int source_y =
        std::min(bitmap.height - 1, static_cast<int>((y + 0.5) * bitmap.height / height));
    for (int x = 0; x < width; ++x) {
      const int source_x =
          std::min(bitmap.width - 1, static_cast<int>((x + 0.5) * bitmap.width / width));
      made.pixels[static_cast<std::size_t>(y) * width + x] = bitmap.at(source_x, source_y);
    }
  }
  made.bitmap = bitmap;
  made.image.flags = 0;
  made.image.pixels = made.pixels.data();
  made.image.dim = PIXPOINT{width, height};
  return made;
}

void ElementServices::install(ELEMENT_HEADER* root, void* resource_handle) {
  const auto module = static_cast<HMODULE>(resource_handle);
  const std::vector<ELEMENT_HEADER*> chain = walk_chain(root);
  std::vector<std::vector<dib::Bitmap>> bitmaps;
  for (ELEMENT_HEADER* element : chain) {
    std::vector<dib::Bitmap>& own = bitmaps.emplace_back();
    for (unsigned i = 0; i < image_count(*element); ++i) {
      std::string error;
      // Never throw here: the call comes from inside the module's code.
      auto bitmap = load_bitmap(module, element->resource_id + i, error);
      if (!bitmap) {
        install_errors.push_back(error);
        own.clear();
        break;
      }
      own.push_back(std::move(*bitmap));
    }
  }
  design_size_ = PIXPOINT{1, 1};
  if (!bitmaps.empty() && !bitmaps[0].empty()) {
    design_size_ = PIXPOINT{bitmaps[0][0].width, bitmaps[0][0].height};
  }
  display_size_ = requested_size_.value_or(DisplaySize{design_size_.x, design_size_.y});
  for (std::size_t i = 0; i < chain.size(); ++i) {
    auto& made = images_[chain[i]];
    made.clear();
    for (const dib::Bitmap& bitmap : bitmaps[i]) {
      made.push_back(std::make_unique<HostImage>(make_image(bitmap)));
    }
    element_image(*chain[i]) = made.empty() ? nullptr : &made.front()->image;
    chain[i]->previous_element = i == 0 ? nullptr : chain[i - 1];
    results_[chain[i]] = Results{};
  }
  backdrop_ = backdrop_frame(display_size_.width, display_size_.height, backdrop);
  frame = backdrop_;
}

void ElementServices::update(ELEMENT_HEADER* root) {
  for (ELEMENT_HEADER* element : walk_chain(root)) {
    Results& result = results_[element];
    if (element->element_type == ELEMENT_TYPE_SLIDER) {
      auto& slider = reinterpret_cast<ELEMENT_SLIDER&>(*element);
      if (slider.callback_x != nullptr) {
        variables_.make_current(slider.source_var_x);
        result.x = slider.callback_x(&slider.source_var_x);
      }
      if (slider.callback_y != nullptr) {
        variables_.make_current(slider.source_var_y);
        result.y = slider.callback_y(&slider.source_var_y);
      }
    } else if (element->element_type == ELEMENT_TYPE_ICON) {
      auto& icon = reinterpret_cast<ELEMENT_ICON&>(*element);
      if (icon.callback != nullptr) {
        variables_.make_current(icon.source_var);
        result.value = icon.callback(&icon.source_var);
      }
    }
  }
}

void ElementServices::kill(ELEMENT_HEADER* root) {
  for (ELEMENT_HEADER* element : walk_chain(root)) {
    element_image(*element) = nullptr;
    images_.erase(element);
    results_.erase(element);
  }
}

ElementServices::Results ElementServices::results(const ELEMENT_HEADER* element) const {
  const auto found = results_.find(element);
  return found == results_.end() ? Results{} : found->second;
}

double ElementServices::design_x(const ELEMENT_HEADER& element) const {
  double x = element.position.x;
  if (element.element_type == ELEMENT_TYPE_SLIDER) {
    const auto& slider = reinterpret_cast<const ELEMENT_SLIDER&>(element);
    x += results(&element).x.value_or(0.0) * slider.scale_x;
  }
  return x;
}

double ElementServices::design_y(const ELEMENT_HEADER& element) const {
  double y = element.position.y;
  if (element.element_type == ELEMENT_TYPE_SLIDER) {
    const auto& slider = reinterpret_cast<const ELEMENT_SLIDER&>(element);
    y += results(&element).y.value_or(0.0) * slider.scale_y;
  }
  return y;
}

const std::vector<std::unique_ptr<HostImage>>* ElementServices::images(
    const ELEMENT_HEADER* element) const {
  const auto found = images_.find(element);
  return found == images_.end() ? nullptr : &found->second;
}

void ElementServices::plot(ELEMENT_HEADER* root) {
  frame = backdrop_;
  for (ELEMENT_HEADER* element : walk_chain(root)) {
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
    // Every element is sampled through the same mapping from displayed to
    // design pixels, so elements that line up in design pixels line up on
    // screen at any scale. Nearest neighbour: black stays exactly black.
    const dib::Bitmap& bitmap = found->second[shown]->bitmap;
    const double x = design_x(*element);
    const double y = design_y(*element);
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
    for (int display_y = first_y; display_y <= last_y; ++display_y) {
      const int row = static_cast<int>(std::floor((display_y + 0.5) / sy - y));
      if (row < 0 || row >= bitmap.height) {
        continue;
      }
      for (int display_x = first_x; display_x <= last_x; ++display_x) {
        const int column = static_cast<int>(std::floor((display_x + 0.5) / sx - x));
        if (column >= 0 && column < bitmap.width && !bitmap.at(column, row).is_black()) {
          frame.at(display_x, display_y) = bitmap.at(column, row);
        }
      }
    }
  }
  ++plots;
}
