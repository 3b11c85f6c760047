// Where a loaded module's image lies in memory and which of its sections
// the host may write, so that every pointer the module hands the host is
// checked before the host follows it: a record outside the image, or one
// the host writes lying in a read-only section, is a problem of the module,
// never a fault in the host.
#pragma once

#include <windows.h>

#include <cstddef>
#include <optional>
#include <string>

#include "host/host_abi.h"
#include "panel/files/pe_file.h"

class ModuleImage {
 public:
  ModuleImage(HMODULE handle, const pe::File& file);

  // [at, at + size) lies inside one section of the image.
  bool holds(const void* at, std::size_t size) const;
  // ... and that section is writable.
  bool writable(const void* at, std::size_t size) const;
  // `at` lies in an executable section: a routine the host may call.
  bool code(const void* at) const;
  // The NUL-terminated text at `at`, all of it inside the image, or nothing.
  std::optional<std::string> text(const char* at, std::size_t limit = 256) const;

  // "0x64001234 (.data+0x234)", or "0xDEADBEEF" outside the image.
  std::string where(const void* at) const;

 private:
  // The address as an offset into the image, if it can be one.
  std::optional<std::uint32_t> rva_of(const void* at) const;
  const pe::Section* section_of(const void* at) const;

  std::uintptr_t base_;
  const pe::File& file_;
};

// [at, at + size) is committed, readable memory of the process: for what a
// module hands over that may be the host's own, like an image's size.
bool readable_memory(const void* at, std::size_t size);

// The bytes of an element record: its kind's record size.
std::size_t element_record_size(const ELEMENT_HEADER& element);

// The first problem with the gauge's records that the host reads and
// writes: the header's routines, each element of the chain and its next
// list, failure list and callbacks, and an icon's image count against the
// bitmaps the file has. Nothing when all are sound.
std::optional<std::string> first_record_problem(const ModuleImage& image, const GAUGEHDR& header,
                                                const pe::File& file);
