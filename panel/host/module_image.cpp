#include "panel/host/module_image.h"

#include <cstdio>
#include <set>

namespace {

std::string hex_address(std::uintptr_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value));
  return text;
}

}  // namespace

ModuleImage::ModuleImage(HMODULE handle, const pe::File& file)
    : base_(reinterpret_cast<std::uintptr_t>(handle)), file_(file) {}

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

bool readable_memory(const void* at, std::size_t size) {
  const auto* address = static_cast<const char*>(at);
  while (size > 0) {
    MEMORY_BASIC_INFORMATION region{};
    if (VirtualQuery(address, &region, sizeof region) == 0 || region.State != MEM_COMMIT ||
        (region.Protect & (PAGE_NOACCESS | PAGE_GUARD)) != 0 || region.Protect == 0) {
      return false;
    }
    const auto* end = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    const auto available = static_cast<std::size_t>(end - address);
    if (available >= size) {
      return true;
    }
    address = end;
    size -= available;
  }
  return true;
}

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
    if (routine != nullptr && !image.code(routine)) {
      return std::string("the gauge's ") + name + " routine at " + image.where(routine) +
             " is not in the module's code";
    }
  }
  if (header.elements_list == nullptr) {
    return std::nullopt;
  }
  if (!image.holds(header.elements_list, sizeof(ELEMENT_HEADER*))) {
    return "the gauge's element list at " + image.where(header.elements_list) +
           " lies outside the module's image";
  }
  unsigned bitmaps = 0;
  for (const pe::Resource& resource : file.resources) {
    bitmaps += resource.type == 2 ? 1 : 0;
  }
  std::set<const ELEMENT_HEADER*> seen;
  const ELEMENT_HEADER* element = *header.elements_list;
  for (unsigned index = 1; element != nullptr && index <= 256 && seen.insert(element).second;
       ++index) {
    const std::string which = "element " + std::to_string(index);
    if (!image.holds(element, sizeof(ELEMENT_HEADER))) {
      return which + " at " + image.where(element) + " lies outside the module's image";
    }
    if (!image.writable(element, element_record_size(*element))) {
      return which + " at " + image.where(element) +
             " does not lie whole in a writable section; the host writes into it";
    }
    const auto callback = [&](const char* what,
                              ELEMENT_CALLBACK routine) -> std::optional<std::string> {
      if (routine != nullptr && !image.code(reinterpret_cast<const void*>(routine))) {
        return which + "'s " + what + " callback at " +
               image.where(reinterpret_cast<const void*>(routine)) + " is not in the module's code";
      }
      return std::nullopt;
    };
    if (element->element_type == ELEMENT_TYPE_SLIDER) {
      const auto& slider = *reinterpret_cast<const ELEMENT_SLIDER*>(element);
      if (auto problem = callback("x", slider.callback_x)) return problem;
      if (auto problem = callback("y", slider.callback_y)) return problem;
    } else if (element->element_type == ELEMENT_TYPE_ICON) {
      const auto& icon = *reinterpret_cast<const ELEMENT_ICON*>(element);
      if (auto problem = callback("icon", icon.callback)) return problem;
      const UINT32 count = icon.settings[ICON_IMAGE_COUNT_SETTING];
      if (count > bitmaps) {
        return which + " is an icon of " + std::to_string(count) + " images; the file has " +
               std::to_string(bitmaps) + " bitmap(s)";
      }
    }
    if (element->failure_systems != nullptr) {
      const FAILURE_RECORD* failure = element->failure_systems;
      for (unsigned k = 0; k < 32; ++k) {
        if (!image.holds(failure + k, sizeof(FAILURE_RECORD))) {
          return which + "'s failure record " + std::to_string(k + 1) + " at " +
                 image.where(failure + k) + " lies outside the module's image";
        }
        if (failure[k].failure_key == 0 && failure[k].action == 0) {
          break;
        }
      }
    }
    if (element->next_element == nullptr) {
      break;
    }
    if (!image.holds(element->next_element, sizeof(ELEMENT_HEADER*))) {
      return which + "'s next list at " + image.where(element->next_element) +
             " lies outside the module's image";
    }
    element = element->next_element[0];
  }
  return std::nullopt;
}
