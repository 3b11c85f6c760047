// A module file's version record as Windows' file tools read it: the fixed
// part and the strings of each string table, in the record's own order.
// The parsing is plain C++ over the record's bytes, so it builds natively
// for the tests and the fuzzer; reading a file's record goes through the
// Windows version API.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The record's fixed part, VS_FIXEDFILEINFO, field for field.
struct FixedFileInfo {
  std::uint32_t signature;
  std::uint32_t struct_version;
  std::uint32_t file_version_ms;
  std::uint32_t file_version_ls;
  std::uint32_t product_version_ms;
  std::uint32_t product_version_ls;
  std::uint32_t flags_mask;
  std::uint32_t flags;
  std::uint32_t os;
  std::uint32_t type;
  std::uint32_t subtype;
  std::uint32_t date_ms;
  std::uint32_t date_ls;
};
static_assert(sizeof(FixedFileInfo) == 52);

struct VersionInfo {
  FixedFileInfo fixed{};
  struct StringTable {
    std::wstring name;  // language and code page, e.g. 040904b0
    std::vector<std::pair<std::wstring, std::wstring>> strings;
  };
  std::vector<StringTable> tables;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> translations;
};

// Nothing when the bytes are no version record.
std::optional<VersionInfo> parse_version_info(const std::uint8_t* block, std::size_t size);

#if defined(_WIN32)
// The file's record through GetFileVersionInfoW; nothing when it has none.
std::optional<VersionInfo> read_version_info(const std::string& path);
#endif

// Plain ASCII for reports: anything else becomes '?'.
std::string narrow(const std::wstring& text);
