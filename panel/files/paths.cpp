#include "panel/files/paths.h"

#include <windows.h>

#include <cstdio>

#include "panel/files/panel_error.h"

namespace {

bool running_under_wine() {
  static const bool wine = [] {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
}

}  // namespace

std::string host_path(const std::string& path) {
  if (!path.empty() && path[0] == '/' && (path.size() < 2 || path[1] != '/') &&
      running_under_wine()) {
    return "Z:" + path;
  }
  return path;
}

bool file_exists(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(host_path(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

void write_file_atomically(const std::string& path, const std::vector<unsigned char>& bytes) {
  const std::string target = host_path(path);
  const std::string temporary = target + ".partial";
  std::FILE* out = std::fopen(temporary.c_str(), "wb");
  if (out == nullptr) {
    throw PanelError(path, "cannot write the file");
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  if (std::fclose(out) != 0 || !written ||
      !MoveFileExA(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileA(temporary.c_str());
    throw PanelError(path, "cannot write the file");
  }
}

bool make_directory(const std::string& path) {
  const std::string target = host_path(path);
  if (CreateDirectoryA(target.c_str(), nullptr)) {
    return true;
  }
  const DWORD attributes = GetFileAttributesA(target.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}
