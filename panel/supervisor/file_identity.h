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

// The file's index on its volume alone. Under Wine a volume's serial is a
// query to the mount manager, a round trip through another process, so a
// check of many paths compares indexes first and asks for the volumes only
// of files whose indexes agree (same_file).
std::optional<std::uint64_t> file_index(const std::string& path);
// The same of a file already open (a HANDLE), for files known to be on one
// volume.
std::optional<std::uint64_t> open_file_index(void* file);
bool same_file(const std::string& path, const std::string& other);
