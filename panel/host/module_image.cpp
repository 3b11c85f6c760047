/*
 * Judges pointers a loaded module hands over by turning an address into an offset from the load
 * base and looking it up in the section table read from the file. readable_memory asks Windows
 * instead, for memory that may lie outside the image. The element checks build on the section
 * lookups, and walk_chain_into, given an image, runs them in step with the chain, so a pointer is
 * tested before it is followed. first_record_problem reads an element's remaining fields only
 * after the walk has accepted its record.
 */
#include "panel/host/module_image.h"

#include <algorithm>
#include <cstdio>

namespace {

std::string hex_address(std::uintptr_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value));
  return text;
}

// An element by its place in the chain, from 1.
std::string element_name(std::size_t number) { return "element " + std::to_string(number); }

}  // namespace

// A module handle on Windows is the address the module was loaded at. The file is held by
// reference, so it must outlive this object.
ModuleImage::ModuleImage(HMODULE handle, const pe::File& file)
    : base_(reinterpret_cast<std::uintptr_t>(handle)), file_(file) {}

// An address below the base is refused before the subtraction, which would wrap round to a large
// offset. With the base at 0x64000000, 0x64001234 gives 0x1234. An offset alone does not prove the
// address lies in the image; the section lookup decides that.
std::optional<std::uint32_t> ModuleImage::rva_of(const void* at) const {
  const auto address = reinterpret_cast<std::uintptr_t>(at);
  if (address < base_ || address - base_ > 0xFFFFFFFFu) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(address - base_);
}

const pe::Section* ModuleImage::section_of(const void* at) const {
  const auto rva = rva_of(at);
  return rva ? file_.section_of(*rva) : nullptr;
}

bool ModuleImage::holds(const void* at, std::size_t size) const {
  const auto rva = rva_of(at);
  return rva && file_.section_holding(*rva, size) != nullptr;
}

bool ModuleImage::writable(const void* at, std::size_t size) const {
  const auto rva = rva_of(at);
  const pe::Section* section = rva ? file_.section_holding(*rva, size) : nullptr;
  return section != nullptr && section->writable();
}

bool ModuleImage::code(const void* at) const {
  const pe::Section* section = section_of(at);
  return section != nullptr && section->executable();
}

// Tests each byte before reading it, so a text that runs off its section gives nothing instead of
// a fault. The NUL may stand at index `limit` at the latest: with 256, a text of 256 characters
// passes and one of 257 does not.
std::optional<std::string> ModuleImage::text(const char* at, std::size_t limit) const {
  std::string out;
  for (std::size_t i = 0; i <= limit; ++i) {
    if (!holds(at + i, 1)) {
      return std::nullopt;
    }
    if (at[i] == '\0') {
      return out;
    }
    out += at[i];
  }
  return std::nullopt;
}

std::string ModuleImage::where(const void* at) const {
  const auto address = reinterpret_cast<std::uintptr_t>(at);
  const pe::Section* section = section_of(at);
  if (section == nullptr) {
    return hex_address(address);
  }
  char offset[16];
  std::snprintf(offset, sizeof offset, "+0x%lX",
                static_cast<unsigned long>(address - base_ - section->virtual_address));
  return hex_address(address) + " (" + section->name + offset + ")";
}

// Goes region by region, since VirtualQuery describes just the run of like pages around one
// address. The answer holds for the moment of the query, and a size of zero passes without a look.
bool readable_memory(const void* at, std::size_t size) {
  const auto* address = static_cast<const char*>(at);
  while (size > 0) {
    MEMORY_BASIC_INFORMATION region{};
    // A guard page is refused although it is committed: reading it would raise an exception and
    // use up the guard.
    if (VirtualQuery(address, &region, sizeof region) == 0 || region.State != MEM_COMMIT ||
        (region.Protect & (PAGE_NOACCESS | PAGE_GUARD)) != 0 || region.Protect == 0) {
      return false;
    }
    const auto* end = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    // `address` may lie in the middle of the region, so the count starts there. If 8 bytes are
    // asked and 4 are left here, the next turn asks the following region for the other 4.
    const auto available = static_cast<std::size_t>(end - address);
    if (available >= size) {
      return true;
    }
    address = end;
    size -= available;
  }
  return true;
}

// Reads the element's type, so the header must be checked first. A type other than slider or icon
// is measured as a static image.
std::size_t element_record_size(const ELEMENT_HEADER& element) {
  switch (element.element_type) {
    case ELEMENT_TYPE_SLIDER:
      return sizeof(ELEMENT_SLIDER);
    case ELEMENT_TYPE_ICON:
      return sizeof(ELEMENT_ICON);
    default:
      return sizeof(ELEMENT_STATIC_IMAGE);
  }
}

std::optional<std::string> element_problem(const ModuleImage& image, const ELEMENT_HEADER* element,
                                           std::size_t number) {
  // The header first, whose kind gives the record's size.
  const auto which = [number] { return element_name(number); };
  if (auto outside = image.outside_problem(element, sizeof(ELEMENT_HEADER), which)) {
    return outside;
  }
  // The header passing is not enough: at the end of a section it can fit while the whole record
  // runs over.
  if (!image.writable(element, element_record_size(*element))) {
    return which() + " at " + image.where(element) +
           " does not lie whole in a writable section; the host writes into it";
  }
  return std::nullopt;
}

std::optional<std::string> next_list_problem(const ModuleImage& image,
                                             const ELEMENT_HEADER& element, std::size_t number) {
  if (element.next_element == nullptr) {
    return std::nullopt;
  }
  // Room for one entry is enough, because the walk reads next_element[0] and no later entry.
  return image.outside_problem(element.next_element, sizeof(ELEMENT_HEADER*),
                               [number] { return element_name(number) + "'s next list"; });
}

std::optional<std::string> callback_problem(const ModuleImage& image, ELEMENT_CALLBACK callback,
                                            std::size_t number, const char* what) {
  return image.routine_problem(reinterpret_cast<const void*>(callback),
                               [number, what] { return element_name(number) + "'s " + what; });
}

// `problem` is written only on a refusal, so the caller passes it empty to tell whether there was
// one. A repeat or the limit ends the walk without a message. Without an image, pointers are
// followed as they stand.
void walk_chain_into(ELEMENT_HEADER* root, std::vector<ELEMENT_HEADER*>& chain,
                     const ModuleImage* image, std::size_t limit, std::string* problem) {
  chain.clear();
  const auto refuse = [problem](std::optional<std::string> found) {
    if (found && problem != nullptr) {
      *problem = std::move(*found);
    }
    return found.has_value();
  };
  for (ELEMENT_HEADER* element = root; element != nullptr && chain.size() < limit;) {
    if (std::find(chain.begin(), chain.end(), element) != chain.end()) {
      break;  // a chain that runs back on itself ends at the repeat
    }
    // The element is not in the chain yet, hence the + 1; after push_back the size itself is its
    // number.
    if (image != nullptr && refuse(element_problem(*image, element, chain.size() + 1))) {
      break;
    }
    chain.push_back(element);
    // The element stays in the chain even if its next list is refused, since its own record has
    // passed.
    if (element->next_element == nullptr ||
        (image != nullptr && refuse(next_list_problem(*image, *element, chain.size())))) {
      break;
    }
    element = element->next_element[0];
  }
}

std::vector<ELEMENT_HEADER*> walk_chain(ELEMENT_HEADER* root, const ModuleImage* image,
                                        std::size_t limit) {
  std::vector<ELEMENT_HEADER*> chain;
  walk_chain_into(root, chain, image, limit);
  return chain;
}

// Checks the slot that holds the root pointer, not the root itself; the walk tests that when it is
// given the image.
ELEMENT_HEADER* chain_root(const ModuleImage& image, const GAUGEHDR& header) {
  if (header.elements_list == nullptr ||
      !image.holds(header.elements_list, sizeof(ELEMENT_HEADER*))) {
    return nullptr;
  }
  return *header.elements_list;
}

namespace {

// What only the report reads of an element: its callbacks, its failure
// list, and an icon's image count against the file's bitmaps.
std::optional<std::string> contents_problem(const ModuleImage& image, const ELEMENT_HEADER& element,
                                            std::size_t number, unsigned bitmaps) {
  const std::string which = element_name(number);
  if (element.element_type == ELEMENT_TYPE_SLIDER) {
    // The cast relies on the walk having checked the full record size for this type, not just the
    // header.
    const auto& slider = reinterpret_cast<const ELEMENT_SLIDER&>(element);
    if (auto problem = callback_problem(image, slider.callback_x, number, "x callback")) {
      return problem;
    }
    if (auto problem = callback_problem(image, slider.callback_y, number, "y callback")) {
      return problem;
    }
  } else if (element.element_type == ELEMENT_TYPE_ICON) {
    const auto& icon = reinterpret_cast<const ELEMENT_ICON&>(element);
    if (auto problem = callback_problem(image, icon.callback, number, "icon callback")) {
      return problem;
    }
    // A count equal to the file's bitmaps passes: with 4 bitmaps, 4 images are accepted and 5 are
    // reported.
    const UINT32 count = icon.settings[ICON_IMAGE_COUNT_SETTING];
    if (count > bitmaps) {
      return which + " is an icon of " + std::to_string(count) + " images; the file has " +
             std::to_string(bitmaps) + " bitmap(s)";
    }
  }
  // The list ends at a record whose key and action are both zero, and at most 32 records are
  // looked at. Each is checked before it is read, so a list that runs off its section is reported
  // at the first record outside.
  const FAILURE_RECORD* failure = element.failure_systems;
  for (unsigned k = 0; failure != nullptr && k < 32; ++k) {
    if (auto problem = image.outside_problem(failure + k, sizeof(FAILURE_RECORD), [&] {
          return which + "'s failure record " + std::to_string(k + 1);
        })) {
      return problem;
    }
    if (failure[k].failure_key == 0 && failure[k].action == 0) {
      break;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> first_record_problem(const ModuleImage& image, const GAUGEHDR& header,
                                                const pe::File& file) {
  const std::pair<const char*, const void*> routines[] = {
      {"query", reinterpret_cast<const void*>(header.query_routine)},
      {"install", reinterpret_cast<const void*>(header.install_routine)},
      {"initialize", reinterpret_cast<const void*>(header.initialize_routine)},
      {"update", reinterpret_cast<const void*>(header.update_routine)},
      {"generate", reinterpret_cast<const void*>(header.generate_routine)},
      {"draw", reinterpret_cast<const void*>(header.draw_routine)},
      {"kill", reinterpret_cast<const void*>(header.kill_routine)}};
  for (const auto& [name, routine] : routines) {
    if (auto problem = image.routine_problem(
            routine, [name = name] { return std::string("the gauge's ") + name + " routine"; })) {
      return problem;
    }
  }
  if (header.elements_list == nullptr) {
    return std::nullopt;
  }
  if (auto problem = image.outside_problem(header.elements_list, sizeof(ELEMENT_HEADER*),
                                           "the gauge's element list")) {
    return problem;
  }
  unsigned bitmaps = 0;
  for (const pe::Resource& resource : file.resources) {
    bitmaps += resource.type == 2 ? 1 : 0;
  }
  std::vector<ELEMENT_HEADER*> chain;
  std::string walk_problem;
  // The list slot was checked above, so it can be read here. The message is held back: if element
  // 3 is refused but element 2 has a bad callback, element 2 is reported.
  walk_chain_into(*header.elements_list, chain, &image, CHAIN_LIMIT, &walk_problem);
  // In the chain's order: an element's own problem comes before one of the
  // element or next list that follows it.
  for (std::size_t i = 0; i < chain.size(); ++i) {
    if (auto problem = contents_problem(image, *chain[i], i + 1, bitmaps)) {
      return problem;
    }
  }
  if (!walk_problem.empty()) {
    return walk_problem;
  }
  return std::nullopt;
}
