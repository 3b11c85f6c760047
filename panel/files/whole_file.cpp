#include "panel/files/whole_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "panel/files/panel_error.h"
#if defined(_WIN32)
#include "panel/files/paths.h"
#else
#include <sys/stat.h>
#endif

std::optional<std::vector<unsigned char>> read_file(const std::string& path, std::uint64_t limit,
                                                    std::string& error) {
  // A pipe or a device is refused before it is opened for reading: a FIFO
  // would wait for its writer, and neither holds a file's bytes.
#if defined(_WIN32)
  if (const auto problem = not_a_regular_file(path)) {
    error = *problem;
    return std::nullopt;
  }
  // Through the wide-character API, so any path the command line can name opens.
  std::FILE* stream = _wfopen(wide_path(path).c_str(), L"rb");
#else
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
    error = S_ISFIFO(status.st_mode) ? "is a pipe, not a regular file"
                                     : "is a device, not a regular file";
    return std::nullopt;
  }
  std::FILE* stream = std::fopen(path.c_str(), "rb");
#endif
  if (stream == nullptr) {
    error = std::string("cannot open: ") + std::strerror(errno);
    return std::nullopt;
  }
  // The size first, where the file says it; the read stops at the limit
  // too, for a file that grows as it is read.
#if defined(_WIN32)
  const bool sized = _fseeki64(stream, 0, SEEK_END) == 0;
  const long long size = sized ? _ftelli64(stream) : -1;
  _fseeki64(stream, 0, SEEK_SET);
#else
  const bool sized = fseeko(stream, 0, SEEK_END) == 0;
  const long long size = sized ? static_cast<long long>(ftello(stream)) : -1;
  fseeko(stream, 0, SEEK_SET);
#endif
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
