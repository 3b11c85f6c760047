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
#include <string_view>
#include <type_traits>
#include <vector>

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

  // Nothing when `routine` is null or lies in the module's code, so the host
  // may call it; else the problem, `name` naming the routine ("the gauge's
  // draw routine"), or making the name only then (for a check every refresh).
  template <typename Name>
  std::optional<std::string> routine_problem(const void* routine, const Name& name) const {
    if (routine == nullptr || code(routine)) {
      return std::nullopt;
    }
    return name_of(name) + " at " + where(routine) + " is not in the module's code";
  }
  // Nothing when [at, at + size) lies inside the image; else the problem.
  template <typename Name>
  std::optional<std::string> outside_problem(const void* at, std::size_t size,
                                             const Name& name) const {
    if (holds(at, size)) {
      return std::nullopt;
    }
    return name_of(name) + " at " + where(at) + " lies outside the module's image";
  }

 private:
  // The address as an offset into the image, if it can be one.
  std::optional<std::uint32_t> rva_of(const void* at) const;
  const pe::Section* section_of(const void* at) const;
  template <typename Name>
  static std::string name_of(const Name& name) {
    if constexpr (std::is_invocable_v<const Name&>) {
      return name();
    } else {
      return std::string(std::string_view(name));
    }
  }

  std::uintptr_t base_;
  const pe::File& file_;
};

// [at, at + size) is committed, readable memory of the process: for what a
// module hands over that may be the host's own, like an image's size.
bool readable_memory(const void* at, std::size_t size);

// The bytes of an element record: its kind's record size.
std::size_t element_record_size(const ELEMENT_HEADER& element);

// The elements the host follows at most; a chain that does not end by then
// is cut there.
inline constexpr std::size_t CHAIN_LIMIT = 256;

// The rules for the gauge's element chain, one place for the report, the
// refusal before a run and the services' walk every refresh. Each names an
// element by its place in the chain, from 1, and says nothing when sound.
// The host writes into each element, so it lies whole in a writable section.
std::optional<std::string> element_problem(const ModuleImage& image, const ELEMENT_HEADER* element,
                                           std::size_t number);
// The host reads the first entry of its list of next elements.
std::optional<std::string> next_list_problem(const ModuleImage& image,
                                             const ELEMENT_HEADER& element, std::size_t number);
// The host calls it: "element 2's icon callback at ... is not in the
// module's code" for ("icon callback").
std::optional<std::string> callback_problem(const ModuleImage& image, ELEMENT_CALLBACK callback,
                                            std::size_t number, const char* what);

// The chain from a root, in drawing order, into `chain` (its storage
// reused): stops at a repeat, after `limit` elements or, given the module's
// image, before an element or next list the rules above refuse, with
// `problem`, if given, saying which.
void walk_chain_into(ELEMENT_HEADER* root, std::vector<ELEMENT_HEADER*>& chain,
                     const ModuleImage* image = nullptr, std::size_t limit = CHAIN_LIMIT,
                     std::string* problem = nullptr);
std::vector<ELEMENT_HEADER*> walk_chain(ELEMENT_HEADER* root, const ModuleImage* image = nullptr,
                                        std::size_t limit = CHAIN_LIMIT);

// The first element of the gauge's chain; null when it has no element list,
// an empty one or one outside the image.
ELEMENT_HEADER* chain_root(const ModuleImage& image, const GAUGEHDR& header);

// The first problem with the gauge's records that the host reads, writes
// and calls: the header's routines, its element list, the chain as the
// services walk it, each element's callbacks and failure list, and an
// icon's image count against the bitmaps the file has. Nothing when all
// are sound.
std::optional<std::string> first_record_problem(const ModuleImage& image, const GAUGEHDR& header,
                                                const pe::File& file);
