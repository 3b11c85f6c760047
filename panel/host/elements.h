// The host's element services: loading each element's pictures from the
// module's resources, making them at the displayed size, making bindings
// current and calling callbacks, and composing the chain into a frame.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/host_abi.h"
#include "panel/files/dib.h"
#include "panel/host/frame.h"
#include "panel/host/variables.h"

// A picture the host made for an element; the module sees `image` only.
struct HostImage {
  IMAGE image{};
  std::vector<dib::Colour> pixels;  // displayed size, rows from the top
  dib::Bitmap bitmap;               // as the module carries it
};

// The chain of elements from a root, in drawing order; stops at a repeat
// or after `limit` elements.
std::vector<ELEMENT_HEADER*> walk_chain(ELEMENT_HEADER* root, std::size_t limit = 256);

// How many pictures an element shows: an icon's image count, else one.
unsigned image_count(const ELEMENT_HEADER& element);

// The element's IMAGE* slot at +60, which every element kind has.
IMAGE*& element_image(ELEMENT_HEADER& element);

// A bitmap from a module's resources, by number; nothing if it is absent or
// cannot be decoded, with `error` set.
std::optional<dib::Bitmap> load_bitmap(HMODULE module, UINT32 number, std::string& error);

class ElementServices {
 public:
  explicit ElementServices(const VariableStore& variables) : variables_(variables) {}

  void set_display_size(std::optional<DisplaySize> size) { requested_size_ = size; }

  void install(ELEMENT_HEADER* root, void* resource_handle);
  void update(ELEMENT_HEADER* root);
  void kill(ELEMENT_HEADER* root);
  void plot(ELEMENT_HEADER* root);

  // The design size: the first element's bitmap, known once installed.
  PIXPOINT design_size() const { return design_size_; }
  DisplaySize display_size() const { return display_size_; }
  double scale_x() const { return static_cast<double>(display_size_.width) / design_size_.x; }
  double scale_y() const { return static_cast<double>(display_size_.height) / design_size_.y; }

  // The last values an element's callbacks returned in an update.
  struct Results {
    std::optional<FLOAT64> x;
    std::optional<FLOAT64> y;
    std::optional<FLOAT64> value;  // an icon's
  };
  Results results(const ELEMENT_HEADER* element) const;

  // Where an element stands, in design pixels: design position moved by
  // callback result x scale on each bound axis.
  double design_x(const ELEMENT_HEADER& element) const;
  double design_y(const ELEMENT_HEADER& element) const;

  // The element's pictures as installed, at the displayed size.
  const std::vector<std::unique_ptr<HostImage>>* images(const ELEMENT_HEADER* element) const;

  Backdrop backdrop = Backdrop::panel_grey;
  // Pictures install could not load; those elements get no image.
  std::vector<std::string> install_errors;
  Frame frame;  // the last plotted picture of the gauge
  std::uint64_t plots = 0;

 private:
  HostImage make_image(const dib::Bitmap& bitmap) const;

  const VariableStore& variables_;
  Frame backdrop_;  // made once an install, copied under every plot
  std::optional<DisplaySize> requested_size_;
  PIXPOINT design_size_{0, 0};
  DisplaySize display_size_{0, 0};
  std::map<const ELEMENT_HEADER*, std::vector<std::unique_ptr<HostImage>>> images_;
  std::map<const ELEMENT_HEADER*, Results> results_;
};
