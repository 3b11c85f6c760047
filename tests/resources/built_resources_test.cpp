// Reads the built queltTovrThrottles.gau's resources through the Windows
// APIs the simulator and the file tools use.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "panel/files/version_info.h"
#include "tests/support/expected_colour_table.h"
#include "tests/support/module_path.h"
#include "tests/support/painted_pictures.h"

namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Checks the built module's resources by two independent routes. One fixture loads the module and
// asks the loader to enumerate and find its resources, so the bitmaps can be compared with
// expected headers, colours and painted bytes. The other leaves loading aside and reads the
// version record from the file, once through the version API and once through the project's own
// reader. Each fixture prepares its data in SetUp, and a fatal failure there keeps the test body
// from running on missing data.
constexpr WORD ENGLISH_US = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
static_assert(ENGLISH_US == 1033);

// A resource as the enumeration reports it: type, name (a number written
// "#16", as Windows writes numbered resources, or the name itself) and
// language.
using ResourceEntry = std::tuple<std::wstring, std::wstring, WORD>;

// A numbered resource carries its number in the pointer itself, so such a key must be tested
// before it is read as text. The number 4096 becomes "#4096".
std::wstring resource_key(LPCWSTR key) {
  return IS_INTRESOURCE(key) ? L"#" + std::to_wstring(reinterpret_cast<ULONG_PTR>(key))
                             : std::wstring(key);
}

// The last parameter carries the address of the caller's vector through the Windows callback. The
// keys are stored as strings because the pointers are only lent for the call. Returning TRUE keeps
// the enumeration going.
BOOL CALLBACK add_language(HMODULE, LPCWSTR type, LPCWSTR name, WORD language, LONG_PTR found) {
  reinterpret_cast<std::vector<ResourceEntry>*>(found)->emplace_back(resource_key(type),
                                                                     resource_key(name), language);
  return TRUE;
}

BOOL CALLBACK add_name(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR found) {
  // EXPECT is needed here, since ASSERT returns without a value and would not compile in a
  // function returning BOOL.
  EXPECT_TRUE(EnumResourceLanguagesW(module, type, name, add_language, found)) << GetLastError();
  return TRUE;
}

BOOL CALLBACK add_type(HMODULE module, LPWSTR type, LONG_PTR found) {
  EXPECT_TRUE(EnumResourceNamesW(module, type, add_name, found)) << GetLastError();
  return TRUE;
}

class BuiltResources : public ::testing::Test {
 protected:
  void SetUp() override {
    module = LoadLibraryExA(built_module_path().c_str(), nullptr, 0);
    ASSERT_NE(module, nullptr) << GetLastError();
  }
  // GoogleTest runs TearDown even after a fatal failure in SetUp, so the module may still be null
  // here.
  void TearDown() override {
    if (module != nullptr) {
      FreeLibrary(module);
    }
  }

  // Returns a copy of the resource, so the bytes do not depend on the module staying loaded. A
  // missing resource records a failure and gives an empty vector.
  std::vector<std::uint8_t> bitmap_resource(int number) const {
    HRSRC found =
        FindResourceExA(module, MAKEINTRESOURCEA(2), MAKEINTRESOURCEA(number), ENGLISH_US);
    EXPECT_NE(found, nullptr) << number;
    if (found == nullptr) {
      return {};
    }
    const DWORD size = SizeofResource(module, found);
    const auto* bytes = static_cast<const std::uint8_t*>(LockResource(LoadResource(module, found)));
    EXPECT_NE(bytes, nullptr);
    return bytes == nullptr ? std::vector<std::uint8_t>{}
                            : std::vector<std::uint8_t>(bytes, bytes + size);
  }

  // Every resource of the module, through the loader's enumeration: each
  // type, each name of that type, each language of that name.
  std::vector<ResourceEntry> enumerated_resources() const {
    // The enumeration finishes before the call returns, so handing the callbacks the address of a
    // local is sound.
    std::vector<ResourceEntry> found;
    EXPECT_TRUE(EnumResourceTypesW(module, add_type, reinterpret_cast<LONG_PTR>(&found)))
        << GetLastError();
    return found;
  }

  HMODULE module = nullptr;
};

TEST_F(BuiltResources, HoldExactlySixBitmapsAndTheVersionRecordAllInUsEnglish) {
  EXPECT_THAT(enumerated_resources(),
              UnorderedElementsAre(
                  ResourceEntry{L"#2", L"#4096", 1033}, ResourceEntry{L"#2", L"#8192", 1033},
                  ResourceEntry{L"#2", L"#8196", 1033}, ResourceEntry{L"#2", L"#8200", 1033},
                  ResourceEntry{L"#2", L"#8204", 1033}, ResourceEntry{L"#2", L"#9472", 1033},
                  ResourceEntry{L"#16", L"#1", 1033}));
}

// Type 16 is RT_VERSION, the version record's own resource type.
TEST_F(BuiltResources, VersionRecordIsVersionResource1InUsEnglish) {
  HRSRC found = FindResourceExW(module, MAKEINTRESOURCEW(16), MAKEINTRESOURCEW(1), ENGLISH_US);
  ASSERT_NE(found, nullptr) << GetLastError();
  EXPECT_GT(SizeofResource(module, found), 0u);
  std::vector<ResourceEntry> versions;
  EXPECT_TRUE(EnumResourceNamesW(module, MAKEINTRESOURCEW(16), add_name,
                                 reinterpret_cast<LONG_PTR>(&versions)))
      << GetLastError();
  EXPECT_THAT(versions, ElementsAre(ResourceEntry{L"#16", L"#1", 1033}));
}

struct BitmapResource {
  int number;
  LONG width;
  LONG height;
  // Size of the whole resource: 40 header bytes, 1024 for the colour table, then the padded rows.
  // For 81 x 167 that is 1064 + 84 x 167 = 15092.
  DWORD size;
};

class BitmapResources : public BuiltResources,
                        public ::testing::WithParamInterface<BitmapResource> {};

TEST_P(BitmapResources, HaveTheExactHeaderAndColourTable) {
  const BitmapResource& expected = GetParam();
  const std::vector<std::uint8_t> bytes = bitmap_resource(expected.number);
  // Must stay fatal: the copies below read from the vector without checking its length.
  ASSERT_EQ(bytes.size(), expected.size);
  BITMAPINFOHEADER header;
  std::memcpy(&header, bytes.data(), sizeof header);
  EXPECT_EQ(header.biSize, 40u);
  EXPECT_EQ(header.biWidth, expected.width);
  // A positive height means the rows are stored from the bottom up.
  EXPECT_EQ(header.biHeight, expected.height);
  EXPECT_EQ(header.biPlanes, 1);
  EXPECT_EQ(header.biBitCount, 8);
  EXPECT_EQ(header.biCompression, static_cast<DWORD>(BI_RGB));
  // Rows are padded to a multiple of four bytes: 170 becomes 172, and 172 x 286 gives 49192.
  EXPECT_EQ(header.biSizeImage,
            ((static_cast<DWORD>(expected.width) + 3) & ~3u) * static_cast<DWORD>(expected.height));
  EXPECT_EQ(header.biXPelsPerMeter, 0);
  EXPECT_EQ(header.biYPelsPerMeter, 0);
  // Zero means the full 256 entries for 8 bits per pixel, which is why the table takes 1024 bytes.
  EXPECT_EQ(header.biClrUsed, 0u);
  EXPECT_EQ(header.biClrImportant, 0u);
  // Entries are four bytes each after the header, so entry 191 starts at byte 804. Entries from
  // 192 on are not compared here.
  for (int entry = 0; entry < 192; ++entry) {
    RGBQUAD quad;
    std::memcpy(&quad, bytes.data() + 40 + 4 * entry, sizeof quad);
    EXPECT_EQ((ExpectedColour{quad.rgbRed, quad.rgbGreen, quad.rgbBlue}), expected_colour(entry))
        << "entry " << entry;
    EXPECT_EQ(quad.rgbReserved, 0) << "entry " << entry;
  }
}

TEST_P(BitmapResources, AreThePaintedPicturesByteForByte) {
  EXPECT_EQ(bitmap_resource(GetParam().number), painted_dib(GetParam().number));
}

TEST_P(BitmapResources, LoadAsBitmapsOfTheirSize) {
  HBITMAP bitmap = LoadBitmapA(module, MAKEINTRESOURCEA(GetParam().number));
  ASSERT_NE(bitmap, nullptr);
  BITMAP info;
  // GetObject returns the number of bytes it wrote, so a full count shows that info is filled.
  ASSERT_EQ(GetObjectA(bitmap, sizeof info, &info), static_cast<int>(sizeof info));
  EXPECT_EQ(info.bmWidth, GetParam().width);
  EXPECT_EQ(info.bmHeight, GetParam().height);
  // The caller owns a bitmap from LoadBitmap and must delete it.
  EXPECT_TRUE(DeleteObject(bitmap));
}

INSTANTIATE_TEST_SUITE_P(
    SixBitmaps, BitmapResources,
    ::testing::Values(BitmapResource{4096, 170, 286, 50256}, BitmapResource{8192, 81, 167, 15092},
                      BitmapResource{8196, 20, 140, 3864}, BitmapResource{8200, 20, 140, 3864},
                      BitmapResource{8204, 81, 167, 15092}, BitmapResource{9472, 166, 50, 9464}),
    [](const auto& param_info) { return "Bitmap" + std::to_string(param_info.param.number); });

TEST_F(BuiltResources, NoBitmapFollowsTheBottomIcon) {
  EXPECT_EQ(FindResourceExA(module, MAKEINTRESOURCEA(2), MAKEINTRESOURCEA(9473), ENGLISH_US),
            nullptr);
}

// The version record, as the file tools read it.
class VersionRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string narrow_path = built_module_path();
    const std::wstring path(narrow_path.begin(), narrow_path.end());
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_GT(size, 0u) << GetLastError();
    // VerQueryValue hands out pointers into this block, so it must stay unchanged while they are
    // in use.
    block.resize(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));
    auto read = read_version_info(GAU_PATH);
    ASSERT_TRUE(read);
    record = *read;
  }

  // Looks a string up by key under the table for language 0409 and code page 04b0. A failed lookup
  // gives a marker text, so the comparison fails visibly instead of reading a null pointer.
  std::wstring string_value(const wchar_t* key) {
    void* value = nullptr;
    UINT length = 0;
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904b0\\") + key;
    if (!VerQueryValueW(block.data(), query.c_str(), &value, &length) || value == nullptr) {
      return L"<missing>";
    }
    return std::wstring(static_cast<const wchar_t*>(value));
  }

  std::vector<std::uint8_t> block;
  VersionInfo record;  // the whole record, walked in its own order
};

TEST_F(VersionRecord, FixedPartHoldsVersionsFlagsOsAndType) {
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwStrucVersion, 0x10000u);
  // Each half packs two 16-bit numbers, so 0x10000 is 1.0, and with a zero low half the version is
  // 1.0.0.0.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x10000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x10000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0u);
  EXPECT_EQ(fixed->dwFileFlagsMask, 0x3Fu);
  EXPECT_EQ(fixed->dwFileFlags, 0u);
  EXPECT_EQ(fixed->dwFileOS, 0x10004u);
  // File type 2 is VFT_DLL.
  EXPECT_EQ(fixed->dwFileType, 2u);
  EXPECT_EQ(fixed->dwFileSubtype, 0u);
  EXPECT_EQ(fixed->dwFileDateMS, 0u);
  EXPECT_EQ(fixed->dwFileDateLS, 0u);
}

TEST_F(VersionRecord, StringTableHoldsExactlySixStringsInOrder) {
  ASSERT_EQ(record.tables.size(), 1u);
  EXPECT_EQ(record.tables[0].name, L"040904b0");
  std::vector<std::wstring> keys;
  // Walking the record shows order and extra strings, which a lookup by key cannot.
  for (const auto& [key, value] : record.tables[0].strings) {
    keys.push_back(key);
  }
  EXPECT_THAT(keys, ElementsAre(L"CompanyName", L"FileDescription", L"FileVersion",
                                L"LegalCopyright", L"ProductName", L"ProductVersion"));
}

TEST_F(VersionRecord, StringsHoldTheirExactValuesTrailingBlankIncluded) {
  EXPECT_EQ(string_value(L"CompanyName"), L"QUELT");
  EXPECT_EQ(string_value(L"FileDescription"), L"Tovrane Throttle Levers ");
  EXPECT_EQ(string_value(L"FileVersion"), L"1.0.0");
  EXPECT_EQ(string_value(L"ProductName"), L"QUELT, Ostrel VB");
  EXPECT_EQ(string_value(L"ProductVersion"), L"1.0.0");
  const std::wstring copyright = string_value(L"LegalCopyright");
  EXPECT_NE(copyright.find(L"2026"), std::wstring::npos) << "names the year of release";
  EXPECT_EQ(copyright.find(L'\n'), std::wstring::npos);
  EXPECT_LT(copyright.size(), 80u);
}

TEST_F(VersionRecord, TranslationIsUsEnglishUnicode) {
  EXPECT_THAT(record.translations, ElementsAre(std::pair<WORD, WORD>{0x0409, 0x04B0}));
  WORD* translation = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                             reinterpret_cast<void**>(&translation), &length));
  // One language and code page pair is two WORDs, four bytes; a second pair would make it eight.
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(translation[0], 0x0409);
  EXPECT_EQ(translation[1], 0x04B0);
}

}  // namespace
