// A whole file read into memory, for each reader of the panel's inputs: a
// module, a script, a reference picture, each with a size limit of its own.
// Paths are UTF-8; on Windows they reach the wide-character API, so any
// name opens (under Wine a Unix path is reached through drive Z:).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Nothing on failure, with `error` set: "cannot open: ...", "is a pipe, not a
// regular file" (or a device), or "too large (N bytes)" when it holds more
// than `limit` bytes.
std::optional<std::vector<unsigned char>> read_file(const std::string& path, std::uint64_t limit,
                                                    std::string& error);

#if defined(_WIN32)
// What a file open for reading (a HANDLE) holds from where it stands, as
// read_file reads a path's: nothing, with `error` set, past `limit` or when a
// read fails.
std::optional<std::vector<unsigned char>> read_open_file(void* file, std::uint64_t limit,
                                                         std::string& error);
#endif

// The same, or PanelError naming the file: "cannot open the `what`" when it
// cannot be opened, else what is wrong.
std::vector<unsigned char> read_input_file(const std::string& path, const std::string& what,
                                           std::uint64_t limit);
