// Checks the built queltTovrThrottles.gau as a file: kind, exports, imports,
// hardening flags and sections.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "panel/files/pe_file.h"

namespace {

using ::testing::IsEmpty;

class BuiltFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    auto bytes = pe::read_file(GAU_PATH, error);
    ASSERT_TRUE(bytes) << error;
    auto parsed = pe::parse(*bytes, error);
    ASSERT_TRUE(parsed) << error;
    file = *parsed;
  }

  pe::File file;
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

TEST_F(BuiltFile, EntryPointLiesInCode) {
  const pe::Section* section = file.section_of(file.entry_point_rva);
  ASSERT_NE(section, nullptr);
  EXPECT_TRUE(section->executable());
}

}  // namespace

namespace {

// The panel host runs on Windows as it is: no compiler runtime beside it,
// and no GDI, so it cannot leak GDI objects however long it runs.
TEST(BuiltPanel, ImportsOnlySystemDllsAndNoGdi) {
  std::string error;
  auto bytes = pe::read_file(PANEL_PATH, error);
  ASSERT_TRUE(bytes) << error;
  auto file = pe::parse(*bytes, error);
  ASSERT_TRUE(file) << error;
  EXPECT_EQ(file->machine, pe::MACHINE_I386);
  EXPECT_FALSE(file->is_dll());
  EXPECT_THAT(file->imports,
              ::testing::UnorderedElementsAre("KERNEL32.dll", "msvcrt.dll", "VERSION.dll"));
}

}  // namespace
