// A module file's version record as Windows' file tools read it: the fixed
// part and the strings of each string table, in the record's own order.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

struct VersionInfo {
  VS_FIXEDFILEINFO fixed{};
  struct StringTable {
    std::wstring name;  // language and code page, e.g. 040904b0
    std::vector<std::pair<std::wstring, std::wstring>> strings;
  };
  std::vector<StringTable> tables;
  std::vector<std::pair<WORD, WORD>> translations;
};

// Nothing when the file has no version record.
std::optional<VersionInfo> read_version_info(const std::string& path);

std::string narrow(const std::wstring& text);
