// The build's picture painter: writes the gauge's six bitmaps as .bmp files
// into the folder it is given, and pictures.rc, the resource script lines
// that file them under their numbers, for the module's resource script.
#include <cstdio>
#include <string>
#include <vector>

#include "resources/quadrant_pictures.h"

namespace {

bool write_file(const std::string& path, const void* bytes, std::size_t size) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr || std::fwrite(bytes, 1, size, out) != size || std::fclose(out) != 0) {
    std::fprintf(stderr, "paint_pictures: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: paint_pictures OUTPUT_FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  const std::vector<pictures::NamedPicture> all = pictures::all_pictures();
  for (const auto& named : all) {
    const std::vector<std::uint8_t> bytes = pictures::encode_bmp_file(named.picture);
    if (!write_file(folder + "/" + named.file_name, bytes.data(), bytes.size())) {
      return 1;
    }
  }
  const std::string script = pictures::resource_script(all);
  return write_file(folder + "/pictures.rc", script.data(), script.size()) ? 0 : 1;
}
