/*
 * Opens a path for its metadata alone and reads which file stands behind it. identify() gives
 * volume and index together for same_file(), while file_index() opens the path and leaves the
 * query to open_file_index(). Handles opened here are closed here; one passed to open_file_index()
 * stays the caller's.
 */
#include "panel/supervisor/file_identity.h"

#include <windows.h>
#include <winternl.h>

#include "panel/files/paths.h"

namespace {

HANDLE open_for_identity(const std::string& path) {
  // No access is asked for, since only metadata is read; the backup flag lets a folder be opened
  // as well as a file.
  return CreateFileW(wide_path(path).c_str(), 0,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// NtQueryInformationFile, taken from ntdll at run time: panel.exe imports
// only KERNEL32 and msvcrt.
using QueryInformationFile = LONG(WINAPI*)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, ULONG);
constexpr ULONG FILE_INTERNAL_INFORMATION_CLASS = 6;

QueryInformationFile query_information_file() {
  static const auto query = reinterpret_cast<QueryInformationFile>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile")));
  return query;
}

std::uint64_t index_of(const BY_HANDLE_FILE_INFORMATION& information) {
  // Widened before the shift, as shifting 32 bits by 32 is undefined: high 1 and low 2 give
  // 0x100000002.
  return (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
}

}  // namespace

std::optional<FileIdentity> identify(const std::string& path) {
  const HANDLE file = open_for_identity(path);
  if (file == INVALID_HANDLE_VALUE) {
    return std::nullopt;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  const bool known = GetFileInformationByHandle(file, &information) != 0;
  CloseHandle(file);
  if (!known) {
    return std::nullopt;
  }
  return FileIdentity{information.dwVolumeSerialNumber, index_of(information)};
}

std::optional<std::uint64_t> open_file_index(void* file) {
  const QueryInformationFile query = query_information_file();
  if (query == nullptr) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(file, &information) == 0) {
      return std::nullopt;
    }
    return index_of(information);
  }
  IO_STATUS_BLOCK status{};
  LARGE_INTEGER index{};
  // An NTSTATUS below zero is a failure.
  if (query(file, &status, &index, sizeof index, FILE_INTERNAL_INFORMATION_CLASS) < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(index.QuadPart);
}

std::optional<std::uint64_t> file_index(const std::string& path) {
  const HANDLE file = open_for_identity(path);
  if (file == INVALID_HANDLE_VALUE) {
    return std::nullopt;
  }
  const auto index = open_file_index(file);
  CloseHandle(file);
  return index;
}

bool same_file(const std::string& path, const std::string& other) {
  const auto identity = identify(path);
  // Two empty results compare equal, so without the first test two paths that cannot be opened
  // would pass for one file.
  return identity && identify(other) == identity;
}
