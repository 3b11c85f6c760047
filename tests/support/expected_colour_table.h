// Entries 0-191 of the pictures' colour table, one run per line, with the
// run's first entry and count written out (not counted up here), and its
// colours either listed or, for a ramp (a k, b k, c k) with k counting from
// 1, as the step per k and a base. Tests compare the painted and the built
// pictures against it.
#pragma once

#include <ostream>
#include <vector>

struct ExpectedColour {
  int red;
  int green;
  int blue;
  bool operator==(const ExpectedColour&) const = default;
};

inline void PrintTo(const ExpectedColour& colour, std::ostream* out) {
  *out << "(" << colour.red << ", " << colour.green << ", " << colour.blue << ")";
}

struct ColourRun {
  int first;
  int count;
  std::vector<ExpectedColour> listed;  // one per entry; empty for a ramp
  ExpectedColour step{};               // a ramp's entry first + k - 1 is base + k * step
  ExpectedColour base{};
};

inline std::vector<ExpectedColour> greys(std::vector<int> levels) {
  std::vector<ExpectedColour> colours;
  for (int level : levels) {
    colours.push_back({level, level, level});
  }
  return colours;
}

inline const std::vector<ColourRun>& colour_runs() {
  static const std::vector<ColourRun> runs = {
      {0, 32,
       greys({0,   8,   16,  24,  32,  40,  48,  56,  65,  73,  81,  89,  97,  105, 113, 121,
              130, 138, 146, 154, 162, 170, 178, 186, 195, 203, 211, 219, 227, 235, 247, 255})},
      {32, 12, {}, {21, 5, 5}},  // red
      {44, 12, {}, {5, 21, 5}},  // green
      {56,
       12,
       {{0, 7, 23},
        {0, 15, 40},
        {0, 23, 58},
        {0, 40, 84},
        {0, 64, 104},
        {0, 71, 122},
        {0, 87, 143},
        {0, 99, 156},
        {0, 112, 179},
        {0, 128, 199},
        {0, 143, 215},
        {0, 153, 230}}},
      {68, 9, {}, {28, 14, 0}},   // orange
      {77, 9, {}, {28, 28, 0}},   // yellow
      {86, 9, {}, {25, 21, 16}},  // tan
      {95, 9, {}, {28, 11, 7}},   // brick
      {104, 9, {}, {17, 22, 9}},  // olive
      {113, 3, {{0, 58, 104}, {0, 87, 112}, {43, 112, 128}}},
      {116,
       6,
       {{255, 0, 0}, {64, 255, 64}, {0, 0, 192}, {0, 105, 105}, {255, 128, 0}, {255, 255, 0}}},
      {122, 6, greys({81, 121, 146, 170, 195, 227})},
      {128, 32, {}, {0, 0, 0}, {0, 0, 0}},       // black
      {160, 8, {}, {8, 8, 0}, {184, 184, 255}},  // pale blue
      {168, 8, {}, {0, 0, 0}, {255, 255, 255}},  // white
      {176,
       8,
       {{16, 72, 16},
        {32, 80, 32},
        {48, 88, 48},
        {64, 96, 64},
        {80, 104, 80},
        {96, 112, 96},
        {112, 120, 112},
        {120, 124, 120}}},
      {184, 8, {}, {0, 0, 0}, {128, 128, 128}},  // mid grey
  };
  return runs;
}

// The colour of an entry 0-191 by its run; red -1 for an entry no run holds.
inline ExpectedColour expected_colour(int entry) {
  for (const ColourRun& run : colour_runs()) {
    if (entry >= run.first && entry < run.first + run.count) {
      const int k = entry - run.first + 1;
      if (!run.listed.empty()) {
        return run.listed.at(static_cast<std::size_t>(k - 1));
      }
      return {run.base.red + k * run.step.red, run.base.green + k * run.step.green,
              run.base.blue + k * run.step.blue};
    }
  }
  return {-1, 0, 0};
}
