#include "panel/supervisor/staged_outputs.h"

#include <winternl.h>

#include <algorithm>
#include <cstddef>

#include "panel/files/paths.h"
#include "panel/files/whole_file.h"
#include "panel/simulator/limits.h"
#include "panel/supervisor/file_identity.h"

namespace {

std::wstring folder_part(const std::wstring& path) {
  const auto slash = path.find_last_of(L"/\\");
  return slash == std::wstring::npos ? L"." : path.substr(0, slash);
}

std::wstring name_part(const std::wstring& path) {
  const auto slash = path.find_last_of(L"/\\");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// A run's files in a folder carry a token of its own, PID-K, in their names:
// .NAME.panel-held-PID-K-N for an output being written, .NAME.panel-old-held-
// PID-K-N for what stood at a target while the run's outputs move into place.
// Its file .panel-held-PID-K stays locked while the run lives: a run that was
// killed leaves the lock free (the system frees it with the process), so the
// next run into the folder knows its files for leftovers and removes them. A
// PID alone could be another process's by then. The lock is a byte range far
// past any data; under Wine it is a Unix lock too, seen by every Wine server.
constexpr wchar_t OWNER_PREFIX[] = L".panel-held-";
constexpr wchar_t STAGED_MARK[] = L".panel-held-";
constexpr wchar_t ASIDE_MARK[] = L".panel-old-held-";

bool lock_as_owner(HANDLE file) {
  OVERLAPPED at{};
  at.OffsetHigh = 0x100;  // 1 TiB
  return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}

void delete_on_close(HANDLE file) {
  FILE_DISPOSITION_INFO disposition{TRUE};
  SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
}

// The name of a path as the system's own calls take it (\??\C:\...,
// \??\UNC\server\share\...), by ntdll's own conversion, which MoveFileExW
// makes too; ntdll's calls are taken at run time, as panel.exe imports only
// KERNEL32 and msvcrt.
std::optional<std::wstring> system_path(const std::wstring& path) {
  using ToSystemPath = BOOLEAN(NTAPI*)(const wchar_t*, UNICODE_STRING*, wchar_t**, void*);
  using FreeString = void(NTAPI*)(UNICODE_STRING*);
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  static const auto to_system_path = reinterpret_cast<ToSystemPath>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlDosPathNameToNtPathName_U")));
  static const auto free_string = reinterpret_cast<FreeString>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlFreeUnicodeString")));
  UNICODE_STRING name{};
  if (to_system_path == nullptr || free_string == nullptr ||
      !to_system_path(path.c_str(), &name, nullptr, nullptr)) {
    return std::nullopt;
  }
  std::wstring converted(name.Buffer, name.Length / sizeof(wchar_t));
  free_string(&name);
  return converted;
}

// Where a staged file still open goes: renamed through its own handle, so
// it is not opened again by name.
bool rename_held(HANDLE file, const std::wstring& target, bool replace) {
  const auto name = system_path(target);
  if (!name) {
    return false;
  }
  const std::size_t size =
      offsetof(FILE_RENAME_INFO, FileName) + (name->size() + 1) * sizeof(wchar_t);
  std::vector<unsigned char> bytes(size);
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(bytes.data());
  rename->ReplaceIfExists = replace ? TRUE : FALSE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(name->size() * sizeof(wchar_t));
  std::copy(name->begin(), name->end(), rename->FileName);
  return SetFileInformationByHandle(file, FileRenameInfo, rename, static_cast<DWORD>(size)) != 0;
}

// A staged file gone: through its handle where that is still open.
void remove_staged(StagedOutputs::Written& staged) {
  if (staged.file != INVALID_HANDLE_VALUE) {
    delete_on_close(staged.file);
    CloseHandle(staged.file);
    staged.file = INVALID_HANDLE_VALUE;
  } else {
    DeleteFileW(staged.staged.c_str());
  }
}

bool digits(std::wstring_view text) {
  return !text.empty() && text.find_first_not_of(L"0123456789") == std::wstring_view::npos;
}

// "PID-K" when it is one.
bool is_token(std::wstring_view text) {
  const auto dash = text.find(L'-');
  return dash != std::wstring_view::npos && digits(text.substr(0, dash)) &&
         digits(text.substr(dash + 1));
}

// The token of a run's file named so, if it is one.
std::optional<std::wstring> token_of(const std::wstring& name) {
  for (const std::wstring_view mark :
       {std::wstring_view(STAGED_MARK), std::wstring_view(ASIDE_MARK)}) {
    const auto at = name.rfind(mark);
    const auto last_dash = name.rfind(L'-');
    if (name[0] == L'.' && at != std::wstring::npos && at > 1 && last_dash > at + mark.size() &&
        digits(std::wstring_view(name).substr(last_dash + 1))) {
      const std::wstring token = name.substr(at + mark.size(), last_dash - at - mark.size());
      if (is_token(token)) {
        return token;
      }
    }
  }
  if (name.rfind(OWNER_PREFIX, 0) == 0 &&
      is_token(std::wstring_view(name).substr(std::size(OWNER_PREFIX) - 1))) {
    return name.substr(std::size(OWNER_PREFIX) - 1);
  }
  return std::nullopt;
}

// Removes the files that runs no longer running left in the folder: each
// token whose lock is free, or whose lock file is gone, is a leftover.
void remove_leftovers(const std::wstring& folder,
                      const std::map<std::wstring, StagedOutputs::Owner>& ours) {
  std::map<std::wstring, std::vector<std::wstring>> by_token;
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((folder + L"\\.*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    return;
  }
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      if (const auto token = token_of(found.cFileName)) {
        by_token[*token].push_back(found.cFileName);
      }
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
  for (const auto& [token, names] : by_token) {
    if (std::any_of(ours.begin(), ours.end(),
                    [&](const auto& owner) { return owner.second.token == token; })) {
      continue;
    }
    const std::wstring lock_path = folder + L"\\" + OWNER_PREFIX + token;
    const HANDLE lock = CreateFileW(lock_path.c_str(), GENERIC_READ | DELETE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (lock == INVALID_HANDLE_VALUE ? GetLastError() != ERROR_FILE_NOT_FOUND
                                     : !lock_as_owner(lock)) {
      if (lock != INVALID_HANDLE_VALUE) {
        CloseHandle(lock);
      }
      continue;  // its run lives, or cannot be told from one that does
    }
    for (const std::wstring& name : names) {
      if (name.rfind(OWNER_PREFIX, 0) != 0) {
        DeleteFileW((folder + L"\\" + name).c_str());
      }
    }
    if (lock != INVALID_HANDLE_VALUE) {
      delete_on_close(lock);
      CloseHandle(lock);
    }
  }
}

// The folder of a path as the user spelt it, for messages: never the
// Windows form Wine reaches it by.
std::string folder_as_given(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? "." : slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

}  // namespace

const std::wstring* StagedOutputs::token_in(const std::wstring& folder) {
  if (const auto found = owners_.find(folder); found != owners_.end()) {
    return &found->second.token;
  }
  // A folder this run made holds no other run's leftovers.
  if (std::find(made_folders_.begin(), made_folders_.end(), folder) == made_folders_.end()) {
    remove_leftovers(folder, owners_);
  }
  static volatile LONG tokens = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::wstring token = std::to_wstring(GetCurrentProcessId()) + L"-" +
                               std::to_wstring(InterlockedIncrement(&tokens));
    const std::wstring path = folder + L"\\" + OWNER_PREFIX + token;
    const HANDLE lock = CreateFileW(path.c_str(), GENERIC_WRITE | DELETE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (lock == INVALID_HANDLE_VALUE) {
      if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
        return nullptr;
      }
      continue;
    }
    if (lock_as_owner(lock)) {
      return &owners_.emplace(folder, Owner{token, lock}).first->second.token;
    }
    // Another run, removing leftovers, took it between its making and its
    // lock: that run removes it.
    CloseHandle(lock);
  }
  return nullptr;
}

void StagedOutputs::release_owners() {
  for (auto& [folder, owner] : owners_) {
    delete_on_close(owner.lock);
    CloseHandle(owner.lock);
  }
  owners_.clear();
}

StagedOutputs::~StagedOutputs() { discard(); }

// Outputs the worker never closed are not whole: never kept.
void StagedOutputs::drop_unclosed() {
  for (auto& [id, staged] : open_) {
    remove_staged(staged);
  }
  open_.clear();
}

std::optional<std::string> StagedOutputs::open(std::uint32_t id, const std::string& path) {
  if (open_.contains(id)) {
    return "the worker opened an output it had open already";
  }
  const std::wstring target = wide_path(path);
  if (is_folder(target)) {
    return path + ": is a folder";
  }
  const std::wstring folder = folder_part(target);
  if (!is_folder(folder)) {
    return path + ": the folder " + folder_as_given(path) + " does not exist";
  }
  const std::wstring* token = token_in(folder);
  if (token == nullptr) {
    return path + ": cannot write the file";
  }
  // A new name each time, made only if nothing stands there: a planted link
  // makes the open fail rather than be followed.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::wstring staged = folder + L"\\." + name_part(target) + STAGED_MARK + *token + L"-" +
                                std::to_wstring(++counter_);
    const HANDLE file =
        CreateFileW(staged.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_DELETE,
                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      open_[id] = Staged{path, staged, file};
      return std::nullopt;
    }
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
      break;
    }
  }
  return path + ": cannot write the file";
}

std::optional<std::string> StagedOutputs::write(std::uint32_t id, const unsigned char* bytes,
                                                std::size_t size) {
  const auto found = open_.find(id);
  if (found == open_.end()) {
    return "an output the worker never opened";
  }
  while (size > 0) {
    DWORD written = 0;
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 20));
    if (!WriteFile(found->second.file, bytes, piece, &written, nullptr) || written == 0) {
      return found->second.target + ": cannot write the file";
    }
    bytes += written;
    size -= written;
  }
  return std::nullopt;
}

std::optional<std::string> StagedOutputs::close(std::uint32_t id) {
  const auto found = open_.find(id);
  if (found == open_.end()) {
    return "an output the worker never opened";
  }
  Staged staged = found->second;
  open_.erase(found);
  // A second write of the same path replaces the first.
  for (auto it = closed_.begin(); it != closed_.end(); ++it) {
    if (it->target == staged.target) {
      remove_staged(*it);
      closed_.erase(it);
      break;
    }
  }
  bool closed = true;
  if (closed_.size() >= limits::OUTPUTS_HELD_OPEN) {
    closed = CloseHandle(staged.file) != 0;
    staged.file = INVALID_HANDLE_VALUE;
  }
  closed_.push_back(staged);
  return closed ? std::nullopt
                : std::optional<std::string>(staged.target + ": cannot write the file");
}

std::optional<std::string> StagedOutputs::folder(const std::string& path) {
  const std::wstring target = wide_path(path);
  if (is_folder(target)) {
    return std::nullopt;
  }
  if (!CreateDirectoryW(target.c_str(), nullptr)) {
    if (GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES) {
      return path + ": is not a folder";
    }
    return path + ": cannot make the output folder (its parent " + folder_as_given(path) +
           (is_folder(folder_part(target)) ? " refuses it)" : " does not exist)");
  }
  made_folders_.push_back(target);
  return std::nullopt;
}

void StagedOutputs::clear_on_keep(const std::string& folder, const std::string& pattern) {
  clear_.push_back({wide_path(folder), wide(pattern), folder});
}

// All or nothing: what stands at each target, and the old files the run
// replaces, are first moved aside beside themselves; if any output cannot
// be put in place, what was placed goes and what stood is put back.
std::optional<std::string> StagedOutputs::keep() {
  drop_unclosed();
  std::vector<std::pair<std::wstring, std::wstring>> aside;  // (where it stood, where it waits)
  const auto put_aside = [&](const std::wstring& path) {
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
      return true;
    }
    const std::wstring* token = token_in(folder_part(path));
    for (int attempt = 0; token != nullptr && attempt < 100; ++attempt) {
      const std::wstring waiting = folder_part(path) + L"\\." + name_part(path) + ASIDE_MARK +
                                   *token + L"-" + std::to_wstring(++counter_);
      if (MoveFileExW(path.c_str(), waiting.c_str(), 0)) {
        aside.emplace_back(path, waiting);
        return true;
      }
      if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
        break;
      }
    }
    return false;
  };
  std::optional<std::string> failed;
  for (const Clearing& clearing : clear_) {
    for (const std::wstring& old : matching_files(clearing.folder, clearing.pattern)) {
      if (!failed && !put_aside(old)) {
        failed = clearing.folder_as_given + "/" + utf8(name_part(old));
      }
    }
  }
  std::vector<std::wstring> placed;
  for (Staged& staged : closed_) {
    if (failed) {
      break;
    }
    const std::wstring target = wide_path(staged.target);
    const auto move_in = [&](bool replace) {
      return staged.file != INVALID_HANDLE_VALUE
                 ? rename_held(staged.file, target, replace)
                 : MoveFileExW(staged.staged.c_str(), target.c_str(),
                               replace ? MOVEFILE_REPLACE_EXISTING : 0) != 0;
    };
    // The last replaces what stands there in one step: if that fails, what
    // stood is as it was, and nothing after it is left to fail. Windows
    // refuses to replace a read-only file that it lets be moved aside.
    const bool last = &staged == &closed_.back();
    const bool moved = (last && move_in(true)) || (put_aside(target) && move_in(false));
    if (!moved) {
      failed = staged.target;
    } else {
      placed.push_back(target);
      if (staged.file != INVALID_HANDLE_VALUE) {
        CloseHandle(staged.file);
        staged.file = INVALID_HANDLE_VALUE;
      }
    }
  }
  if (failed) {
    for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
      DeleteFileW(it->c_str());
    }
    for (auto it = aside.rbegin(); it != aside.rend(); ++it) {
      MoveFileExW(it->second.c_str(), it->first.c_str(), 0);
    }
    discard();
    return failed;
  }
  for (const auto& [stood, waiting] : aside) {
    DeleteFileW(waiting.c_str());
  }
  clear_.clear();
  closed_.clear();
  made_folders_.clear();
  release_owners();
  return std::nullopt;
}

void StagedOutputs::discard() {
  drop_unclosed();
  for (Staged& staged : closed_) {
    remove_staged(staged);
  }
  closed_.clear();
  clear_.clear();
  release_owners();
  // Folders the run made, innermost first; one that holds anything else stays.
  for (auto it = made_folders_.rbegin(); it != made_folders_.rend(); ++it) {
    RemoveDirectoryW(it->c_str());
  }
  made_folders_.clear();
}

StagedOutputs::Reader::Reader(const Written& staged)
    : file_(staged.file), opened_(staged.file == INVALID_HANDLE_VALUE) {
  if (opened_) {
    file_ = CreateFileW(staged.staged.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  } else if (!SetFilePointerEx(file_, LARGE_INTEGER{}, nullptr, FILE_BEGIN)) {
    file_ = INVALID_HANDLE_VALUE;
  }
}

StagedOutputs::Reader::~Reader() {
  if (opened_ && file_ != INVALID_HANDLE_VALUE) {
    CloseHandle(file_);
  }
}

// From where the last read ended: a held file is rewound once, as the
// reader takes it (an offset given with each read would ask Wine's server
// to post its completion).
std::size_t StagedOutputs::Reader::read(unsigned char* into, std::size_t size) {
  DWORD read = 0;
  if (file_ == INVALID_HANDLE_VALUE ||
      !ReadFile(file_, into, static_cast<DWORD>(std::min<std::size_t>(size, 1u << 20)), &read,
                nullptr)) {
    return 0;
  }
  return read;
}

std::optional<std::vector<unsigned char>> StagedOutputs::bytes_of(const Written& staged,
                                                                  std::uint64_t limit) {
  const Reader reader(staged);
  std::string error;
  return reader.readable() ? read_open_file(reader.file(), limit, error) : std::nullopt;
}

FolderLock::~FolderLock() {
  if (lock_ != INVALID_HANDLE_VALUE) {
    delete_on_close(lock_);
    CloseHandle(lock_);
  }
}

FolderLock::Taken FolderLock::take(const std::string& folder) {
  const std::wstring path = wide_path(folder) + L"\\.panel-lock";
  for (int attempt = 0; attempt < 20; ++attempt, Sleep(10)) {
    const HANDLE lock = CreateFileW(path.c_str(), GENERIC_WRITE | DELETE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (lock == INVALID_HANDLE_VALUE) {
      continue;  // the last run's file, on its way out
    }
    if (!lock_as_owner(lock)) {
      CloseHandle(lock);
      return Taken::by_another_run;
    }
    // The file locked is the one the path names, not the last run's, which
    // it removed as it freed the lock.
    const HANDLE named =
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // One path, so one volume: the indexes alone tell, without the volume
    // serial that costs Wine a round trip to its mount manager.
    const auto held = open_file_index(lock);
    const bool same = named != INVALID_HANDLE_VALUE && held && open_file_index(named) == held;
    if (named != INVALID_HANDLE_VALUE) {
      CloseHandle(named);
    }
    if (same) {
      lock_ = lock;
      return Taken::yes;
    }
    CloseHandle(lock);
  }
  return Taken::cannot;
}

std::vector<unsigned char> StagedOutputs::head_of(const Written& staged, std::size_t size) {
  Reader reader(staged);
  std::vector<unsigned char> bytes(size);
  std::size_t at = 0;
  while (at < size) {
    const std::size_t read = reader.read(bytes.data() + at, size - at);
    if (read == 0) {
      break;
    }
    at += read;
  }
  bytes.resize(at);
  return bytes;
}
