// The panel's limits at their edges, written out here as the user meets
// them: each value at a limit is taken and the one past it refused, by the
// option parsers and by the script language alike.
#include <gtest/gtest.h>

#include <string>

#include "panel/files/panel_error.h"
#include "panel/language/options.h"
#include "panel/language/script.h"

namespace {

// Runs each row of a table through one of three readers and checks whether its text was accepted
// against the flag the row carries. The row's reader picks the branch in taken(), where the option
// parsers signal refusal by an empty result and the script parser by throwing PanelError; both
// become one bool. The single parameterized test therefore never needs to know which reader it
// exercised.
enum class Reader { size_option, throttle_option, script };

struct Edge {
  std::string name;
  Reader reader;
  std::string text;
  bool taken;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Edge's namespace; without
// it a failing row is printed as raw bytes.
void PrintTo(const Edge& edge, std::ostream* out) { *out << edge.name; }

std::string edge_name(const ::testing::TestParamInfo<Edge>& edge) { return edge.param.name; }

bool taken(const Edge& edge) {
  switch (edge.reader) {
    case Reader::size_option:
      return parse_size(edge.text).has_value();
    case Reader::throttle_option:
      return parse_throttles(edge.text).has_value();
    case Reader::script:
      try {
        // Only PanelError counts as a refusal; another exception escapes taken() and fails the
        // test.
        parse_script("edge.panel", edge.text + "\n");
        return true;
      } catch (const PanelError&) {
        return false;
      }
  }
  return false;
}

class LimitEdge : public ::testing::TestWithParam<Edge> {};

TEST_P(LimitEdge, IsTakenOnlyInsideTheLimit) {
  EXPECT_EQ(taken(GetParam()), GetParam().taken) << GetParam().text;
}

using R = Reader;

// The throttle range is lopsided: -4096 and 16383 are taken, -4097 and 16384 refused.
INSTANTIATE_TEST_SUITE_P(
    Limits, LimitEdge,
    ::testing::Values(Edge{"SmallestSize", R::size_option, "1x1", true},
                      Edge{"LargestSize", R::size_option, "8192x8192", true},
                      Edge{"WidthPast", R::size_option, "8193x1", false},
                      Edge{"HeightPast", R::size_option, "1x8193", false},
                      Edge{"FullReverse", R::throttle_option, "1=-4096", true},
                      Edge{"Full", R::throttle_option, "4=16383", true},
                      Edge{"PastFullReverse", R::throttle_option, "1=-4097", false},
                      Edge{"PastFull", R::throttle_option, "2=16384", false},
                      Edge{"MostRefreshes", R::script, "update 1000000", true},
                      Edge{"RefreshesPast", R::script, "update 1000001", false},
                      Edge{"LargestScriptSize", R::script, "size 8192 8192", true},
                      Edge{"ScriptSizePast", R::script, "size 8192 8193", false}),
    edge_name);

}  // namespace
