/*
 * Decodes a PE module's bytes into a File and rejects ones whose structure doesn't hold together.
 * parse reads the headers and section table first, then check_layout proves the sections fit the
 * image and the file, and then the export, import and resource readers run. That order matters:
 * those readers turn addresses into file positions through File::file_offset, which relies on the
 * checked sections. They report trouble by throwing Malformed, which parse turns into its one-line
 * error, while header faults set that error directly. inspect_module_file puts file reading in
 * front and the host's own demands behind, and reports failure as PanelError.
 */
#include "panel/files/pe_file.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "panel/files/panel_error.h"
#include "panel/files/whole_file.h"

namespace pe {

namespace {

// Little-endian, bounds-checked access to the file's bytes. It holds references to both the bytes
// and the counter, so both must outlive it. A number that doesn't fit wholly inside the bytes
// reads as 0, so a caller that must tell a real zero from a missing field has to ask has() first.
class Reader {
 public:
  Reader(const std::vector<unsigned char>& bytes, std::uint64_t& looks)
      : bytes_(bytes), looks_(looks) {}

  // Every look at the bytes asks this first, so its calls are the parse's work.
  bool has(std::uint64_t offset, std::uint64_t size) const {
    // Counting works in a const method because looks_ is a reference: the counter belongs to the
    // caller.
    ++looks_;
    // Subtracting after the first test avoids computing offset + size, which could wrap for a huge
    // size and seem to fit.
    return offset <= bytes_.size() && size <= bytes_.size() - offset;
  }
  std::uint16_t u16(std::uint64_t offset) const {
    return static_cast<std::uint16_t>(get(offset, 2));
  }
  std::uint32_t u32(std::uint64_t offset) const {
    return static_cast<std::uint32_t>(get(offset, 4));
  }
  std::uint64_t u64(std::uint64_t offset) const { return get(offset, 8); }
  std::string cstring(std::uint64_t offset, std::size_t limit = 256) const {
    std::string text;
    // Ends at a zero byte, at the end of the file or after `limit` characters, so an unterminated
    // name gives a cut-off string, not an error. has() must come before the indexing.
    while (has(offset, 1) && bytes_[offset] != 0 && text.size() < limit) {
      text += static_cast<char>(bytes_[offset++]);
    }
    return text;
  }

 private:
  std::uint64_t get(std::uint64_t offset, unsigned size) const {
    std::uint64_t value = 0;
    if (!has(offset, size)) {
      return 0;
    }
    for (unsigned i = 0; i < size; ++i) {
      // The lowest byte comes first: bytes 4D 5A read as 0x5A4D. The cast to 64 bits comes before
      // the shift because i reaches 7, a shift of 56.
      value |= static_cast<std::uint64_t>(bytes_[offset + i]) << (8 * i);
    }
    return value;
  }

  const std::vector<unsigned char>& bytes_;
  std::uint64_t& looks_;
};

std::string hex32(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

// A malformed file: parsing stops with this as the one-line error.
struct Malformed {
  std::string what;
};

// Fills file.exports from the 40-byte directory and its three tables: function addresses, name
// addresses and the ordinals that tie the two together. Address 0 for the directory means the
// module exports nothing, which is not an error.
void read_exports(const Reader& in, File& file) {
  const DataDirectory dir = file.directory(DIRECTORY_EXPORT);
  if (dir.rva == 0) {
    return;
  }
  const auto base = file.file_offset(dir.rva, 40);
  if (!base) {
    throw Malformed{"export directory at " + hex32(dir.rva) + " lies outside the sections"};
  }
  const std::uint32_t ordinal_base = in.u32(*base + 16);
  const std::uint32_t function_count = in.u32(*base + 20);
  const std::uint32_t name_count = in.u32(*base + 24);
  // Each count must fit the bytes its table has in the file.
  const auto functions = file.file_offset(in.u32(*base + 28), 4ull * function_count);
  // A table of no entries may have any address, so only a non-zero count needs a position. This
  // check also bounds the function_names vector below, since the count can't exceed a quarter of a
  // section's file bytes.
  if (function_count != 0 && !functions) {
    throw Malformed{"export table declares " + std::to_string(function_count) +
                    " functions, more than its section holds"};
  }
  const auto names = file.file_offset(in.u32(*base + 32), 4ull * name_count);
  const auto ordinals = file.file_offset(in.u32(*base + 36), 2ull * name_count);
  if (name_count != 0 && (!names || !ordinals)) {
    throw Malformed{"export table declares " + std::to_string(name_count) +
                    " names, more than its section holds"};
  }
  // One pass over the names: each names the function its ordinal picks.
  std::vector<std::string> function_names(function_count);
  for (std::uint32_t n = 0; n < name_count; ++n) {
    // The ordinal table holds indexes into the function table, without ordinal_base added. With
    // base 5, a name whose entry here is 2 belongs to function 2, exported as ordinal 7.
    const std::uint16_t index = in.u16(*ordinals + 2 * n);
    const auto name = file.file_offset(in.u32(*names + 4 * n));
    // The first non-empty name wins, so a function with several names is listed once. An index
    // past the function table or a name address outside the sections is passed over, leaving that
    // function known by its ordinal alone.
    if (index < function_count && name && function_names[index].empty()) {
      function_names[index] = in.cstring(*name);
    }
  }
  for (std::uint32_t i = 0; i < function_count; ++i) {
    Export entry{std::move(function_names[i]), ordinal_base + i, in.u32(*functions + 4 * i)};
    // A zero address marks an unused ordinal in the table, so it is skipped but still uses up its
    // number.
    if (entry.rva == 0) {
      continue;
    }
    // section_of counts memory beyond the file's bytes too, so an exported variable in zero-filled
    // data is accepted.
    if (file.section_of(entry.rva) == nullptr) {
      throw Malformed{
          "export " +
          (entry.name.empty() ? "ordinal " + std::to_string(entry.ordinal) : entry.name) + " at " +
          hex32(entry.rva) + " lies outside the image's sections"};
    }
    file.exports.push_back(std::move(entry));
  }
}

// Collects the names of the imported modules, not the functions taken from them. Descriptors are
// 20 bytes each, with the name's address at +12.
void read_imports(const Reader& in, File& file) {
  const DataDirectory dir = file.directory(DIRECTORY_IMPORT);
  if (dir.rva == 0) {
    return;
  }
  auto descriptor = file.file_offset(dir.rva);
  if (!descriptor) {
    throw Malformed{"import directory at " + hex32(dir.rva) + " lies outside the sections"};
  }
  // The list carries no count: it ends at a descriptor without a name, at the end of the file or
  // after 4096 entries, whichever comes first. None of these is an error.
  for (unsigned i = 0; i < 4096 && in.has(*descriptor, 20); ++i, *descriptor += 20) {
    const std::uint32_t name_rva = in.u32(*descriptor + 12);
    if (name_rva == 0) {
      break;
    }
    // A name address outside the sections drops that one import and the walk goes on.
    if (const auto name = file.file_offset(name_rva)) {
      file.imports.push_back(in.cstring(*name));
    }
  }
}

// The resource tree: type, id and language tables under the root, each
// table reached once (a table reached again is a loop), each inside the
// resource section, each data entry's bytes inside the sections.
class ResourceWalk {
 public:
  ResourceWalk(const Reader& in, File& file, std::uint32_t root_rva)
      : in_(in), file_(file), root_rva_(root_rva) {}

  void walk() { table(0, 0, 0, 0); }

 private:
  void table(std::uint32_t offset, unsigned level, std::uint32_t type, std::uint32_t id) {
    // Offsets are relative to the root table. Recording each before descending stops a table that
    // points back to itself or an ancestor, and also refuses two parents sharing one table.
    if (!visited_.insert(offset).second) {
      throw Malformed{"resource table at +" + hex32(offset) + " is reached twice (a loop)"};
    }
    const auto at = file_.file_offset(root_rva_ + offset, 16);
    if (offset > 0x7FFFFFFFu || !at) {
      throw Malformed{"resource table at +" + hex32(offset) + " lies outside the sections"};
    }
    // Named entries are counted at +12 and numbered ones at +14, and they follow the 16-byte
    // header as one run. With 2 named and 3 numbered, the table needs 16 + 8 * 5 = 56 bytes, which
    // the next check demands before any entry is read.
    const unsigned count = in_.u16(*at + 12) + in_.u16(*at + 14);
    if (!file_.file_offset(root_rva_ + offset, 16 + 8ull * count)) {
      throw Malformed{"resource table at +" + hex32(offset) + " declares " + std::to_string(count) +
                      " entries, more than its section holds"};
    }
    for (unsigned i = 0; i < count; ++i) {
      const std::uint32_t name = in_.u32(*at + 16 + 8 * i);
      const std::uint32_t target = in_.u32(*at + 20 + 8 * i);
      // The high bit of the first field marks a string name, reported as 0. In the second field it
      // marks a subtable, and the remaining 31 bits are its offset.
      const std::uint32_t key = (name & 0x80000000u) != 0 ? 0 : name;
      const bool subtable = (target & 0x80000000u) != 0;
      // Levels 0, 1 and 2 hold types, ids and languages. Keys 16, then 1, then 1033 arrive at
      // data() as type 16, id 1, language 1033. An entry of the wrong kind for its level, a leaf
      // too early or a subtable too deep, is ignored, so recursion never goes past level 2.
      if (level < 2) {
        if (subtable) {
          table(target & 0x7FFFFFFFu, level + 1, level == 0 ? key : type, level == 1 ? key : id);
        }
      } else if (!subtable) {
        data(target, type, id, key);
      }
    }
  }

  void data(std::uint32_t offset, std::uint32_t type, std::uint32_t id, std::uint32_t language) {
    const auto at = file_.file_offset(root_rva_ + offset, 16);
    if (!at) {
      throw Malformed{"resource data entry at +" + hex32(offset) + " lies outside the sections"};
    }
    // The entry itself is found relative to the root, but the address it stores is an ordinary
    // image address, so root_rva_ is not added to it.
    const Resource resource{type, id, language, in_.u32(*at), in_.u32(*at + 4)};
    if (!file_.file_offset(resource.data_rva, resource.size)) {
      throw Malformed{"resource (type " + std::to_string(type) + ", id " + std::to_string(id) +
                      ") data at " + hex32(resource.data_rva) + ", " +
                      std::to_string(resource.size) + " bytes, lies outside the sections"};
    }
    file_.resources.push_back(resource);
  }

  const Reader& in_;
  File& file_;
  std::uint32_t root_rva_;
  std::set<std::uint32_t> visited_;
};

void read_resources(const Reader& in, File& file) {
  const DataDirectory dir = file.directory(DIRECTORY_RESOURCE);
  if (dir.rva != 0) {
    ResourceWalk(in, file, dir.rva).walk();
  }
}

bool power_of_two(std::uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// What a Windows loader refuses to map: checked before anything is read
// through the sections, so no later step trusts a layout the loader rejects.
void check_layout(const File& file, std::uint64_t file_size) {
  if (file.image_base % 0x10000 != 0) {
    throw Malformed{"image base 0x" + [&] {
      char text[24];
      std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(file.image_base));
      return std::string(text);
    }() + " is not a multiple of 64 KiB"};
  }
  if (!power_of_two(file.section_alignment)) {
    throw Malformed{"section alignment " + hex32(file.section_alignment) +
                    " is not a power of two"};
  }
  // mapped_end is where the previous section's last page ends. Sections must come in rising
  // address order, though gaps between them are accepted here.
  std::uint64_t mapped_end = file.size_of_headers;
  for (const Section& section : file.sections) {
    const std::string name = "section \"" + section.name + "\"";
    if (section.virtual_address == 0 || section.virtual_address < file.size_of_headers) {
      throw Malformed{name + " at " + hex32(section.virtual_address) + " overlaps the headers"};
    }
    if (section.virtual_address < mapped_end) {
      throw Malformed{name + " at " + hex32(section.virtual_address) +
                      " overlaps or precedes the section before it"};
    }
    // A section with no virtual size is taken to occupy its raw size.
    const std::uint64_t extent =
        section.virtual_size != 0 ? section.virtual_size : section.raw_size;
    const std::uint64_t alignment = file.section_alignment;
    // Rounds up to the alignment, already known to be non-zero: address 0x1000 with extent 0x1234
    // and alignment 0x1000 ends at 0x3000, so the next section may start there but not at 0x2400.
    // The 64-bit operands keep the sum from wrapping.
    mapped_end = (section.virtual_address + extent + alignment - 1) / alignment * alignment;
    if (section.virtual_address + extent > file.size_of_image) {
      throw Malformed{name + " runs past the image's size " + hex32(file.size_of_image)};
    }
    // Once this holds, any range file_offset accepts lies inside the file. A section without raw
    // bytes may carry any offset.
    if (section.raw_size != 0 && std::uint64_t{section.raw_offset} + section.raw_size > file_size) {
      throw Malformed{name + "'s file bytes run past the end of the file"};
    }
  }
}

}  // namespace

// Uses the larger of the two sizes, so an address may be found here that has no bytes in the file.
// The pointer refers into this File's own vector and is good only while that vector is unchanged.
const Section* File::section_of(std::uint32_t rva) const {
  for (const Section& section : sections) {
    const std::uint32_t extent = std::max(section.virtual_size, section.raw_size);
    if (rva >= section.virtual_address && rva - section.virtual_address < extent) {
      return &section;
    }
  }
  return nullptr;
}

// Only raw bytes count. For a section at 0x2000 with raw offset 0x600 and raw size 0x200, address
// 0x2010 with size 0x10 gives 0x610, but with size 0x200 it needs 0x210 bytes and gives nothing. A
// range is never joined across two sections.
std::optional<std::uint64_t> File::file_offset(std::uint32_t rva, std::uint64_t size) const {
  for (const Section& section : sections) {
    if (rva >= section.virtual_address &&
        std::uint64_t{rva} - section.virtual_address + size <= section.raw_size) {
      return std::uint64_t{section.raw_offset} + (rva - section.virtual_address);
    }
  }
  return std::nullopt;
}

// The section is chosen by the first byte alone, then the whole range must fit it. Unlike
// file_offset, this accepts zero-filled memory past the raw bytes.
const Section* File::section_holding(std::uint32_t rva, std::uint64_t size) const {
  const Section* section = section_of(rva);
  if (section == nullptr) {
    return nullptr;
  }
  const std::uint64_t extent = std::max(section->virtual_size, section->raw_size);
  return std::uint64_t{rva} - section->virtual_address + size <= extent ? section : nullptr;
}

std::string File::machine_name() const {
  switch (machine) {
    case MACHINE_I386:
      return "i386";
    case MACHINE_AMD64:
      return "x86-64";
    default: {
      char text[16];
      std::snprintf(text, sizeof text, "0x%04X", machine);
      return text;
    }
  }
}

std::optional<File> parse(const std::vector<unsigned char>& bytes, std::string& error,
                          std::uint64_t* looks) {
  std::uint64_t looks_not_asked = 0;
  // The count is reset on entry, so a caller's counter describes this parse alone, even when it
  // fails.
  std::uint64_t& counted = looks != nullptr ? *looks : looks_not_asked;
  counted = 0;
  const Reader in(bytes, counted);
  if (!in.has(0, 64) || in.u16(0) != 0x5A4D) {
    error = "not a Windows module (no MZ header)";
    return std::nullopt;
  }
  const std::uint32_t pe_offset = in.u32(60);
  // The 24 bytes are the 4-byte signature and the 20-byte file header, so the fixed-offset reads
  // that follow are all in range.
  if (!in.has(pe_offset, 24) || in.u32(pe_offset) != 0x00004550) {
    error = "not a Windows module (no PE header)";
    return std::nullopt;
  }
  File file;
  file.machine = in.u16(pe_offset + 4);
  const unsigned section_count = in.u16(pe_offset + 6);
  file.timestamp = in.u32(pe_offset + 8);
  const unsigned optional_size = in.u16(pe_offset + 20);
  file.file_characteristics = in.u16(pe_offset + 22);
  const std::uint64_t optional = pe_offset + 24;
  if (!in.has(optional, optional_size) || optional_size < 2) {
    error = "truncated PE optional header";
    return std::nullopt;
  }
  const std::uint16_t magic = in.u16(optional);
  if (magic != 0x10B && magic != 0x20B) {
    error = "unknown PE optional header kind";
    return std::nullopt;
  }
  file.pe32_plus = magic == 0x20B;
  // The size of the fixed fields before the data directories. Their last four bytes hold the
  // directory count, hence needed - 4 below.
  const unsigned needed = file.pe32_plus ? 112u : 96u;
  if (optional_size < needed) {
    error = "truncated PE optional header";
    return std::nullopt;
  }
  file.entry_point_rva = in.u32(optional + 16);
  // PE32+ widens the base to 8 bytes and starts it 4 bytes earlier, so the fields read from +32 to
  // +70 sit at the same offsets in both kinds.
  file.image_base = file.pe32_plus ? in.u64(optional + 24) : in.u32(optional + 28);
  file.section_alignment = in.u32(optional + 32);
  file.size_of_image = in.u32(optional + 56);
  file.size_of_headers = in.u32(optional + 60);
  file.dll_characteristics = in.u16(optional + 70);
  const std::uint32_t directory_count = in.u32(optional + needed - 4);
  // Takes the smallest of the declared count, 16 and what the header has room for: a PE32 header
  // of 120 bytes holds (120 - 96) / 8 = 3. File::directory answers for the rest with zeros.
  for (std::uint32_t i = 0; i < directory_count && i < 16 && needed + 8 * (i + 1) <= optional_size;
       ++i) {
    file.directories.push_back(
        {in.u32(optional + needed + 8 * i), in.u32(optional + needed + 8 * i + 4)});
  }
  // The section table follows the optional header's declared size, which may exceed the fields
  // read here.
  const std::uint64_t table = optional + optional_size;
  if (section_count > 96) {
    error = "declares " + std::to_string(section_count) +
            " sections; a Windows loader takes at most 96";
    return std::nullopt;
  }
  if (!in.has(table, 40ull * section_count)) {
    error = "truncated section table";
    return std::nullopt;
  }
  for (unsigned i = 0; i < section_count; ++i) {
    const std::uint64_t at = table + 40ull * i;
    Section section;
    // A name that fills all 8 bytes has no terminator. The direct indexing relies on the table's
    // size check above.
    for (unsigned c = 0; c < 8 && bytes[at + c] != 0; ++c) {
      section.name += static_cast<char>(bytes[at + c]);
    }
    section.virtual_size = in.u32(at + 8);
    section.virtual_address = in.u32(at + 12);
    section.raw_size = in.u32(at + 16);
    section.raw_offset = in.u32(at + 20);
    section.characteristics = in.u32(at + 36);
    file.sections.push_back(section);
  }
  try {
    // Must stay ahead of the three readers, which index the file at positions taken from these
    // sections.
    check_layout(file, bytes.size());
    read_exports(in, file);
    read_imports(in, file);
    read_resources(in, file);
  } catch (const Malformed& malformed) {
    error = malformed.what;
    return std::nullopt;
  }
  return file;
}

File inspect_module_file(const std::string& path) {
  std::string error;
  const auto bytes = read_file(path, MAX_FILE_SIZE, error);
  if (!bytes) {
    throw PanelError(path, error);
  }
  auto file = parse(*bytes, error);
  if (!file) {
    throw PanelError(path, error);
  }
  // Both tests are needed: the header kind and the machine are separate fields, and either alone
  // can rule the module out.
  if (file->pe32_plus || file->machine != MACHINE_I386) {
    throw PanelError(path, "is a " + std::string(file->pe32_plus ? "64-bit" : "non-i386") +
                               " module (machine " + file->machine_name() +
                               "); the panel loads 32-bit i386 gauge modules only");
  }
  if (!file->is_dll()) {
    throw PanelError(path, "is a program, not a DLL");
  }
  return *file;
}

}  // namespace pe
