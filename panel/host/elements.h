// The host's element services: loading each element's pictures from the
// module's resources, giving them their displayed size, making bindings
// current and calling callbacks, and composing the chain into a frame
// (compositor.cpp). Decoded bitmaps and made pictures are kept across kill
// and install, and a refresh allocates nothing.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "host/host_abi.h"
#include "panel/files/dib.h"
#include "panel/files/frame.h"
#include "panel/host/variables.h"

// A picture the host made for an element; the module sees `image` only.
struct HostImage {
  IMAGE image{};
  std::shared_ptr<const dib::Bitmap> bitmap;  // as the module carries it
};

class ModuleImage;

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
  // Forgets the design size, so an install that installs nothing shows.
  void reset_design_size() { design_size_ = PIXPOINT{0, 0}; }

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
  const Results& results(const ELEMENT_HEADER* element) const;

  // Where an element stands, in design pixels: design position moved by
  // callback result x scale on each bound axis.
  double design_y(const ELEMENT_HEADER& element) const { return design_position(element).y; }
  struct DesignPosition {
    double x;
    double y;
  };
  DesignPosition design_position(const ELEMENT_HEADER& element) const;

  // The element's pictures as installed, at the displayed size.
  const std::vector<HostImage*>* images(const ELEMENT_HEADER* element) const;

  Backdrop backdrop = Backdrop::panel_grey;
  // The module's image, against which the chain and callbacks are checked.
  const ModuleImage* image = nullptr;
  // Callbacks not called because they lie outside the module's code.
  std::vector<std::string> skipped_callbacks;
  // Element lists handed to a service that lie outside the module's image,
  // not followed (an element in the host's memory, on the stack, at 0x10).
  std::vector<std::string> refused_lists;
  // Pictures install could not load; those elements get no image.
  std::vector<std::string> install_errors;
  Frame frame;  // the last plotted picture of the gauge
  std::uint64_t plots = 0;
  // Plots that composed the frame again: a plot in which no element's
  // position, picture or icon state changed leaves the frame as it was.
  std::uint64_t compositions = 0;
  // Where `frame` may differ from what it was at the last call, in
  // displayed pixels; empty when no plot or install changed it since.
  dib::Area take_changed();
  // Forgets what the frame and the kept background show, so the next plot
  // composes the whole frame from the backdrop up.
  void recompose() {
    composed_ = false;
    background_drawn_.reset();
  }

  // A bitmap the module carries, decoded once and kept for every install:
  // the services serve one loaded module for their life (a reload makes a
  // new host). Nothing, with `error` set, when it is absent or unreadable.
  std::shared_ptr<const dib::Bitmap> bitmap_for(HMODULE module, UINT32 number, std::string& error);

 private:
  HostImage& image_for(const ELEMENT_HEADER* element, unsigned index,
                       const std::shared_ptr<const dib::Bitmap>& bitmap);
  // Displayed pixel centres in design pixels, per column and row, made once
  // an install: the compositor samples every element through them.
  void make_sampling_tables();
  // Walks the chain for a service, noting a list it will not follow.
  void walk(const char* service, ELEMENT_HEADER* root);
  // Whether a callback may be called (see callback_problem); notes it once
  // if not.
  bool callable(ELEMENT_CALLBACK callback, std::size_t index, const char* what);

  // What a plot draws of one element of the chain: its picture (none when
  // it shows nothing), its design position and the displayed pixels it may
  // cover. Two plots that draw the same list draw the same frame.
  struct Drawn {
    const ELEMENT_HEADER* element = nullptr;
    const dib::Bitmap* bitmap = nullptr;
    double x = 0;
    double y = 0;
    dib::Area area;
    bool operator==(const Drawn&) const = default;
  };
  Drawn drawn(const ELEMENT_HEADER* element) const;
  // Draws the element into `target`, only inside `clip`.
  void draw_element(const Drawn& element, Frame& target, const dib::Area& clip);
  // The background (the backdrop with the chain's first element over it)
  // as `first` draws it, made again only when that changes.
  void make_background(const Drawn& first);

  const VariableStore& variables_;
  // Kept for the displayed size and backdrop in use, across kill and install.
  Frame background_;
  std::optional<Drawn> background_drawn_;
  Backdrop background_backdrop_ = Backdrop::panel_grey;
  std::vector<Drawn> drawn_;    // what the frame shows, in drawing order
  std::vector<Drawn> drawing_;  // this plot's, storage reused
  bool composed_ = false;       // the frame shows drawn_ (false after an install)
  dib::Area changed_;
  std::vector<ELEMENT_HEADER*> chain_;  // the chain as last walked, storage reused
  std::vector<double> column_centres_;
  std::vector<double> row_centres_;
  std::vector<int> columns_;  // one element's source column per displayed column, per plot
  std::map<std::pair<HMODULE, UINT32>, std::shared_ptr<const dib::Bitmap>> decoded_;
  // Made pictures by element, image index and displayed size.
  std::map<std::tuple<const ELEMENT_HEADER*, unsigned, int, int>, std::unique_ptr<HostImage>> made_;
  std::optional<DisplaySize> requested_size_;
  PIXPOINT design_size_{0, 0};
  DisplaySize display_size_{0, 0};
  std::map<const ELEMENT_HEADER*, std::vector<HostImage*>> images_;
  std::map<const ELEMENT_HEADER*, Results> results_;
};
