// Checks the built queltTovrThrottles.gau as a file: kind, exports, imports,
// hardening flags and sections.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "panel/files/pe_file.h"
#include "panel/files/whole_file.h"

namespace {

using ::testing::IsEmpty;

class BuiltFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    auto bytes = read_file(GAU_PATH, pe::MAX_FILE_SIZE, error);
    ASSERT_TRUE(bytes) << error;
    auto parsed = pe::parse(*bytes, error);
    ASSERT_TRUE(parsed) << error;
    file = *parsed;
    file_size = bytes->size();
  }

  pe::File file;
  std::size_t file_size = 0;
};

TEST_F(BuiltFile, IsA32BitDllForI386) {
  EXPECT_EQ(file.machine, pe::MACHINE_I386);
  EXPECT_FALSE(file.pe32_plus);
  EXPECT_TRUE(file.is_dll());
}

TEST_F(BuiltFile, ExportsExactlyImportTableAndLinkageAsData) {
  ASSERT_EQ(file.exports.size(), 2u);
  EXPECT_EQ(file.exports[0].name, "ImportTable");
  EXPECT_EQ(file.exports[0].ordinal, 1u);
  EXPECT_EQ(file.exports[1].name, "Linkage");
  EXPECT_EQ(file.exports[1].ordinal, 2u);
  for (const pe::Export& entry : file.exports) {
    const pe::Section* section = file.section_of(entry.rva);
    ASSERT_NE(section, nullptr) << entry.name;
    EXPECT_TRUE(section->writable()) << entry.name << " must be writable: the host writes into it";
    EXPECT_FALSE(section->executable()) << entry.name;
  }
}

TEST_F(BuiltFile, ImportsNoDll) { EXPECT_THAT(file.imports, IsEmpty()); }

TEST_F(BuiltFile, IsHardenedAndRelocatable) {
  EXPECT_NE(file.dll_characteristics & pe::DLL_DYNAMIC_BASE, 0);
  EXPECT_NE(file.dll_characteristics & pe::DLL_NX_COMPAT, 0);
  EXPECT_NE(file.directory(pe::DIRECTORY_BASERELOC).size, 0u);
  for (const pe::Section& section : file.sections) {
    EXPECT_FALSE(section.writable() && section.executable()) << section.name;
  }
}

TEST_F(BuiltFile, CarriesNoTimestampTlsOrExceptionTables) {
  EXPECT_EQ(file.timestamp, 0u);
  EXPECT_EQ(file.directory(pe::DIRECTORY_TLS).rva, 0u);
  EXPECT_EQ(file.directory(pe::DIRECTORY_EXCEPTION).rva, 0u);
  for (const pe::Section& section : file.sections) {
    EXPECT_NE(section.name, ".tls");
    EXPECT_NE(section.name.substr(0, 4), ".eh_");
    EXPECT_NE(section.name, ".CRT");
    EXPECT_NE(section.name, ".ctors") << "a dynamic initialiser nothing would run";
    EXPECT_NE(section.name, ".init_array");
  }
}

// The file is its pictures and little more: headers, code, records, export
// directory, relocations, version record and padding take at most 6 KiB.
TEST_F(BuiltFile, TakesAtMost6KiBBesideItsBitmaps) {
  std::size_t bitmap_bytes = 0;
  for (const pe::Resource& resource : file.resources) {
    bitmap_bytes += resource.type == 2 ? resource.size : 0;
  }
  ASSERT_GT(bitmap_bytes, 0u);
  EXPECT_LE(file_size - bitmap_bytes, 6144u)
      << file_size << " bytes in all, " << bitmap_bytes << " of them bitmaps";
}

// The loader takes an export whose address lies inside the export directory
// for a forwarder's name, so the exported records must lie outside it.
TEST_F(BuiltFile, ExportsLieOutsideTheExportDirectory) {
  const pe::DataDirectory directory = file.directory(pe::DIRECTORY_EXPORT);
  ASSERT_NE(directory.size, 0u);
  for (const pe::Export& entry : file.exports) {
    EXPECT_FALSE(entry.rva >= directory.rva && entry.rva - directory.rva < directory.size)
        << entry.name;
  }
}

TEST_F(BuiltFile, EntryPointLiesInCode) {
  const pe::Section* section = file.section_of(file.entry_point_rva);
  ASSERT_NE(section, nullptr);
  EXPECT_TRUE(section->executable());
}

}  // namespace

namespace {

// The panel host runs on Windows as it is: no compiler runtime beside it,
// only system DLLs, and none of the window libraries or VERSION at its
// start: USER32, GDI32 and VERSION are delay-loaded and COMCTL32 loaded by
// the view itself, so a batch command or a worker (this program too) loads
// only what it uses.
TEST(BuiltPanel, ImportsOnlySystemDlls) {
  std::string error;
  auto bytes = read_file(PANEL_PATH, pe::MAX_FILE_SIZE, error);
  ASSERT_TRUE(bytes) << error;
  auto file = pe::parse(*bytes, error);
  ASSERT_TRUE(file) << error;
  EXPECT_EQ(file->machine, pe::MACHINE_I386);
  EXPECT_FALSE(file->is_dll());
  EXPECT_THAT(file->imports, ::testing::UnorderedElementsAre("KERNEL32.dll", "msvcrt.dll"));
}

}  // namespace
