// The module file under watch. A rebuild writes the file in pieces, so a
// change is acted on once the file has stood still for a moment; whatever
// is read then is checked by `panel check` in a child process, which a
// broken module cannot take the view down with.
#include <sstream>

#include "panel/commands/view.h"
#include "panel/files/panel_error.h"
#include "panel/files/paths.h"
#include "panel/files/pe_file.h"
#include "panel/host/module_loader.h"

namespace {

constexpr ULONGLONG SETTLE_MS = 300;
constexpr ULONGLONG CHECK_LIMIT_MS = 60000;

// One argument of a command line as the C runtime splits it: in quotes,
// with quotes escaped and backslashes doubled before a quote.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : text) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, '\\');
  return out + "\"";
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  const auto last = text.find_last_not_of(" \t\r\n");
  return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); !from.empty() && at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

bool ModuleWatch::Stamp::operator==(const Stamp& other) const {
  return present == other.present && size == other.size &&
         CompareFileTime(&written, &other.written) == 0;
}

ModuleWatch::ModuleWatch(std::string source, std::optional<std::string> gauge)
    : source_(std::move(source)), source_path_(wide_path(source_)), gauge_(std::move(gauge)) {
  wchar_t temporary[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH + 1, temporary);
  folder_ = utf8(temporary);
  loaded_ = stamp();
}

ModuleWatch::~ModuleWatch() {
  if (process_ != nullptr) {
    TerminateProcess(process_, 1);
    WaitForSingleObject(process_, 5000);
    CloseHandle(process_);
  }
  if (output_ != nullptr) {
    CloseHandle(output_);
  }
  if (!output_path_.empty()) {
    DeleteFileW(wide(output_path_).c_str());
  }
  for (const std::string& made : made_) {
    DeleteFileW(wide(made).c_str());
  }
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

void ModuleWatch::start_check(const std::string& copy) {
  wchar_t program_name[MAX_PATH + 1] = {};
  GetModuleFileNameW(nullptr, program_name, MAX_PATH + 1);
  const std::string program = utf8(program_name);
  output_path_ = folder_ + "panel-view-" + std::to_string(GetCurrentProcessId()) + "-check.txt";
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  output_ =
      CreateFileW(wide(output_path_).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (output_ == INVALID_HANDLE_VALUE) {
    output_ = nullptr;
    throw PanelError(output_path_, "cannot write the check's report");
  }
  std::string command = quoted(program) + " check " + quoted(copy);
  if (gauge_) {
    command += " --gauge " + quoted(*gauge_);
  }
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = nullptr;
  start.hStdOutput = output_;
  start.hStdError = output_;
  PROCESS_INFORMATION process{};
  std::wstring wide_command = wide(command);
  if (!CreateProcessW(nullptr, wide_command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                      nullptr, nullptr, &start, &process)) {
    const DWORD error = GetLastError();
    CloseHandle(output_);
    output_ = nullptr;
    throw PanelError(program, "cannot start the check: " + windows_error_text(error));
  }
  CloseHandle(process.hThread);
  process_ = process.hProcess;
  checked_copy_ = copy;
  check_started_ = GetTickCount64();
}

std::optional<ModuleWatch::Verdict> ModuleWatch::poll_check() {
  if (process_ == nullptr) {
    return std::nullopt;
  }
  // A module whose loading never returns must not leave the view checking
  // for ever: its check is ended and the module refused.
  const bool finished = WaitForSingleObject(process_, 0) == WAIT_OBJECT_0;
  const bool overdue = !finished && GetTickCount64() - check_started_ > CHECK_LIMIT_MS;
  if (!finished && !overdue) {
    return std::nullopt;
  }
  if (overdue) {
    TerminateProcess(process_, 3);
    WaitForSingleObject(process_, 5000);
  }
  DWORD status = 1;
  GetExitCodeProcess(process_, &status);
  CloseHandle(process_);
  process_ = nullptr;
  CloseHandle(output_);
  output_ = nullptr;
  std::string error;
  const auto bytes = pe::read_file(output_path_, error);
  std::string report = bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
  DeleteFileW(wide(output_path_).c_str());
  replace_all(report, checked_copy_, source_);

  Verdict verdict{checked_copy_, status == 0, ""};
  if (!verdict.sound) {
    // The first problem: a refusal is one line "panel: FILE: what"; a
    // report lists its problems after a line that counts them.
    std::istringstream lines(report);
    std::string line, last, problem;
    bool listing = false;
    while (std::getline(lines, line)) {
      line = trimmed(line);
      if (line.empty()) {
        continue;
      }
      if (listing && problem.empty()) {
        problem = line;
      }
      listing = listing || line.find("problem(s):") != std::string::npos;
      if (status == 2 && line.rfind("panel: ", 0) == 0 && problem.empty()) {
        problem = line.substr(7);
      }
      last = line;
    }
    if (overdue) {
      problem = "panel check did not finish within " + std::to_string(CHECK_LIMIT_MS / 1000) + " s";
    }
    verdict.problem = !problem.empty() ? problem
                      : !last.empty()  ? last
                                       : "check ended with status " + std::to_string(status);
    if (verdict.problem.rfind(source_, 0) != 0) {
      verdict.problem = source_ + ": " + verdict.problem;
    }
  }
  checked_copy_.clear();
  return verdict;
}
