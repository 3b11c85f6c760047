/*
 * Turns UTF-8 paths into the wide strings Windows calls take, and tests, writes, copies, links and
 * lists files with them. Paths given as std::string pass through wide_path, which applies
 * host_path first; std::wstring paths are used as they come. write_file_atomically throws
 * PanelError when it fails, the copying functions return the problem as text, and the others
 * answer false, nothing or an empty result.
 */
#include "panel/files/paths.h"

#include <windows.h>

#include "panel/files/panel_error.h"

namespace {

bool running_under_wine() {
  // Wine's ntdll exports wine_get_version and Windows' own does not. The static keeps the first
  // answer for later calls.
  static const bool wine = [] {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
}

}  // namespace

std::string host_path(const std::string& path) {
  // Wine maps Z: to the Unix root by default, so "/tmp/a.png" becomes "Z:/tmp/a.png". Two leading
  // slashes mean a network path, which stays as it is, like relative paths and those with a drive
  // letter.
  if (!path.empty() && path[0] == '/' && (path.size() < 2 || path[1] != '/') &&
      running_under_wine()) {
    return "Z:" + path;
  }
  return path;
}

std::wstring wide(const std::string& text) {
  if (text.empty()) {
    return {};
  }
  // The first call measures, the second fills. Passing the size leaves the terminator out of the
  // count: the two bytes of "é" give length 1. A failed measurement gives an empty string.
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
  return out;
}

std::string utf8(const std::wstring& text) {
  if (text.empty()) {
    return {};
  }
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length,
                      nullptr, nullptr);
  return out;
}

std::wstring wide_path(const std::string& path) { return wide(host_path(path)); }

bool file_exists(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(wide_path(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::optional<std::string> not_a_regular_file_type(unsigned long type) {
  switch (type) {
    case FILE_TYPE_DISK:
      return std::nullopt;
    case FILE_TYPE_PIPE:
      return "is a pipe, not a regular file";
    case FILE_TYPE_CHAR:
      return "is a device, not a regular file";
    default:
      return "is not a regular file";
  }
}

std::optional<std::string> not_a_regular_file(const std::string& path) {
  // Asking only for attributes, with full sharing, gets past other programs' open handles. A path
  // that cannot be opened yields nothing, so that answer does not prove the file exists.
  const HANDLE file = CreateFileW(wide_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return std::nullopt;
  }
  const DWORD type = GetFileType(file);
  CloseHandle(file);
  return not_a_regular_file_type(type);
}

void write_file_atomically(const std::string& path, const std::vector<unsigned char>& bytes) {
  const std::wstring target = wide_path(path);
  // Beside the target, so the final move stays on one volume; until then an existing target keeps
  // its old content. Two writers of one path share this name, and share mode 0 makes the second
  // fail while the first has it open.
  const std::wstring temporary = target + L".partial";
  HANDLE out = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    throw PanelError(path, "cannot write the file: " + windows_error_text(GetLastError()));
  }
  DWORD written = 0;
  const bool complete =
      WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) != 0 &&
      written == bytes.size();
  // CloseHandle stands first so that it runs even after a failed write: the open handle, sharing
  // nothing, would block both the move and the deletion.
  if (!CloseHandle(out) || !complete ||
      !MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    // Taken before DeleteFileW, which can replace it.
    const DWORD error = GetLastError();
    DeleteFileW(temporary.c_str());
    throw PanelError(path, "cannot write the file: " + windows_error_text(error));
  }
}

bool is_folder(const std::wstring& windows_path) {
  const DWORD attributes = GetFileAttributesW(windows_path.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing path would pass
  // as a folder.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool is_folder(const std::string& path) { return is_folder(wide_path(path)); }

bool make_directory(const std::string& path) {
  const std::wstring target = wide_path(path);
  // A folder that already exists counts as success; a file of that name does not. Missing parents
  // are not created.
  return CreateDirectoryW(target.c_str(), nullptr) || is_folder(target);
}

std::optional<std::string> copy_file(const std::string& source, const std::string& target) {
  const HANDLE in = CreateFileW(wide_path(source).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (in == INVALID_HANDLE_VALUE) {
    return "cannot read " + source + ": " + windows_error_text(GetLastError());
  }
  // CREATE_ALWAYS empties an existing target at once, so unlike write_file_atomically a failed
  // copy loses the old content.
  const HANDLE out = CreateFileW(wide_path(target).c_str(), GENERIC_WRITE, 0, nullptr,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    CloseHandle(in);
    return "cannot write " + target + ": " + windows_error_text(error);
  }
  std::optional<std::string> problem;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    DWORD read = 0, written = 0;
    if (!ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
      problem = "cannot read " + source + ": " + windows_error_text(GetLastError());
      break;
    }
    // A successful read of 0 bytes is the end of the file; an empty source gives an empty target.
    if (read == 0) {
      break;
    }
    if (!WriteFile(out, buffer.data(), read, &written, nullptr) || written != read) {
      problem = "cannot write " + target + ": " + windows_error_text(GetLastError());
      break;
    }
  }
  CloseHandle(in);
  // Closes the target in every case, before the deletion below, but keeps an earlier problem over
  // one from closing.
  if (!CloseHandle(out) && !problem) {
    problem = "cannot write " + target + ": " + windows_error_text(GetLastError());
  }
  if (problem) {
    DeleteFileW(wide_path(target).c_str());
  }
  return problem;
}

std::optional<std::string> link_or_copy_file(const std::string& source, const std::string& target) {
  const std::wstring linked = wide_path(target);
  // CreateHardLinkW fails if the name exists. Once linked, both names are one file, so writing
  // through either changes both.
  DeleteFileW(linked.c_str());
  if (CreateHardLinkW(linked.c_str(), wide_path(source).c_str(), nullptr)) {
    return std::nullopt;
  }
  return copy_file(source, target);  // another volume, or a file system with no links
}

std::vector<std::wstring> matching_files(const std::wstring& folder, const std::wstring& pattern) {
  std::vector<std::wstring> files;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\" + pattern).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    return files;
  }
  // FindFirstFileW has already filled in the first match, hence the test at the end. Matches keep
  // the file system's order, unsorted.
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      files.push_back(folder + L"\\" + found.cFileName);
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return files;
}

std::string windows_error_text(unsigned long code) {
  char text[512] = {};
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, code, 0, text, sizeof text, nullptr);
  std::string message(text, length);
  // System messages end in a full stop and a line break, which would split a one-line report. Code
  // 2 ends up as "The system cannot find the file specified (error 2)" in English; a code with no
  // message gives "Windows error" and its number.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return message.empty() ? "Windows error " + std::to_string(code)
                         : message + " (error " + std::to_string(code) + ")";
}
