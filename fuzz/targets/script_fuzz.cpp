// The play script parser on any text: each script is parsed or refused
// with one PanelError naming the line, short and free of control bytes
// however long or strange the line; nothing else may escape.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "panel/files/panel_error.h"
#include "panel/language/script.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    for (const ScriptStep& step : parse_script("fuzz.panel", text)) {
      if (step.line < 1) __builtin_trap();
    }
  } catch (const PanelError& error) {
    if (error.where.rfind("fuzz.panel:", 0) != 0) __builtin_trap();
    const std::string what = error.what();
    if (what.size() > 600) __builtin_trap();
    for (const char c : what) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) __builtin_trap();
    }
  }
  return 0;
}
