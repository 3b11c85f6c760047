// Files as the panel host opens and writes them. Paths are UTF-8 strings,
// reaching Windows through the wide-character API, so any name opens. Under
// Wine a Unix path (from the wrapper script or a test) is reached through
// drive Z:.
#pragma once

#include <optional>
#include <string>
#include <vector>

std::string host_path(const std::string& path);

// UTF-8 to and from Windows' UTF-16.
std::wstring wide(const std::string& text);
std::string utf8(const std::wstring& text);

// The host path as Windows' wide-character calls take it.
std::wstring wide_path(const std::string& path);

bool file_exists(const std::string& path);
// What the path names when that is neither a file nor a folder: "is a pipe,
// not a regular file" for a FIFO, "is a device, ..." for a device; nothing
// for a file, a folder or nothing there. Asked without opening it for
// reading, so a FIFO's writer is never waited for.
std::optional<std::string> not_a_regular_file(const std::string& path);
// The same of what GetFileType gave for a file opened.
std::optional<std::string> not_a_regular_file_type(unsigned long type);
bool is_folder(const std::string& path);
// The same for a path as the wide-character calls take it.
bool is_folder(const std::wstring& windows_path);

// The text of a Windows error code, on one line.
std::string windows_error_text(unsigned long code);

// Writes through a temporary file beside the target, renamed into place.
void write_file_atomically(const std::string& path, const std::vector<unsigned char>& bytes);

bool make_directory(const std::string& path);

// Copies a file's bytes to `target` (made or replaced), reading it while
// others read or write it too; nothing on success, else why not.
std::optional<std::string> copy_file(const std::string& source, const std::string& target);

// `target` (made or replaced) as a second name of `source`'s bytes where
// the file system can give one, else a copy. Only for a file that is
// replaced whole, never written in place: the two names share its bytes.
std::optional<std::string> link_or_copy_file(const std::string& source, const std::string& target);

// The files (not folders) in `folder` (a Windows path) whose names match
// `pattern` (Windows wildcards), as paths in that folder.
std::vector<std::wstring> matching_files(const std::wstring& folder, const std::wstring& pattern);
