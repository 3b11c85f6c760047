// The module file as the view watches it, loaded from private copies.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

// The module file as the view watches it: each load is from a private copy,
// so the build can overwrite the file while the copy is loaded.
class ModuleWatch {
 public:
  explicit ModuleWatch(std::string source);
  ~ModuleWatch();  // removes every copy it made
  ModuleWatch(const ModuleWatch&) = delete;
  ModuleWatch& operator=(const ModuleWatch&) = delete;

  // A fresh private copy of the file; throws PanelError.
  std::string copy();
  void discard(const std::string& copy);
  void discard_all();

  // Polled each refresh: true once the file has changed and then stood
  // still long enough to be read whole.
  bool changed_and_settled();

 private:
  struct Stamp {
    bool present = false;
    ULONGLONG size = 0;
    FILETIME written{};
    bool operator==(const Stamp& other) const;
  };
  Stamp stamp() const;
  void remove_orphaned_copies() const;

  std::string source_;
  std::wstring source_path_;  // as the wide-character calls take it, made once
  std::string folder_;
  unsigned copies_ = 0;
  std::vector<std::string> made_;
  Stamp loaded_;
  std::optional<Stamp> moving_;
  ULONGLONG moving_since_ = 0;
};
