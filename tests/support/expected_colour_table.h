// Entries 0-191 of the pictures' colour table as the gauge's artwork
// defines them, written out ramp by ramp, for tests to compare against.
#pragma once

#include <array>
#include <vector>

struct ExpectedColour {
  int red;
  int green;
  int blue;
};

inline std::vector<ExpectedColour> expected_colour_table_0_to_191() {
  std::vector<ExpectedColour> table;
  for (int level :
       {0,   8,   16,  24,  32,  40,  48,  56,  65,  73,  81,  89,  97,  105, 113, 121,
        130, 138, 146, 154, 162, 170, 178, 186, 195, 203, 211, 219, 227, 235, 247, 255}) {
    table.push_back({level, level, level});
  }
  struct Ramp {
    int count, red, green, blue;
  };
  auto ramp = [&](Ramp r) {
    for (int k = 1; k <= r.count; ++k) {
      table.push_back({r.red * k, r.green * k, r.blue * k});
    }
  };
  ramp({12, 21, 5, 5});
  ramp({12, 5, 21, 5});
  for (ExpectedColour c : {ExpectedColour{0, 7, 23},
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
                           {0, 153, 230}}) {
    table.push_back(c);
  }
  ramp({9, 28, 14, 0});
  ramp({9, 28, 28, 0});
  ramp({9, 25, 21, 16});
  ramp({9, 28, 11, 7});
  ramp({9, 17, 22, 9});
  for (ExpectedColour c : {ExpectedColour{0, 58, 104},
                           {0, 87, 112},
                           {43, 112, 128},
                           {255, 0, 0},
                           {64, 255, 64},
                           {0, 0, 192},
                           {0, 105, 105},
                           {255, 128, 0},
                           {255, 255, 0},
                           {81, 81, 81},
                           {121, 121, 121},
                           {146, 146, 146},
                           {170, 170, 170},
                           {195, 195, 195},
                           {227, 227, 227}}) {
    table.push_back(c);
  }
  for (int i = 0; i < 32; ++i) {
    table.push_back({0, 0, 0});
  }
  for (int k = 1; k <= 8; ++k) {
    table.push_back({184 + 8 * k, 184 + 8 * k, 255});
  }
  for (int i = 0; i < 8; ++i) {
    table.push_back({255, 255, 255});
  }
  for (ExpectedColour c : {ExpectedColour{16, 72, 16},
                           {32, 80, 32},
                           {48, 88, 48},
                           {64, 96, 64},
                           {80, 104, 80},
                           {96, 112, 96},
                           {112, 120, 112},
                           {120, 124, 120}}) {
    table.push_back(c);
  }
  for (int i = 0; i < 8; ++i) {
    table.push_back({128, 128, 128});
  }
  return table;
}
