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

// A double to six significant digits, as a person writes it: 8076, -49.26.
inline std::string number(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}
