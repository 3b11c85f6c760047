/*
 * Carries out the install, update and kill services on a chain of elements. Each call walks the
 * list it was given into chain_ and works from that. Install decodes the pictures, settles the
 * design and displayed sizes, and points the elements at their images; update runs the callbacks
 * and stores what they return; kill undoes the links. Pictures and results are looked up by
 * element address, and design_position combines the stored results with the element's own fields
 * to place it.
 */
#include "panel/host/elements.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "panel/host/module_call.h"
#include "panel/host/module_image.h"

// A list a service was handed that the host would not follow, noted once.
void ElementServices::walk(const char* service, ELEMENT_HEADER* root) {
  std::string problem;
  // Replaces the previous contents of chain_, so an index into it holds only for the service call
  // in progress.
  walk_chain_into(root, chain_, image, CHAIN_LIMIT, &problem);
  if (!problem.empty()) {
    const std::string note = std::string(service) + " was handed a list whose " + problem;
    if (std::find(refused_lists.begin(), refused_lists.end(), note) == refused_lists.end()) {
      refused_lists.push_back(note);
    }
  }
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

// Reports every failure it foresees through `error` and an empty result, including running out of
// memory while decoding.
std::optional<dib::Bitmap> load_bitmap(HMODULE module, UINT32 number, std::string& error) {
  HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(number), MAKEINTRESOURCEA(2));
  if (found == nullptr) {
    error = "bitmap " + std::to_string(number) + " is not among the module's resources";
    return std::nullopt;
  }
  const DWORD size = SizeofResource(module, found);
  const auto* bytes = static_cast<const std::uint8_t*>(LockResource(LoadResource(module, found)));
  // The resource's bytes must lie inside the mapped image: the decoder
  // takes the size the resource declares.
  const auto* image = reinterpret_cast<const std::uint8_t*>(module);
  // A module handle is the address its image is mapped at, so the PE headers there give the mapped
  // size.
  const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(
      image + reinterpret_cast<const IMAGE_DOS_HEADER*>(image)->e_lfanew);
  const std::uintptr_t image_size = headers->OptionalHeader.SizeOfImage;
  // The order matters: the offset is checked first, so the unsigned subtraction that follows
  // cannot wrap. With an image of 0x5000 bytes and a resource at 0x4F00, 0x100 bytes remain and a
  // size of 0x200 is refused.
  if (bytes == nullptr || bytes < image ||
      static_cast<std::uintptr_t>(bytes - image) > image_size ||
      size > image_size - static_cast<std::uintptr_t>(bytes - image)) {
    error = "bitmap " + std::to_string(number) + " cannot be read";
    return std::nullopt;
  }
  try {
    auto bitmap = dib::decode(bytes, size, error);
    if (!bitmap) {
      error = "bitmap " + std::to_string(number) + ": " + error;
    }
    return bitmap;
  } catch (const std::bad_alloc&) {
    error = "bitmap " + std::to_string(number) + ": too large to load (out of memory)";
    return std::nullopt;
  }
}

namespace {

// The picture's displayed size; the module reads only that. No displayed
// copy of the pixels is made: the compositor samples the design-size bitmap,
// nearest neighbour, so pure black stays exactly black and undrawn.
void make_picture(HostImage& made, const dib::Bitmap& bitmap, double scale_x, double scale_y) {
  // At least one pixel each way: a bitmap 3 wide at scale 0.1 rounds to 0 and becomes 1.
  const int width = std::max(1, static_cast<int>(std::lround(bitmap.width * scale_x)));
  const int height = std::max(1, static_cast<int>(std::lround(bitmap.height * scale_y)));
  made.image.flags = 0;
  made.image.pixels = nullptr;
  made.image.dim = PIXPOINT{width, height};
}

}  // namespace

std::shared_ptr<const dib::Bitmap> ElementServices::bitmap_for(HMODULE module, UINT32 number,
                                                               std::string& error) {
  const auto cached = decoded_.find({module, number});
  if (cached != decoded_.end()) {
    return cached->second;
  }
  // Failures are not cached, so each later request tries again and sets `error` anew.
  auto bitmap = load_bitmap(module, number, error);
  if (!bitmap) {
    return nullptr;
  }
  return decoded_[{module, number}] = std::make_shared<const dib::Bitmap>(std::move(*bitmap));
}

HostImage& ElementServices::image_for(const ELEMENT_HEADER* element, unsigned index,
                                      const std::shared_ptr<const dib::Bitmap>& bitmap) {
  // A new key starts as a null pointer. A kept picture is made again if the element now has
  // another bitmap, for instance after its resource number changed; that frees the old one, which
  // is why install clears the image slots first.
  auto& made = made_[{element, index, display_size_.width, display_size_.height}];
  if (made == nullptr || made->bitmap != bitmap) {
    made = std::make_unique<HostImage>();
    make_picture(*made, *bitmap, scale_x(), scale_y());
    made->bitmap = bitmap;
  }
  return *made;
}

void ElementServices::install(ELEMENT_HEADER* root, void* resource_handle) {
  const auto module = static_cast<HMODULE>(resource_handle);
  walk("element_list_install", root);
  // No element keeps a picture while new ones are made, so running out of
  // memory part way leaves none pointing at a freed one.
  for (ELEMENT_HEADER* element : chain_) {
    element_image(*element) = nullptr;
    images_.erase(element);
  }
  std::vector<std::vector<std::shared_ptr<const dib::Bitmap>>> bitmaps;
  for (ELEMENT_HEADER* element : chain_) {
    auto& own = bitmaps.emplace_back();
    // An element's pictures have consecutive resource numbers: an icon with resource_id 20 and
    // three images loads 20, 21 and 22.
    for (unsigned i = 0; i < image_count(*element); ++i) {
      std::string error;
      // Never throw here: the call comes from inside the module's code.
      auto bitmap = bitmap_for(module, element->resource_id + i, error);
      if (bitmap == nullptr) {
        install_errors.push_back(error);
        // One picture that fails drops the element's whole set, so an icon value never indexes a
        // set with gaps.
        own.clear();
        break;
      }
      own.push_back(std::move(bitmap));
    }
  }
  // One by one is the fallback when the first element has no picture; it keeps scale_x() and
  // scale_y() from dividing by zero.
  design_size_ = PIXPOINT{1, 1};
  if (!bitmaps.empty() && !bitmaps[0].empty()) {
    design_size_ = PIXPOINT{bitmaps[0][0]->width, bitmaps[0][0]->height};
  }
  const DisplaySize previous = display_size_;
  // Both sizes must be settled before image_for and make_sampling_tables, which use the scale. A
  // design width of 200 shown at 300 gives a scale of 1.5.
  display_size_ = requested_size_.value_or(DisplaySize{design_size_.x, design_size_.y});
  if (previous.width != display_size_.width || previous.height != display_size_.height) {
    made_.clear();  // pictures and the background are kept for the size in use only
    background_ = Frame{};
    background_drawn_.reset();
  }
  // make_background compares only the first element and the size, so a changed backdrop has to be
  // noticed here.
  if (background_backdrop_ != backdrop) {
    background_drawn_.reset();
    background_backdrop_ = backdrop;
  }
  std::vector<std::vector<HostImage*>> shown(chain_.size());
  for (std::size_t i = 0; i < chain_.size(); ++i) {
    for (unsigned k = 0; k < bitmaps[i].size(); ++k) {
      shown[i].push_back(&image_for(chain_[i], k, bitmaps[i][k]));
    }
  }
  make_sampling_tables();
  // The backdrop alone until the first plot.
  frame = backdrop_frame(display_size_.width, display_size_.height, backdrop);
  // Makes the next plot compose the whole frame instead of comparing it with the elements drawn
  // before.
  composed_ = false;
  changed_.add(dib::Area{0, 0, frame.width, frame.height});
  // Elements are linked to their pictures only now that the pictures for the whole chain exist.
  // Each slot gets the first picture or null, and the results start empty, so a slider stands at
  // its unmoved position until an update.
  for (std::size_t i = 0; i < chain_.size(); ++i) {
    element_image(*chain_[i]) = shown[i].empty() ? nullptr : &shown[i].front()->image;
    chain_[i]->previous_element = i == 0 ? nullptr : chain_[i - 1];
    results_[chain_[i]] = Results{};
    images_[chain_[i]] = std::move(shown[i]);
  }
}

void ElementServices::make_sampling_tables() {
  column_centres_.resize(static_cast<std::size_t>(display_size_.width));
  row_centres_.resize(static_cast<std::size_t>(display_size_.height));
  const double sx = scale_x(), sy = scale_y();
  for (int x = 0; x < display_size_.width; ++x) {
    // The half takes the pixel's centre: at scale 2, displayed column 3 maps to 3.5 / 2 = 1.75,
    // inside design column 1.
    column_centres_[static_cast<std::size_t>(x)] = (x + 0.5) / sx;
  }
  for (int y = 0; y < display_size_.height; ++y) {
    row_centres_[static_cast<std::size_t>(y)] = (y + 0.5) / sy;
  }
  // draw_element indexes this by displayed column, so it must be as long as column_centres_.
  columns_.resize(column_centres_.size());
}

// With no module image set there is nothing to check against, and the callback is allowed. The
// index is passed on counted from one.
bool ElementServices::callable(ELEMENT_CALLBACK callback, std::size_t index, const char* what) {
  const auto problem =
      image == nullptr ? std::nullopt : callback_problem(*image, callback, index + 1, what);
  if (!problem) {
    return true;
  }
  // Not called, and noted once.
  if (std::find(skipped_callbacks.begin(), skipped_callbacks.end(), *problem) ==
      skipped_callbacks.end()) {
    skipped_callbacks.push_back(*problem);
  }
  return false;
}

void ElementServices::update(ELEMENT_HEADER* root) {
  walk("element_list_update", root);
  for (std::size_t i = 0; i < chain_.size(); ++i) {
    ELEMENT_HEADER* element = chain_[i];
    // Creates an empty entry if there is none. A result is replaced only when its callback runs,
    // so a skipped callback leaves the earlier value in place.
    Results& result = results_[element];
    if (element->element_type == ELEMENT_TYPE_SLIDER) {
      auto& slider = reinterpret_cast<ELEMENT_SLIDER&>(*element);
      if (slider.callback_x != nullptr && callable(slider.callback_x, i, "x callback")) {
        // The binding is made current before the callback, which is handed a pointer to that same
        // binding. ModuleCall comes after it so that its scope covers the callback and not the
        // host's own work.
        variables_.make_current(slider.source_var_x);
        const ModuleCall call("element", i, "x callback");
        result.x = slider.callback_x(&slider.source_var_x);
      }
      if (slider.callback_y != nullptr && callable(slider.callback_y, i, "y callback")) {
        variables_.make_current(slider.source_var_y);
        const ModuleCall call("element", i, "y callback");
        result.y = slider.callback_y(&slider.source_var_y);
      }
    } else if (element->element_type == ELEMENT_TYPE_ICON) {
      auto& icon = reinterpret_cast<ELEMENT_ICON&>(*element);
      if (icon.callback != nullptr && callable(icon.callback, i, "icon callback")) {
        variables_.make_current(icon.source_var);
        const ModuleCall call("element", i, "icon callback");
        result.value = icon.callback(&icon.source_var);
      }
    }
  }
}

// Drops the links and results but not the pictures themselves, which stay in made_ and decoded_
// for another install. A killed element has no entry in images_, so a plot draws nothing for it.
void ElementServices::kill(ELEMENT_HEADER* root) {
  walk("element_list_kill", root);
  for (ELEMENT_HEADER* element : chain_) {
    element_image(*element) = nullptr;
    images_.erase(element);
    results_.erase(element);
  }
}

const ElementServices::Results& ElementServices::results(const ELEMENT_HEADER* element) const {
  // One shared empty value lets the function return a reference for an unknown element too;
  // callers then see every axis and value as unset.
  static const Results none{};
  const auto found = results_.find(element);
  return found == results_.end() ? none : found->second;
}

ElementServices::DesignPosition ElementServices::design_position(
    const ELEMENT_HEADER& element) const {
  DesignPosition place{static_cast<double>(element.position.x),
                       static_cast<double>(element.position.y)};
  if (element.element_type == ELEMENT_TYPE_SLIDER) {
    const auto& slider = reinterpret_cast<const ELEMENT_SLIDER&>(element);
    const Results& moved = results(&element);
    // slider.scale_x is the element's own factor, in design pixels per unit of result, not the
    // display scale of scale_x(). Position 50, result 10 and factor 2 give 70; an axis with no
    // result does not move.
    place.x += moved.x.value_or(0.0) * slider.scale_x;
    place.y += moved.y.value_or(0.0) * slider.scale_y;
  }
  return place;
}

// Null means the element is not installed, while an empty list means its pictures could not be
// loaded. The pointer leads into images_, so it must not be kept past an install or kill of that
// element.
const std::vector<HostImage*>* ElementServices::images(const ELEMENT_HEADER* element) const {
  const auto found = images_.find(element);
  return found == images_.end() ? nullptr : &found->second;
}
