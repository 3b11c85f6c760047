#include "panel/commands/suite_watch.h"

#include "panel/files/paths.h"

namespace {

// As long as a change must stand still before it is acted on: the view's
// reload waits as long.
constexpr ULONGLONG SETTLE_MS = 300;

}  // namespace

bool SuiteWatch::Stamp::operator==(const Stamp& other) const {
  return size == other.size && CompareFileTime(&written, &other.written) == 0;
}

SuiteWatch::SuiteWatch(std::function<std::vector<std::string>()> files)
    : files_(std::move(files)), ran_(look()) {}

SuiteWatch::Stamps SuiteWatch::look() const {
  Stamps stamps;
  for (const std::string& file : files_()) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    Stamp stamp;  // a file that is not there: no size, no time
    if (GetFileAttributesExW(wide_path(file).c_str(), GetFileExInfoStandard, &data)) {
      stamp.size = (ULONGLONG{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
      stamp.written = data.ftLastWriteTime;
    }
    stamps[file] = stamp;
  }
  return stamps;
}

std::vector<std::string> SuiteWatch::changed_and_settled() {
  const Stamps now = look();
  if (now == ran_) {
    moving_.reset();
    return {};
  }
  if (!moving_ || *moving_ != now) {
    moving_ = now;
    moving_since_ = GetTickCount64();
    return {};
  }
  if (GetTickCount64() - moving_since_ < SETTLE_MS) {
    return {};
  }
  std::vector<std::string> changed;
  for (const auto& [file, stamp] : now) {
    const auto before = ran_.find(file);
    if (before == ran_.end() || !(before->second == stamp)) {
      changed.push_back(file);
    }
  }
  for (const auto& [file, stamp] : ran_) {
    if (!now.contains(file)) {
      changed.push_back(file);
    }
  }
  ran_ = now;
  moving_.reset();
  return changed;
}
