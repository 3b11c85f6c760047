#include "panel/files/pe_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace pe {

namespace {

class Reader {
 public:
  explicit Reader(const std::vector<unsigned char>& bytes) : bytes_(bytes) {}

  bool has(std::uint64_t offset, std::uint64_t size) const {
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
      value |= static_cast<std::uint64_t>(bytes_[offset + i]) << (8 * i);
    }
    return value;
  }

  const std::vector<unsigned char>& bytes_;
};

// File offset of an RVA, or nothing when no section holds it.
std::optional<std::uint64_t> file_offset(const File& file, std::uint32_t rva) {
  const Section* section = file.section_of(rva);
  if (section == nullptr || rva - section->virtual_address >= section->raw_size) {
    return std::nullopt;
  }
  return std::uint64_t{section->raw_offset} + (rva - section->virtual_address);
}

void read_exports(const Reader& in, File& file) {
  const DataDirectory dir = file.directory(DIRECTORY_EXPORT);
  const auto base = file_offset(file, dir.rva);
  if (dir.rva == 0 || !base || !in.has(*base, 40)) {
    return;
  }
  const std::uint32_t ordinal_base = in.u32(*base + 16);
  const std::uint32_t function_count = in.u32(*base + 20);
  const std::uint32_t name_count = in.u32(*base + 24);
  const auto functions = file_offset(file, in.u32(*base + 28));
  const auto names = file_offset(file, in.u32(*base + 32));
  const auto ordinals = file_offset(file, in.u32(*base + 36));
  if (!functions || function_count > 65536 || name_count > 65536) {
    return;
  }
  for (std::uint32_t i = 0; i < function_count; ++i) {
    Export entry{"", ordinal_base + i, in.u32(*functions + 4 * i)};
    if (names && ordinals) {
      for (std::uint32_t n = 0; n < name_count; ++n) {
        if (in.u16(*ordinals + 2 * n) == i) {
          if (const auto name = file_offset(file, in.u32(*names + 4 * n))) {
            entry.name = in.cstring(*name);
          }
        }
      }
    }
    if (entry.rva != 0) {
      file.exports.push_back(entry);
    }
  }
}

void read_imports(const Reader& in, File& file) {
  const DataDirectory dir = file.directory(DIRECTORY_IMPORT);
  auto descriptor = file_offset(file, dir.rva);
  if (dir.rva == 0 || !descriptor) {
    return;
  }
  for (unsigned i = 0; i < 4096 && in.has(*descriptor, 20); ++i, *descriptor += 20) {
    const std::uint32_t name_rva = in.u32(*descriptor + 12);
    if (name_rva == 0) {
      break;
    }
    if (const auto name = file_offset(file, name_rva)) {
      file.imports.push_back(in.cstring(*name));
    }
  }
}

void read_resources(const Reader& in, File& file) {
  const DataDirectory dir = file.directory(DIRECTORY_RESOURCE);
  const auto root = file_offset(file, dir.rva);
  if (dir.rva == 0 || !root) {
    return;
  }
  // Entries of one directory table: (id or 0 for a name, offset, is_table).
  auto entries = [&](std::uint64_t table) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> list;
    if (!in.has(table, 16)) {
      return list;
    }
    const unsigned count = in.u16(table + 12) + in.u16(table + 14);
    for (unsigned i = 0; i < count && i < 4096; ++i) {
      const std::uint32_t name = in.u32(table + 16 + 8 * i);
      const std::uint32_t offset = in.u32(table + 20 + 8 * i);
      list.emplace_back((name & 0x80000000u) != 0 ? 0 : name, offset);
    }
    return list;
  };
  for (const auto& [type, type_offset] : entries(*root)) {
    if ((type_offset & 0x80000000u) == 0) {
      continue;
    }
    for (const auto& [id, id_offset] : entries(*root + (type_offset & 0x7FFFFFFFu))) {
      if ((id_offset & 0x80000000u) == 0) {
        continue;
      }
      for (const auto& [language, data_offset] : entries(*root + (id_offset & 0x7FFFFFFFu))) {
        const std::uint64_t data = *root + data_offset;
        if ((data_offset & 0x80000000u) == 0 && in.has(data, 16)) {
          file.resources.push_back({type, id, language, in.u32(data), in.u32(data + 4)});
        }
      }
    }
  }
}

}  // namespace

const Section* File::section_of(std::uint32_t rva) const {
  for (const Section& section : sections) {
    const std::uint32_t extent = std::max(section.virtual_size, section.raw_size);
    if (rva >= section.virtual_address && rva - section.virtual_address < extent) {
      return &section;
    }
  }
  return nullptr;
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

std::optional<File> parse(const std::vector<unsigned char>& bytes, std::string& error) {
  const Reader in(bytes);
  if (!in.has(0, 64) || in.u16(0) != 0x5A4D) {
    error = "not a Windows module (no MZ header)";
    return std::nullopt;
  }
  const std::uint32_t pe_offset = in.u32(60);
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
  const unsigned needed = file.pe32_plus ? 112u : 96u;
  if (optional_size < needed) {
    error = "truncated PE optional header";
    return std::nullopt;
  }
  file.entry_point_rva = in.u32(optional + 16);
  file.image_base = file.pe32_plus ? in.u64(optional + 24) : in.u32(optional + 28);
  file.dll_characteristics = in.u16(optional + 70);
  const std::uint32_t directory_count = in.u32(optional + needed - 4);
  for (std::uint32_t i = 0; i < directory_count && i < 16 && needed + 8 * (i + 1) <= optional_size;
       ++i) {
    file.directories.push_back(
        {in.u32(optional + needed + 8 * i), in.u32(optional + needed + 8 * i + 4)});
  }
  const std::uint64_t table = optional + optional_size;
  if (!in.has(table, 40ull * section_count)) {
    error = "truncated section table";
    return std::nullopt;
  }
  for (unsigned i = 0; i < section_count; ++i) {
    const std::uint64_t at = table + 40ull * i;
    Section section;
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
  read_exports(in, file);
  read_imports(in, file);
  read_resources(in, file);
  return file;
}

std::optional<std::vector<unsigned char>> read_file(const std::string& path, std::string& error) {
  std::FILE* stream = std::fopen(path.c_str(), "rb");
  if (stream == nullptr) {
    error = std::string("cannot open: ") + std::strerror(errno);
    return std::nullopt;
  }
  std::vector<unsigned char> bytes;
  unsigned char chunk[65536];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, stream)) > 0) {
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  const bool failed = std::ferror(stream) != 0;
  std::fclose(stream);
  if (failed) {
    error = "cannot read the file";
    return std::nullopt;
  }
  return bytes;
}

}  // namespace pe
