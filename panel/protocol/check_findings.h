// What check's worker found of the module's life, as a record: the report's
// sections it alone can read (the linkage, the gauge, the elements, the
// bitmaps, the mouse rectangles, the life), their problems, and what the
// panel configuration line needs. The supervisor reads the file's own parts
// itself and makes the report's result.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "panel/files/report.h"
#include "panel/protocol/messages.h"

namespace protocol {

struct CheckFindings {
  static constexpr Message type = Message::check_findings;
  Json sections = Json::object();  // each section's facts, as the JSON report has them
  std::vector<std::string> problems;
  std::string gauge;              // the gauge's name, when one was read
  std::int32_t design_width = 0;  // 0 when the gauge was never installed
  std::int32_t design_height = 0;
  static constexpr auto fields = [](auto& self) {
    return std::tie(self.sections, self.problems, self.gauge, self.design_width,
                    self.design_height);
  };
  bool operator==(const CheckFindings& other) const {
    return sections.dump() == other.sections.dump() && problems == other.problems &&
           gauge == other.gauge && design_width == other.design_width &&
           design_height == other.design_height;
  }
};

}  // namespace protocol
