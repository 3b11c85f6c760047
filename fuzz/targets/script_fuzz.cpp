// The play script parser on any text: each script is parsed or refused
// with one PanelError naming the line; nothing else may escape.
#include <cstddef>
#include <cstdint>
#include <string>

#include "panel/commands/script.h"
#include "panel/files/panel_error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    for (const ScriptStep& step : parse_script("fuzz.panel", text)) {
      if (step.line < 1) __builtin_trap();
    }
  } catch (const PanelError& error) {
    if (error.where.rfind("fuzz.panel:", 0) != 0) __builtin_trap();
  }
  return 0;
}
