// The module file under watch. A rebuild writes the file in pieces, so a
// change is acted on once the file has stood still for a moment; whatever
// is read then is copied, and the copy goes to a worker of its own.
#include "panel/view/module_watch.h"

#include <cwchar>

#include "panel/files/panel_error.h"
#include "panel/files/paths.h"
#include "panel/files/pe_file.h"

namespace {

constexpr ULONGLONG SETTLE_MS = 300;

}  // namespace

bool ModuleWatch::Stamp::operator==(const Stamp& other) const {
  return present == other.present && size == other.size &&
         CompareFileTime(&written, &other.written) == 0;
}

ModuleWatch::ModuleWatch(std::string source)
    : source_(std::move(source)), source_path_(wide_path(source_)) {
  wchar_t temporary[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH + 1, temporary);
  folder_ = utf8(temporary);
  remove_orphaned_copies();
  loaded_ = stamp();
}

// A view that was ended from under it (its display gone, the X library
// exiting the process) could not remove its copies; they are named by its
// process id, and removed here when no such process runs.
void ModuleWatch::remove_orphaned_copies() const {
  const std::wstring folder = wide(folder_);
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW((folder + L"panel-view-*-*.gau").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    return;
  }
  do {
    // This process has made none yet: one with its own id is an earlier
    // process's, whose id a fresh Wine server gave again.
    const DWORD owner = wcstoul(found.cFileName + std::wcslen(L"panel-view-"), nullptr, 10);
    HANDLE process = owner == 0 || owner == GetCurrentProcessId()
                         ? nullptr
                         : OpenProcess(SYNCHRONIZE, FALSE, owner);
    if (process != nullptr) {
      CloseHandle(process);
    } else if (owner != 0) {
      DeleteFileW((folder + found.cFileName).c_str());
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

ModuleWatch::~ModuleWatch() { discard_all(); }

void ModuleWatch::discard_all() {
  for (const std::string& made : made_) {
    DeleteFileW(wide(made).c_str());
  }
  made_.clear();
}

ModuleWatch::Stamp ModuleWatch::stamp() const {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  Stamp now;
  if (GetFileAttributesExW(source_path_.c_str(), GetFileExInfoStandard, &data)) {
    now.present = true;
    now.size = (ULONGLONG{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    now.written = data.ftLastWriteTime;
  }
  return now;
}

std::string ModuleWatch::copy() {
  const std::string target = folder_ + "panel-view-" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(++copies_) + ".gau";
  const Stamp before = stamp();
  if (!CopyFileW(source_path_.c_str(), wide(target).c_str(), FALSE)) {
    const DWORD error = GetLastError();
    DeleteFileW(wide(target).c_str());
    throw PanelError(source_, "cannot be copied to load it: " + windows_error_text(error));
  }
  made_.push_back(target);
  loaded_ = before;
  return target;
}

void ModuleWatch::discard(const std::string& copy) {
  DeleteFileW(wide(copy).c_str());
  std::erase(made_, copy);
}

bool ModuleWatch::changed_and_settled() {
  const Stamp now = stamp();
  if (now == loaded_) {
    moving_.reset();
    return false;
  }
  if (!moving_ || !(*moving_ == now)) {
    moving_ = now;
    moving_since_ = GetTickCount64();
    return false;
  }
  if (GetTickCount64() - moving_since_ < SETTLE_MS) {
    return false;
  }
  // Acted on once: a file that cannot be read or is refused is tried
  // again when it changes again.
  moving_.reset();
  loaded_ = now;
  return true;
}
