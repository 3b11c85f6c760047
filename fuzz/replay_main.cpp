// Replays a fuzz target's committed corpus: feeds each file under the
// folders given to the target once, built with the ordinary compiler, so a
// bug the fuzzer found stays fixed without clang. Fails on an input slower
// than a second; a crash fails by itself.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> inputs;
  for (int i = 1; i < argc; ++i) {
    if (std::filesystem::is_directory(argv[i])) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[i])) {
        if (entry.is_regular_file()) inputs.push_back(entry.path());
      }
    } else {
      inputs.emplace_back(argv[i]);
    }
  }
  std::sort(inputs.begin(), inputs.end());
  double slowest = 0;
  int slow = 0;
  for (const auto& path : inputs) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    const auto start = std::chrono::steady_clock::now();
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    slowest = std::max(slowest, seconds);
    if (seconds > 1.0) {
      std::printf("SLOW %s: %.2f s\n", path.c_str(), seconds);
      ++slow;
    }
  }
  std::printf("%zu inputs replayed, slowest %.1f ms, %d slower than a second\n", inputs.size(),
              slowest * 1000, slow);
  return inputs.empty() || slow != 0 ? 1 : 0;
}
