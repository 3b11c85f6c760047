#include "panel/supervisor/staged_outputs.h"

#include <algorithm>

#include "panel/files/paths.h"

namespace {

std::wstring folder_part(const std::wstring& path) {
  const auto slash = path.find_last_of(L"/\\");
  return slash == std::wstring::npos ? L"." : path.substr(0, slash);
}

std::wstring name_part(const std::wstring& path) {
  const auto slash = path.find_last_of(L"/\\");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// The folder of a path as the user spelt it, for messages: never the
// Windows form Wine reaches it by.
std::string folder_as_given(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? "." : slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

}  // namespace

StagedOutputs::~StagedOutputs() { discard(); }

// Outputs the worker never closed are not whole: never kept.
void StagedOutputs::drop_unclosed() {
  for (auto& [id, staged] : open_) {
    CloseHandle(staged.file);
    DeleteFileW(staged.staged.c_str());
  }
  open_.clear();
}

std::optional<std::string> StagedOutputs::open(std::uint32_t id, const std::string& path) {
  const std::wstring target = wide_path(path);
  if (is_folder(target)) {
    return path + ": is a folder";
  }
  const std::wstring folder = folder_part(target);
  if (!is_folder(folder)) {
    return path + ": the folder " + folder_as_given(path) + " does not exist";
  }
  // A new name each time, made only if nothing stands there: a planted link
  // makes the open fail rather than be followed.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::wstring staged = folder + L"\\." + name_part(target) + L".panel-" +
                                std::to_wstring(GetCurrentProcessId()) + L"-" +
                                std::to_wstring(++counter_);
    const HANDLE file = CreateFileW(staged.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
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
  const bool closed = CloseHandle(staged.file) != 0;
  staged.file = INVALID_HANDLE_VALUE;
  // A second write of the same path replaces the first.
  for (auto it = closed_.begin(); it != closed_.end(); ++it) {
    if (it->target == staged.target) {
      DeleteFileW(it->staged.c_str());
      closed_.erase(it);
      break;
    }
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
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::wstring waiting = folder_part(path) + L"\\." + name_part(path) + L".panel-old-" +
                                   std::to_wstring(GetCurrentProcessId()) + L"-" +
                                   std::to_wstring(++counter_);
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
  for (const Staged& staged : closed_) {
    if (failed) {
      break;
    }
    const std::wstring target = wide_path(staged.target);
    if (!put_aside(target) || !MoveFileExW(staged.staged.c_str(), target.c_str(), 0)) {
      failed = staged.target;
    } else {
      placed.push_back(target);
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
  return std::nullopt;
}

void StagedOutputs::discard() {
  drop_unclosed();
  for (const Staged& staged : closed_) {
    DeleteFileW(staged.staged.c_str());
  }
  closed_.clear();
  clear_.clear();
  // Folders the run made, innermost first; one that holds anything else stays.
  for (auto it = made_folders_.rbegin(); it != made_folders_.rend(); ++it) {
    RemoveDirectoryW(it->c_str());
  }
  made_folders_.clear();
}

std::vector<std::pair<std::string, std::wstring>> StagedOutputs::written() const {
  std::vector<std::pair<std::string, std::wstring>> outputs;
  for (const Staged& staged : closed_) {
    outputs.emplace_back(staged.target, staged.staged);
  }
  return outputs;
}

std::optional<std::vector<unsigned char>> StagedOutputs::bytes_of(const std::wstring& staged,
                                                                  std::uint64_t limit) {
  const HANDLE file = CreateFileW(staged.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return std::nullopt;
  }
  std::optional<std::vector<unsigned char>> bytes;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(file, &size) && static_cast<std::uint64_t>(size.QuadPart) <= limit) {
    bytes.emplace(static_cast<std::size_t>(size.QuadPart));
    DWORD read = 0;
    for (std::size_t at = 0; bytes && at < bytes->size(); at += read) {
      const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes->size() - at, 1u << 20));
      if (!ReadFile(file, bytes->data() + at, piece, &read, nullptr) || read == 0) {
        bytes.reset();
      }
    }
  }
  CloseHandle(file);
  return bytes;
}
