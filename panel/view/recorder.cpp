// The view's session written as a play script. Each line is flushed as it
// is written, so the script is whole up to the last step however the view
// ends; a slider's moves between two refreshes are one `set`.
#include "panel/view/recorder.h"

#include <windows.h>

#include "panel/files/panel_error.h"
#include "panel/files/paths.h"
#include "panel/files/text.h"
#include "panel/simulator/simulator_names.h"

std::string variable_word(ID token) {
  const std::string_view name = simulator::name_of(simulator::variable_names, token);
  return name.empty() ? std::to_string(token) : std::string(name);
}

namespace {

// A path as Windows' full-path call makes it, split at its separators.
std::vector<std::wstring> full_path_parts(const std::string& path) {
  const std::wstring given = wide_path(path);
  std::wstring full(MAX_PATH, L'\0');
  DWORD length =
      GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (length >= full.size()) {
    full.resize(length + 1);
    length = GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  }
  full.resize(length);
  std::vector<std::wstring> parts;
  std::size_t start = 0;
  for (std::size_t at = 0; at <= full.size(); ++at) {
    if (at == full.size() || full[at] == L'\\' || full[at] == L'/') {
      if (at > start) {
        parts.push_back(full.substr(start, at - start));
      }
      start = at + 1;
    }
  }
  return parts;
}

}  // namespace

std::string path_from_folder_of(const std::string& file, const std::string& target) {
  const std::vector<std::wstring> from = full_path_parts(file);
  const std::vector<std::wstring> to = full_path_parts(target);
  // Another drive (or no full path): the target as it was given.
  if (from.empty() || to.empty() || _wcsicmp(from[0].c_str(), to[0].c_str()) != 0) {
    return target;
  }
  const std::size_t folder = from.size() - 1;  // the file's own name is not a folder
  std::size_t common = 0;
  while (common < folder && common + 1 < to.size() &&
         _wcsicmp(from[common].c_str(), to[common].c_str()) == 0) {
    ++common;
  }
  std::string relative;
  for (std::size_t up = common; up < folder; ++up) {
    relative += "../";
  }
  for (std::size_t down = common; down < to.size(); ++down) {
    relative += utf8(to[down]) + (down + 1 < to.size() ? "/" : "");
  }
  return relative;
}

Recorder::Recorder(const std::string& path, std::string module) : module_(std::move(module)) {
  if (!path.empty()) {
    file_ = _wfopen(wide_path(path).c_str(), L"wb");
    if (file_ == nullptr) {
      throw PanelError(path, "cannot write the recording");
    }
    std::fputs(opening_for(path).c_str(), file_);
    std::fflush(file_);
  }
}

// The first line names the module as seen from the script's folder, so the
// replay command reads the same from there wherever the view was started.
std::string Recorder::opening_for(const std::string& script) const {
  return "# Recorded by panel view on " + path_from_folder_of(script, module_) +
         "; replay with panel play.\n";
}

std::string Recorder::text_so_far(const std::string& script) {
  flush_pending();
  return opening_for(script) + kept_;
}

Recorder::~Recorder() { finish(); }

void Recorder::step(const std::string& line) {
  kept_ += line + "\n";
  if (file_ == nullptr) {
    return;
  }
  std::fputs((line + "\n").c_str(), file_);
  std::fflush(file_);
}

void Recorder::step_after_pending(const std::string& line) {
  flush_pending();
  step(line);
}

void Recorder::flush_pending() {
  if (pending_set_) {
    const auto [token, value] = *pending_set_;
    pending_set_.reset();
    step("set " + variable_word(token) + " " + number(value));
  }
  if (updates_ > 0) {
    step(updates_ == 1 ? "update" : "update " + std::to_string(updates_));
    updates_ = 0;
  }
}

void Recorder::size(DisplaySize size) {
  step_after_pending("size " + std::to_string(size.width) + " " + std::to_string(size.height));
}

void Recorder::set(ID token, double value) {
  if (pending_set_ && pending_set_->first == token && updates_ == 0) {
    pending_set_->second = value;
    return;
  }
  flush_pending();
  pending_set_ = std::pair{token, value};
}

void Recorder::press(int x, int y) {
  step_after_pending("press " + std::to_string(x) + " " + std::to_string(y));
}

void Recorder::drag(int x, int y) {
  step_after_pending("drag " + std::to_string(x) + " " + std::to_string(y));
}

void Recorder::release() { step_after_pending("release"); }

void Recorder::event(ID event_id, SINT32 value) {
  step_after_pending("expect " + simulator::sent_event(event_id, value));
}

void Recorder::kill() { step_after_pending("kill"); }

void Recorder::install() { step_after_pending("install"); }

void Recorder::snap(const std::string& name) { step_after_pending("snap " + name); }

void Recorder::expect(const std::string& what) { step_after_pending("expect " + what); }

void Recorder::note(const std::string& text) { step_after_pending("# " + text); }

void Recorder::finish() {
  if (file_ != nullptr) {
    flush_pending();
    std::fclose(file_);
    file_ = nullptr;
  }
}
