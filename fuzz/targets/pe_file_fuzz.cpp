// The module file reader on any bytes: it must answer, never read outside
// the file, and every resource it reports must lie in the file's sections.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "panel/files/pe_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<unsigned char> bytes(data, data + size);
  std::string error;
  const auto file = pe::parse(bytes, error);
  if (!file) {
    if (error.empty()) __builtin_trap();
    return 0;
  }
  for (const pe::Resource& resource : file->resources) {
    bool held = false;
    for (const pe::Section& section : file->sections) {
      held = held || (resource.data_rva >= section.virtual_address &&
                      std::uint64_t{resource.data_rva} - section.virtual_address + resource.size <=
                          section.raw_size &&
                      std::uint64_t{section.raw_offset} + section.raw_size <= size);
    }
    if (!held) __builtin_trap();
  }
  for (const pe::Export& entry : file->exports) {
    if (file->section_of(entry.rva) == nullptr) __builtin_trap();
  }
  return 0;
}
