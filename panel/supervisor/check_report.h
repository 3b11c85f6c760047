// check's report as the supervisor makes it: the parts it reads from the
// module's file itself (the file, its exports and imports, the version
// record), the worker's findings of the module's life between them, the
// panel configuration line, and the result. The worker's answer brings only
// the findings; whether the module is sound is the supervisor's to say.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "panel/files/pe_file.h"
#include "panel/files/report.h"
#include "panel/protocol/check_findings.h"

class CheckReport {
 public:
  CheckReport(std::string path, const pe::File& file);

  // The lines before the life's, shown as soon as the file is read.
  std::string head_text() const;
  // The problems the file itself shows: what a reload must not bring either.
  const std::vector<std::string>& file_problems() const { return report_.problems(); }

  // The rest once the worker has ended: its findings, when they came, the
  // version, the configuration line and the result, with `problem` (how the
  // worker ended, when it did not finish) among the problems; as lines, or
  // the whole report as JSON.
  std::string rest_text(const std::optional<protocol::CheckFindings>& findings,
                        const std::optional<std::string>& problem);
  std::string json_text(const std::optional<protocol::CheckFindings>& findings,
                        const std::optional<std::string>& problem);
  bool sound() const { return report_.sound(); }

 private:
  void finish(const std::optional<protocol::CheckFindings>& findings,
              const std::optional<std::string>& problem);
  void file_section();
  void exports_section();
  void imports_section();
  void version_section();
  void configuration_section(const protocol::CheckFindings& findings);

  std::string path_;
  const pe::File& file_;
  Report report_;
  std::size_t head_lines_ = 0;
  bool finished_ = false;
};
