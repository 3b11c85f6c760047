// What `panel test --watch` runs the suite again on: the module file and
// every script, those the suite's folders hold at each look, so a script
// added, removed or edited counts as a rebuilt module does.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class SuiteWatch {
 public:
  // `files`: the module and the scripts as they stand at each look.
  explicit SuiteWatch(std::function<std::vector<std::string>()> files);

  // Polled: the files that changed since the last run began (added,
  // removed or written), once they have stood still for a moment, for a
  // build writes its file in pieces; nothing until then. Each change is
  // given once.
  std::vector<std::string> changed_and_settled();

 private:
  struct Stamp {
    ULONGLONG size = 0;
    FILETIME written{};
    bool operator==(const Stamp& other) const;
  };
  using Stamps = std::map<std::string, Stamp>;
  Stamps look() const;

  std::function<std::vector<std::string>()> files_;
  Stamps ran_;                    // as the last run found them
  std::optional<Stamps> moving_;  // as they stood at the last look, while changing
  ULONGLONG moving_since_ = 0;
};
