// The built module's path as the Windows side sees it: under Wine a Unix
// path is reached through drive Z:.
#pragma once

#include <string>

inline std::string windows_path(std::string path) {
  if (!path.empty() && path[0] == '/') {
    path = "Z:" + path;
  }
  for (char& c : path) {
    if (c == '/') {
      c = '\\';
    }
  }
  return path;
}

inline std::string built_module_path() { return windows_path(GAU_PATH); }
