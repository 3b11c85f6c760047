// Number formatting shared by the panel's reports and logs.
#pragma once

#include <cstdio>
#include <sstream>
#include <string>

inline std::string hex(unsigned long long value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llX", value);
  return text;
}

// Text from a file or the command line as a message quotes it: control
// bytes escaped as \xNN, and at most `limit` bytes of it, then how many
// more there are, so one line stays one short line.
inline std::string quoted_text(const std::string& text, std::size_t limit = 120) {
  std::string out;
  for (std::size_t i = 0; i < text.size() && i < limit; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (text.size() > limit) {
    out += "... (" + std::to_string(text.size() - limit) + " more bytes)";
  }
  return out;
}

// A double to six significant digits, as a person writes it: 8076, -49.26.
inline std::string number(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}
