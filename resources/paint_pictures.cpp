// The build's picture painter: writes the gauge's six bitmaps as .bmp files
// into the folder it is given, for the resource script to take in.
#include <cstdio>
#include <string>

#include "resources/quadrant_pictures.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: paint_pictures OUTPUT_FOLDER\n");
    return 2;
  }
  for (const auto& named : pictures::all_pictures()) {
    const std::string path = std::string(argv[1]) + "/" + named.file_name;
    const std::vector<std::uint8_t> bytes = pictures::encode_bmp_file(named.picture);
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() ||
        std::fclose(out) != 0) {
      std::fprintf(stderr, "paint_pictures: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
