// The six painted bitmaps as the build wrote them, decoded by the panel
// host's own bitmap reader, by resource number; and helpers that place them
// on the gauge's design grid.
#pragma once

#include <cstdio>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "panel/files/dib.h"
#include "resources/quadrant_picture_table.h"

inline std::vector<std::uint8_t> read_bytes(const std::string& path) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) {
    throw std::runtime_error("cannot open " + path);
  }
  std::vector<std::uint8_t> bytes;
  int c;
  while ((c = std::fgetc(in)) != EOF) {
    bytes.push_back(static_cast<std::uint8_t>(c));
  }
  std::fclose(in);
  return bytes;
}

// Each picture's file, by resource number, from the picture table.
inline const std::map<int, std::string>& picture_files() {
  static const std::map<int, std::string> files = [] {
    std::map<int, std::string> by_number;
    for (const QuadrantPicture& picture : quadrant_pictures) {
      by_number[static_cast<int>(picture.number)] = picture.file_name;
    }
    return by_number;
  }();
  return files;
}

// The resource form of a painted picture: the .bmp file without its
// 14-byte file header.
inline std::vector<std::uint8_t> painted_dib(int number) {
  std::vector<std::uint8_t> file =
      read_bytes(std::string(PICTURES_DIR) + "/" + picture_files().at(number));
  return std::vector<std::uint8_t>(file.begin() + 14, file.end());
}

inline const dib::Bitmap& painted(int number) {
  static std::map<int, dib::Bitmap> cache;
  auto found = cache.find(number);
  if (found == cache.end()) {
    const std::vector<std::uint8_t> bytes = painted_dib(number);
    std::string error;
    auto bitmap = dib::decode(bytes.data(), bytes.size(), error);
    if (!bitmap) {
      throw std::runtime_error(picture_files().at(number) + ": " + error);
    }
    found = cache.emplace(number, *bitmap).first;
  }
  return found->second;
}

// The visible (non-black) pixels of a picture placed with its top-left
// corner at (x, y) on the design grid.
inline std::set<std::pair<int, int>> visible_pixels(const dib::Bitmap& picture, int x, int y) {
  std::set<std::pair<int, int>> pixels;
  for (int row = 0; row < picture.height; ++row) {
    for (int column = 0; column < picture.width; ++column) {
      if (!picture.at(column, row).is_black()) {
        pixels.emplace(x + column, y + row);
      }
    }
  }
  return pixels;
}

inline bool share_a_pixel(const std::set<std::pair<int, int>>& a,
                          const std::set<std::pair<int, int>>& b) {
  for (const auto& pixel : a) {
    if (b.count(pixel) != 0) {
      return true;
    }
  }
  return false;
}
