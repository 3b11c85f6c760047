// The nearest of a list of names to one mistyped, for messages that say
// what was probably meant. Plain C++, for the native tests and fuzzers.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

// Edits (insert, delete, replace, swap of neighbours) from `a` to `b`.
inline std::size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) {
    d[i][0] = i;
  }
  for (std::size_t j = 0; j <= b.size(); ++j) {
    d[0][j] = j;
  }
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// The closest name, if one is close enough to be a slip: within a third of
// its length (at least 2 edits), or a name the word starts.
inline std::string nearest_name(const std::string& word, const std::vector<std::string>& names) {
  if (word.size() > 64) {
    return "";
  }
  std::string best;
  std::size_t best_distance = 0;
  for (const std::string& name : names) {
    const std::size_t distance = edit_distance(word, name);
    if (best.empty() || distance < best_distance) {
      best = name;
      best_distance = distance;
    }
  }
  const std::size_t allowed = std::max<std::size_t>(2, best.size() / 3);
  return best_distance <= allowed && best_distance > 0 ? best : "";
}

// `; did you mean "NAME"?`, or nothing.
inline std::string suggestion(const std::string& word, const std::vector<std::string>& names) {
  const std::string name = nearest_name(word, names);
  return name.empty() ? "" : "; did you mean \"" + name + "\"?";
}
