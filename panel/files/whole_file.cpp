#include "panel/files/whole_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "panel/files/panel_error.h"
#if defined(_WIN32)
#include <windows.h>

#include "panel/files/paths.h"
#else
#include <sys/stat.h>
#endif

#if defined(_WIN32)
// The size the file gives is room made at once, and a file that grows as it
// is read stops at the limit.
std::optional<std::vector<unsigned char>> read_open_file(void* file, std::uint64_t limit,
                                                         std::string& error) {
  LARGE_INTEGER size{};
  if (GetFileSizeEx(file, &size) && static_cast<std::uint64_t>(size.QuadPart) > limit) {
    error = "too large (" + std::to_string(size.QuadPart) + " bytes)";
    return std::nullopt;
  }
  std::vector<unsigned char> bytes;
  bytes.reserve(static_cast<std::size_t>(size.QuadPart));
  unsigned char chunk[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, chunk, sizeof chunk, &got, nullptr)) {
      error = "cannot read the file";
      return std::nullopt;
    }
    if (got == 0) {
      return bytes;
    }
    if (bytes.size() + got > limit) {
      error = "too large (more than " + std::to_string(limit) + " bytes)";
      return std::nullopt;
    }
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
}
#endif

std::optional<std::vector<unsigned char>> read_file(const std::string& path, std::uint64_t limit,
                                                    std::string& error) {
#if defined(_WIN32)
  // Opened first for its attributes alone, which never waits for a FIFO's
  // writer, and refused if that is not a file on a disk; then the same file,
  // not whatever the path names by then, opened again for reading. Through
  // the wide-character API, so any path the command line can name opens.
  const HANDLE named = CreateFileW(wide_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (named == INVALID_HANDLE_VALUE) {
    error = "cannot open: " + windows_error_text(GetLastError());
    return std::nullopt;
  }
  if (const auto problem = not_a_regular_file_type(GetFileType(named))) {
    CloseHandle(named);
    error = *problem;
    return std::nullopt;
  }
  const HANDLE file =
      ReOpenFile(named, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
  const DWORD reopen_error = GetLastError();
  CloseHandle(named);
  if (file == INVALID_HANDLE_VALUE) {
    error = "cannot open: " + windows_error_text(reopen_error);
    return std::nullopt;
  }
  auto bytes = read_open_file(file, limit, error);
  CloseHandle(file);
  return bytes;
#else
  // A pipe or a device is refused before it is opened for reading: a FIFO
  // would wait for its writer, and neither holds a file's bytes.
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
    error = S_ISFIFO(status.st_mode) ? "is a pipe, not a regular file"
                                     : "is a device, not a regular file";
    return std::nullopt;
  }
  std::FILE* stream = std::fopen(path.c_str(), "rb");
  if (stream == nullptr) {
    error = std::string("cannot open: ") + std::strerror(errno);
    return std::nullopt;
  }
  // The size first, where the file says it; the read stops at the limit
  // too, for a file that grows as it is read.
  const bool sized = fseeko(stream, 0, SEEK_END) == 0;
  const long long size = sized ? static_cast<long long>(ftello(stream)) : -1;
  fseeko(stream, 0, SEEK_SET);
  if (size > 0 && static_cast<std::uint64_t>(size) > limit) {
    std::fclose(stream);
    error = "too large (" + std::to_string(size) + " bytes)";
    return std::nullopt;
  }
  std::vector<unsigned char> bytes;
  // Room for what the file says it holds at once: a large picture is not
  // copied over and over as it grows.
  if (size > 0) {
    bytes.reserve(static_cast<std::size_t>(size));
  }
  unsigned char chunk[65536];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, stream)) > 0) {
    if (bytes.size() + got > limit) {
      std::fclose(stream);
      error = "too large (more than " + std::to_string(limit) + " bytes)";
      return std::nullopt;
    }
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  const bool failed = std::ferror(stream) != 0;
  std::fclose(stream);
  if (failed) {
    error = "cannot read the file";
    return std::nullopt;
  }
  return bytes;
#endif
}

std::vector<unsigned char> read_input_file(const std::string& path, const std::string& what,
                                           std::uint64_t limit) {
  std::string error;
  auto bytes = read_file(path, limit, error);
  if (!bytes) {
    throw PanelError(path, error.rfind("cannot open", 0) == 0 ? "cannot open the " + what : error);
  }
  return std::move(*bytes);
}
