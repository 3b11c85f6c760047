// Builds small 32-bit Windows DLL files in memory for the file reader's
// tests: headers, sections, an export table and a resource tree, each of
// which a test can then bend into the malformed shape it is about.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "panel/files/pe_file.h"

namespace pe_builder {

inline void put16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  if (bytes.size() < at + 2) bytes.resize(at + 2);
  bytes[at] = static_cast<std::uint8_t>(value);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

inline void put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  put16(bytes, at, value & 0xFFFF);
  put16(bytes, at + 2, value >> 16);
}

inline constexpr std::uint32_t SECTION_DATA = 0xC0000040;  // initialised, readable, writable
inline constexpr std::uint32_t SECTION_READ_ONLY = 0x40000040;
inline constexpr std::uint32_t HEADERS_SIZE = 0x400;

struct Section {
  std::string name;
  std::uint32_t virtual_address;
  std::vector<std::uint8_t> data;
  std::uint32_t characteristics = SECTION_DATA;
  std::uint32_t virtual_size = 0;  // 0: the data's size
};

struct Image {
  std::uint32_t image_base = 0x10000000;
  std::uint32_t section_alignment = 0x1000;
  std::vector<Section> sections;
  std::uint32_t export_rva = 0, export_size = 0;
  std::uint32_t resource_rva = 0, resource_size = 0;

  // The file's bytes: headers, then each section's data at 512-byte steps.
  std::vector<std::uint8_t> build() const {
    std::vector<std::uint8_t> out(HEADERS_SIZE, 0);
    put16(out, 0, 0x5A4D);
    put32(out, 60, 0x40);
    put32(out, 0x40, 0x00004550);
    const std::size_t coff = 0x44, optional = coff + 20;
    put16(out, coff, 0x14C);
    put16(out, coff + 2, static_cast<std::uint32_t>(sections.size()));
    put16(out, coff + 16, 224);
    put16(out, coff + 18, 0x2102);
    put16(out, optional, 0x10B);
    put32(out, optional + 28, image_base);
    put32(out, optional + 32, section_alignment);
    put32(out, optional + 36, 0x200);
    std::uint32_t image_end = HEADERS_SIZE;
    for (const Section& section : sections) {
      const std::uint32_t size = section.virtual_size != 0
                                     ? section.virtual_size
                                     : static_cast<std::uint32_t>(section.data.size());
      image_end = std::max(image_end, section.virtual_address + size);
    }
    put32(out, optional + 56, (image_end + 0xFFF) & ~0xFFFu);
    put32(out, optional + 60, HEADERS_SIZE);
    put16(out, optional + 70, 0x0140);
    put32(out, optional + 92, 16);
    put32(out, optional + 96, export_rva);
    put32(out, optional + 100, export_size);
    put32(out, optional + 112, resource_rva);
    put32(out, optional + 116, resource_size);
    std::size_t table = optional + 224;
    for (const Section& section : sections) {
      const std::size_t raw = (out.size() + 0x1FF) & ~std::size_t{0x1FF};
      std::vector<std::uint8_t> header(40, 0);
      std::memcpy(header.data(), section.name.data(),
                  std::min<std::size_t>(8, section.name.size()));
      put32(header, 8,
            section.virtual_size != 0 ? section.virtual_size
                                      : static_cast<std::uint32_t>(section.data.size()));
      put32(header, 12, section.virtual_address);
      put32(header, 16, static_cast<std::uint32_t>(section.data.size()));
      put32(header, 20, static_cast<std::uint32_t>(raw));
      put32(header, 36, section.characteristics);
      std::memcpy(out.data() + table, header.data(), 40);
      table += 40;
      out.resize(raw);
      out.insert(out.end(), section.data.begin(), section.data.end());
    }
    return out;
  }
};

// Where `rva` lies in a built file that the reader takes, as it maps it:
// for a bend of the file's bytes at a record's place.
inline std::size_t file_offset(const std::vector<std::uint8_t>& bytes, std::uint32_t rva) {
  std::string error;
  const auto file = pe::parse(std::vector<unsigned char>(bytes.begin(), bytes.end()), error);
  return static_cast<std::size_t>(file.value().file_offset(rva).value());
}

// An export table at `rva` (its section's start): `functions` entries all
// at `target`, the first `names` of them named "f0", "f1", ...
inline std::vector<std::uint8_t> export_table(std::uint32_t rva, std::uint32_t functions,
                                              std::uint32_t names, std::uint32_t target) {
  std::vector<std::uint8_t> data(40, 0);
  const std::uint32_t functions_at = 40;
  const std::uint32_t names_at = functions_at + 4 * functions;
  const std::uint32_t ordinals_at = names_at + 4 * names;
  std::uint32_t strings_at = ordinals_at + 2 * names;
  put32(data, 16, 1);
  put32(data, 20, functions);
  put32(data, 24, names);
  put32(data, 28, rva + functions_at);
  put32(data, 32, rva + names_at);
  put32(data, 36, rva + ordinals_at);
  data.resize(strings_at, 0);
  for (std::uint32_t i = 0; i < functions; ++i) {
    put32(data, functions_at + 4 * i, target);
  }
  for (std::uint32_t n = 0; n < names; ++n) {
    const std::string name = "f" + std::to_string(n);
    put32(data, names_at + 4 * n, rva + strings_at);
    put16(data, ordinals_at + 2 * n, n);
    data.insert(data.end(), name.begin(), name.end());
    data.push_back(0);
    strings_at = static_cast<std::uint32_t>(data.size());
  }
  return data;
}

// Offsets inside the resource tree that resource_tree() lays out.
inline constexpr std::uint32_t RESOURCE_ROOT = 0;
inline constexpr std::uint32_t RESOURCE_ID_TABLE = 24;
inline constexpr std::uint32_t RESOURCE_LANGUAGE_TABLE = 48;
inline constexpr std::uint32_t RESOURCE_DATA_ENTRY = 72;
inline constexpr std::uint32_t RESOURCE_BYTES = 88;

// A resource tree at `rva` holding one resource, type `type` id `id`
// language 1033, whose `payload` follows the tree in the same section.
inline std::vector<std::uint8_t> resource_tree(std::uint32_t rva, std::uint32_t type,
                                               std::uint32_t id,
                                               const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> data(RESOURCE_BYTES, 0);
  const auto table = [&](std::uint32_t at, std::uint32_t key, std::uint32_t target) {
    put16(data, at + 14, 1);  // one entry, by number
    put32(data, at + 16, key);
    put32(data, at + 20, target);
  };
  table(RESOURCE_ROOT, type, 0x80000000u | RESOURCE_ID_TABLE);
  table(RESOURCE_ID_TABLE, id, 0x80000000u | RESOURCE_LANGUAGE_TABLE);
  table(RESOURCE_LANGUAGE_TABLE, 1033, RESOURCE_DATA_ENTRY);
  put32(data, RESOURCE_DATA_ENTRY, rva + RESOURCE_BYTES);
  put32(data, RESOURCE_DATA_ENTRY + 4, static_cast<std::uint32_t>(payload.size()));
  data.insert(data.end(), payload.begin(), payload.end());
  return data;
}

// A sound DLL: code at 0x1000, exports "f0" at 0x2000 pointing into the
// code, a resource tree with one 64-byte resource at 0x3000.
inline Image sound_image() {
  Image image;
  image.sections.push_back({".text", 0x1000, std::vector<std::uint8_t>(0x200, 0xC3), 0x60000020});
  image.sections.push_back({".edata", 0x2000, export_table(0x2000, 1, 1, 0x1000)});
  image.export_rva = 0x2000;
  image.export_size = static_cast<std::uint32_t>(image.sections.back().data.size());
  image.sections.push_back(
      {".rsrc", 0x3000, resource_tree(0x3000, 2, 100, std::vector<std::uint8_t>(64, 7))});
  image.resource_rva = 0x3000;
  image.resource_size = static_cast<std::uint32_t>(image.sections.back().data.size());
  return image;
}

}  // namespace pe_builder
