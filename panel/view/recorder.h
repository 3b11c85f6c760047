// The view's session written down as a play script while it runs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "host/host_abi.h"
#include "panel/files/frame.h"

// A variable as a recorded script names it: by its name where it has one.
std::string variable_word(ID token);

// `target` as a path from the folder that holds `file` ("../gau/x.gau"),
// with forward slashes; as given when it is on another drive.
std::string path_from_folder_of(const std::string& file, const std::string& target);

// The session as a play script, written while it runs: refreshes are
// counted and written as one `update N` before the next step.
class Recorder {
 public:
  // Opens the script (none for an empty path: the session is then kept in
  // memory only); throws PanelError when it cannot be written.
  Recorder(const std::string& path, std::string module);
  // The script up to now, whole, to be written at `script`: what a replay
  // of the session so far runs.
  std::string text_so_far(const std::string& script);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  void refreshed() { ++updates_; }
  void size(DisplaySize size);
  void set(ID token, double value);
  void press(int x, int y);
  void drag(int x, int y);
  void release();
  void event(ID event_id, SINT32 value);
  void snap(const std::string& name);
  void kill();
  void install();
  void expect(const std::string& what);  // `expect WHAT`
  void note(const std::string& text);
  void finish();

 private:
  void step(const std::string& line);
  // The set and updates held back first, so the script keeps the order.
  void step_after_pending(const std::string& line);
  void flush_pending();
  std::string opening_for(const std::string& script) const;

  std::string module_;
  std::FILE* file_ = nullptr;
  std::string kept_;
  long long updates_ = 0;
  std::optional<std::pair<ID, double>> pending_set_;  // slider moves, one per refresh
};
