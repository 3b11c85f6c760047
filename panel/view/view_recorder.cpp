// The view's session written as a play script. Each line is flushed as it
// is written, so the script is whole up to the last step however the view
// ends; a slider's moves between two refreshes are one `set`.
#include "panel/files/panel_error.h"
#include "panel/files/paths.h"
#include "panel/files/text.h"
#include "panel/protocol/simulator_names.h"
#include "panel/view/view.h"

std::string variable_word(ID token) {
  const std::string_view name = simulator::name_of(simulator::variable_names, token);
  return name.empty() ? std::to_string(token) : std::string(name);
}

// With an empty path file_ stays null and steps go to kept_ alone. Mode "wb" empties a file that
// is already there and keeps line ends as a bare newline.
Recorder::Recorder(const std::string& path, const std::string& module) {
  if (!path.empty()) {
    file_ = _wfopen(wide_path(path).c_str(), L"wb");
    if (file_ == nullptr) {
      throw PanelError(path, "cannot write the recording");
    }
  }
  note("Recorded by panel view on " + module + "; replay with panel play.");
}

// Flushing here ends the current run of refreshes, in the file too: 3 refreshes before the call
// and 4 after it become `update 3` and `update 4`, not `update 7`.
std::string Recorder::text_so_far() {
  flush_pending();
  return kept_;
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

// The set goes out before the updates because set() holds a value back only while no refresh is
// counted, so the counted ones came after it. Two sets of one variable to 100 and 200, then three
// refreshes, give `set ... 200` and `update 3`.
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
  flush_pending();
  step("size " + std::to_string(size.width) + " " + std::to_string(size.height));
}

// Only a repeat for the same variable with no refresh between replaces the held value; anything
// else writes out what is held first.
void Recorder::set(ID token, double value) {
  if (pending_set_ && pending_set_->first == token && updates_ == 0) {
    pending_set_->second = value;
    return;
  }
  flush_pending();
  pending_set_ = std::pair{token, value};
}

void Recorder::press(int x, int y) {
  flush_pending();
  step("press " + std::to_string(x) + " " + std::to_string(y));
}

void Recorder::drag(int x, int y) {
  flush_pending();
  step("drag " + std::to_string(x) + " " + std::to_string(y));
}

void Recorder::release() {
  flush_pending();
  step("release");
}

void Recorder::event(ID event_id, SINT32 value) {
  flush_pending();
  step("expect " + simulator::sent_event(event_id, value));
}

void Recorder::kill() {
  flush_pending();
  step("kill");
}

void Recorder::install() {
  flush_pending();
  step("install");
}

void Recorder::snap(const std::string& name) {
  flush_pending();
  step("snap " + name);
}

void Recorder::expect(const std::string& what) {
  flush_pending();
  step("expect " + what);
}

void Recorder::note(const std::string& text) {
  flush_pending();
  step("# " + text);
}

// Clearing file_ lets the destructor call this again after an explicit finish without closing
// twice.
void Recorder::finish() {
  if (file_ != nullptr) {
    flush_pending();
    std::fclose(file_);
    file_ = nullptr;
  }
}
