// The module file reader on generated files: a sound DLL, then each way a
// hostile file bends it, which must be refused with a line saying what is
// wrong, and quickly; and files too large to be a module, or no files.
#include "panel/files/pe_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "panel/files/whole_file.h"
#include "tests/support/pe_builder.h"

namespace {

using namespace pe_builder;
using ::testing::HasSubstr;

std::optional<pe::File> parse(const std::vector<std::uint8_t>& bytes, std::string& error,
                              std::uint64_t* looks = nullptr) {
  return pe::parse(std::vector<unsigned char>(bytes.begin(), bytes.end()), error, looks);
}

// A linear walk looks at each byte of a table a few times over; a walk
// that went back over a table for each of its entries, or round a loop of
// entries, looks thousands of times more.
constexpr std::uint64_t LOOKS_PER_BYTE_MAX = 4;

// The calling thread's own processor time: what other processes on a busy
// machine take does not count in it. Work that never looks at the bytes (a
// search over the names read so far, say) is bounded by this alone.
double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}
// The huge export table's linear parse takes a few milliseconds of it; a
// quadratic one, seconds.
constexpr double HUGE_TABLE_CPU_SECONDS_MAX = 1.0;

TEST(ModuleFile, ReadsASoundDll) {
  std::string error;
  const auto file = parse(sound_image().build(), error);
  ASSERT_TRUE(file) << error;
  ASSERT_EQ(file->exports.size(), 1u);
  EXPECT_EQ(file->exports[0].name, "f0");
  ASSERT_EQ(file->resources.size(), 1u);
  EXPECT_EQ(file->resources[0].type, 2u);
  EXPECT_EQ(file->resources[0].id, 100u);
  EXPECT_EQ(file->resources[0].size, 64u);
}

// Sixty-five thousand functions and as many names, each backed by its
// bytes: one pass over the names reads them, in linear looks and time.
TEST(ModuleFile, ReadsAHugeExportTableInLinearTime) {
  Image image = sound_image();
  image.sections[1].data = export_table(0x2000, 65536, 65536, 0x1000);
  image.export_size = static_cast<std::uint32_t>(image.sections[1].data.size());
  image.sections[2].virtual_address = 0x2000 + ((image.export_size + 0xFFF) & ~0xFFFu);
  image.sections[2].data = resource_tree(image.sections[2].virtual_address, 2, 100, {1, 2, 3});
  image.resource_rva = image.sections[2].virtual_address;
  const auto bytes = image.build();
  std::string error;
  std::uint64_t looks = 0;
  const double started = thread_cpu_seconds();
  const auto file = parse(bytes, error, &looks);
  const double cpu_seconds = thread_cpu_seconds() - started;
  ASSERT_TRUE(file) << error;
  EXPECT_EQ(file->exports.size(), 65536u);
  EXPECT_EQ(file->exports[65535].name, "f65535");
  EXPECT_LE(looks, LOOKS_PER_BYTE_MAX * bytes.size()) << bytes.size() << " bytes";
  EXPECT_LT(cpu_seconds, HUGE_TABLE_CPU_SECONDS_MAX);
}

struct Hostile {
  std::string name;
  std::function<void(Image&, std::vector<std::uint8_t>&)> bend;  // on the image, then the bytes
  std::string error;
};

void PrintTo(const Hostile& hostile, std::ostream* out) { *out << hostile.name; }

std::size_t section_header(const Image&, unsigned index) { return 0x44 + 20 + 224 + 40 * index; }

class HostileFile : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileFile, IsRefusedInLinearWorkWithWhatIsWrong) {
  Image image = sound_image();
  std::vector<std::uint8_t> none;
  GetParam().bend(image, none);
  std::vector<std::uint8_t> bytes = image.build();
  GetParam().bend(image, bytes);
  std::string error;
  std::uint64_t looks = 0;
  const auto file = parse(bytes, error, &looks);
  EXPECT_FALSE(file);
  EXPECT_THAT(error, HasSubstr(GetParam().error));
  EXPECT_LE(looks, LOOKS_PER_BYTE_MAX * bytes.size()) << bytes.size() << " bytes";
}

const auto no_bytes = [](Image&, std::vector<std::uint8_t>&) {};

INSTANTIATE_TEST_SUITE_P(ModuleFile, HostileFile,
                         ::testing::Values(
                             // 65536 functions and names declared in a table a few bytes long.
                             Hostile{"ExportCountsBeyondTheirBytes",
                                     [](Image& image, std::vector<std::uint8_t>& bytes) {
                                       if (bytes.empty()) return;
                                       const std::size_t at = file_offset(bytes, image.export_rva);
                                       put32(bytes, at + 20, 65536);
                                       put32(bytes, at + 24, 65536);
                                     },
                                     "declares 65536 functions, more than its section holds"},
                             // 4096 entries in the root, each pointing back at the root.
                             Hostile{"ResourceRootPointingAtItself",
                                     [](Image& image, std::vector<std::uint8_t>& bytes) {
                                       if (!bytes.empty()) return;
                                       auto& data = image.sections[2].data;
                                       data.assign(16 + 8 * 4096, 0);
                                       put16(data, 14, 4096);
                                       for (unsigned i = 0; i < 4096; ++i) {
                                         put32(data, 16 + 8 * i, i + 1);
                                         put32(data, 20 + 8 * i, 0x80000000u);
                                       }
                                       image.resource_size =
                                           static_cast<std::uint32_t>(data.size());
                                     },
                                     "is reached twice (a loop)"},
                             Hostile{"ResourceDataOutsideTheImage",
                                     [](Image& image, std::vector<std::uint8_t>& bytes) {
                                       if (bytes.empty())
                                         put32(image.sections[2].data, RESOURCE_DATA_ENTRY,
                                               0xDEADBEEF);
                                     },
                                     "data at 0xDEADBEEF, 64 bytes, lies outside the sections"},
                             Hostile{"ResourceSizeBeyondItsSection",
                                     [](Image& image, std::vector<std::uint8_t>& bytes) {
                                       if (bytes.empty())
                                         put32(image.sections[2].data, RESOURCE_DATA_ENTRY + 4,
                                               0xFFFFFFFF);
                                     },
                                     "4294967295 bytes, lies outside the sections"},
                             Hostile{"ResourceTableOutsideTheSection",
                                     [](Image& image, std::vector<std::uint8_t>& bytes) {
                                       if (bytes.empty())
                                         put32(image.sections[2].data, 20, 0x80100000u);
                                     },
                                     "resource table at +0x100000 lies outside the sections"},
                             Hostile{"ExportOutsideTheImage",
                                     [](Image& image, std::vector<std::uint8_t>& bytes) {
                                       if (bytes.empty())
                                         put32(image.sections[1].data, 40, 0x7FFF0000);
                                     },
                                     "export f0 at 0x7FFF0000 lies outside the image's sections"},
                             Hostile{"SectionAtAddressZero",
                                     [](Image& image, std::vector<std::uint8_t>& bytes) {
                                       if (bytes.empty()) return;
                                       put32(bytes, section_header(image, 0) + 12, 0);
                                     },
                                     "section \".text\" at 0x0 overlaps the headers"},
                             Hostile{"OverlappingSections",
                                     [](Image& image, std::vector<std::uint8_t>& bytes) {
                                       if (bytes.empty()) image.sections[0].virtual_size = 0x1800;
                                     },
                                     "section \".edata\" at 0x2000 overlaps or precedes the "
                                     "section before it"},
                             Hostile{"SectionsOutOfOrder",
                                     [](Image& image, std::vector<std::uint8_t>& bytes) {
                                       if (bytes.empty()) return;
                                       put32(bytes, section_header(image, 0) + 12, 0x3000);
                                     },
                                     "section \".edata\" at 0x2000 overlaps or precedes the "
                                     "section before it"},
                             Hostile{"ImageBaseOffA64KiBBoundary",
                                     [](Image& image, std::vector<std::uint8_t>& bytes) {
                                       if (bytes.empty()) image.image_base = 0x10001000;
                                     },
                                     "image base 0x10001000 is not a multiple of 64 KiB"},
                             Hostile{"SectionPastTheImageSize",
                                     [](Image&, std::vector<std::uint8_t>& bytes) {
                                       if (!bytes.empty()) put32(bytes, 0x44 + 20 + 56, 0x2000);
                                     },
                                     "runs past the image's size 0x2000"},
                             Hostile{"SectionBytesPastTheFile",
                                     [](Image& image, std::vector<std::uint8_t>& bytes) {
                                       if (!bytes.empty())
                                         bytes.resize(file_offset(bytes, image.resource_rva) + 16);
                                     },
                                     "section \".rsrc\"'s file bytes run past the end of the file"},
                             Hostile{"TooManySections",
                                     [](Image&, std::vector<std::uint8_t>& bytes) {
                                       if (!bytes.empty()) put16(bytes, 0x44 + 2, 97);
                                     },
                                     "declares 97 sections; a Windows loader takes at most 96"}),
                         [](const auto& case_info) { return case_info.param.name; });

class FileSize : public ::testing::Test {
 protected:
  void TearDown() override {
    if (!path.empty()) std::remove(path.c_str());
  }
  std::string path;
};

TEST_F(FileSize, RefusesAFileOver64MiBBeforeReadingIt) {
  path = testing::TempDir() + "huge_module.gau";
  std::FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fclose(out);
  ASSERT_EQ(truncate(path.c_str(), (64 << 20) + 1), 0);  // sparse: nothing is written
  std::string error;
  EXPECT_FALSE(read_file(path, pe::MAX_FILE_SIZE, error));
  EXPECT_EQ(error, "too large (67108865 bytes)");
}

// Neither is read: a device holds no file's bytes, and a FIFO with no
// writer would never answer a read.
TEST_F(FileSize, RefusesADeviceAndAFifoBeforeReadingThem) {
  std::string error;
  EXPECT_FALSE(read_file("/dev/zero", 1 << 20, error));
  EXPECT_EQ(error, "is a device, not a regular file");
  path = testing::TempDir() + "module_fifo.gau";
  std::remove(path.c_str());
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  EXPECT_FALSE(read_file(path, 1 << 20, error));
  EXPECT_EQ(error, "is a pipe, not a regular file");
}

}  // namespace
