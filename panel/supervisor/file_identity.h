// Whether two paths name one file: judged by the file itself (volume and
// file index), so another spelling or a hard link is the same file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct FileIdentity {
  std::uint32_t volume;
  std::uint64_t index;
  bool operator==(const FileIdentity&) const = default;
};

// Nothing when the path names no file that can be opened.
std::optional<FileIdentity> identify(const std::string& path);
