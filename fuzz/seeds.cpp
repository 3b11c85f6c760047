// Writes the fuzzers' seeds from the real built module: the file itself for
// the file reader, each bitmap resource for the decoder and the version
// resource for the version reader.
//   fuzz_seeds MODULE.gau OUT_DIR  ->  OUT_DIR/{pe_file,dib,version_info}/...
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "panel/files/pe_file.h"
#include "panel/files/whole_file.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fuzz_seeds MODULE.gau OUT_DIR\n");
    return 2;
  }
  std::string error;
  const auto bytes = read_file(argv[1], pe::MAX_FILE_SIZE, error);
  const auto file = bytes ? pe::parse(*bytes, error) : std::nullopt;
  if (!file) {
    std::fprintf(stderr, "fuzz_seeds: %s: %s\n", argv[1], error.c_str());
    return 2;
  }
  const std::filesystem::path out = argv[2];
  bool failed = false;
  const auto write = [&](const std::string& folder, const std::string& name,
                         const unsigned char* data, std::size_t size) {
    std::filesystem::create_directories(out / folder);
    std::ofstream seed(out / folder / name, std::ios::binary);
    seed.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    seed.close();
    if (!seed) {
      std::fprintf(stderr, "fuzz_seeds: cannot write %s\n", (out / folder / name).c_str());
      failed = true;
    }
  };
  write("pe_file", "module.gau", bytes->data(), bytes->size());
  int written = 1;
  for (const pe::Resource& resource : file->resources) {
    if (resource.type != 2 && resource.type != 16) {
      continue;
    }
    // The reader took the file, so each resource's bytes lie in it.
    const auto at = file->file_offset(resource.data_rva, resource.size);
    write(resource.type == 2 ? "dib" : "version_info",
          "resource-" + std::to_string(resource.id) + ".bin",
          bytes->data() + static_cast<std::size_t>(*at), resource.size);
    ++written;
  }
  if (failed) {
    return 1;
  }
  std::printf("fuzz_seeds: %d seeds in %s\n", written, argv[2]);
  return 0;
}
