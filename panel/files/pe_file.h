// Reads what a panel maker needs from a Windows module file without loading
// it: the kind of file and machine, sections, exports, imports, the load
// flags and the resources. The panel's `check` command reports these, and
// the tests check the built module with them. Knows PE32 and PE32+.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pe {

struct Section {
  std::string name;
  std::uint32_t virtual_address;
  std::uint32_t virtual_size;
  std::uint32_t raw_offset;
  std::uint32_t raw_size;
  std::uint32_t characteristics;

  bool writable() const { return (characteristics & 0x80000000u) != 0; }
  bool executable() const { return (characteristics & 0x20000000u) != 0; }
};

struct Export {
  std::string name;
  std::uint32_t ordinal;
  std::uint32_t rva;
};

struct Resource {
  std::uint32_t type;  // numeric types only; named types are reported as 0
  std::uint32_t id;
  std::uint32_t language;
  std::uint32_t data_rva;
  std::uint32_t size;
};

struct DataDirectory {
  std::uint32_t rva;
  std::uint32_t size;
};

enum DirectoryIndex : unsigned {
  DIRECTORY_EXPORT = 0,
  DIRECTORY_IMPORT = 1,
  DIRECTORY_RESOURCE = 2,
  DIRECTORY_EXCEPTION = 3,
  DIRECTORY_BASERELOC = 5,
  DIRECTORY_TLS = 9,
};

inline constexpr std::uint16_t MACHINE_I386 = 0x14C;
inline constexpr std::uint16_t MACHINE_AMD64 = 0x8664;
inline constexpr std::uint16_t FILE_DLL = 0x2000;
inline constexpr std::uint16_t DLL_DYNAMIC_BASE = 0x0040;
inline constexpr std::uint16_t DLL_NX_COMPAT = 0x0100;

struct File {
  std::uint16_t machine = 0;
  std::uint16_t file_characteristics = 0;
  std::uint32_t timestamp = 0;
  bool pe32_plus = false;
  std::uint64_t image_base = 0;
  std::uint32_t section_alignment = 0;
  std::uint32_t size_of_image = 0;
  std::uint32_t size_of_headers = 0;
  std::uint32_t entry_point_rva = 0;
  std::uint16_t dll_characteristics = 0;
  std::vector<DataDirectory> directories;
  std::vector<Section> sections;
  std::vector<Export> exports;
  std::vector<std::string> imports;
  std::vector<Resource> resources;

  bool is_dll() const { return (file_characteristics & FILE_DLL) != 0; }
  DataDirectory directory(unsigned index) const {
    return index < directories.size() ? directories[index] : DataDirectory{0, 0};
  }
  const Section* section_of(std::uint32_t rva) const;
  // The section whose mapped extent holds all of [rva, rva + size), or null.
  const Section* section_holding(std::uint32_t rva, std::uint64_t size) const;
  // Where [rva, rva + size) lies in the file, when one section's file bytes
  // hold all of it: how the reader finds every table, and how a tool finds
  // the bytes of a record to copy or bend.
  std::optional<std::uint64_t> file_offset(std::uint32_t rva, std::uint64_t size = 1) const;
  std::string machine_name() const;
};

// Parses `bytes` as a module file. On failure returns nothing and sets
// `error` to one line saying what is wrong. Refuses, as a Windows loader
// would, a layout it could not map: sections at address 0, out of order,
// overlapping or past the image, an image base off a 64 KiB boundary; and
// any table, export or resource whose address or size lies outside the
// sections. Every walk is linear in the file's size: `looks`, when given,
// is set to the number of times the parse looked at the bytes.
std::optional<File> parse(const std::vector<unsigned char>& bytes, std::string& error,
                          std::uint64_t* looks = nullptr);

// Larger than any gauge module can sensibly be; refused before reading.
inline constexpr std::uint64_t MAX_FILE_SIZE = 64ull << 20;

// Reads and checks a module file without loading it: a 32-bit Windows DLL.
// Throws PanelError when it cannot be one the host loads.
File inspect_module_file(const std::string& path);

}  // namespace pe
