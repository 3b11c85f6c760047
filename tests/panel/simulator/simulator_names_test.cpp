// The names a reader meets for the simulator's variables and key events: a
// known one by its name with its number, any other by its number alone, as
// play's log, check's report and the view spell them.
#include "panel/simulator/simulator_names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Described {
  std::string name;
  std::string text;
  std::string expected;
};

void PrintTo(const Described& described, std::ostream* out) { *out << described.name; }

class SimulatorNames : public ::testing::TestWithParam<Described> {};

TEST_P(SimulatorNames, ReadAsTheReaderMeetsThem) {
  EXPECT_EQ(GetParam().text, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimulatorNames,
    ::testing::Values(
        Described{"NamedVariable", simulator::describe_variable(163), "throttle-lever-2 (163)"},
        Described{"IconState", simulator::describe_variable(1), "icon-state (1)"},
        Described{"UnnamedVariable", simulator::describe_variable(129), "variable 129"},
        Described{"NamedEvent", simulator::describe_event(0x1011F), "throttle-4-set (0x1011F)"},
        Described{"UnnamedEvent", simulator::describe_event(0x10120), "event 0x10120"},
        Described{"EventNoneNamesBelow", simulator::describe_event(0x1011B), "event 0x1011B"},
        Described{"SentEvent", simulator::sent_event(0x1011C, 16383), "event 0x1011C 16383"},
        Described{"SentEventNegative", simulator::sent_event(0x1011D, -16383),
                  "event 0x1011D -16383"}),
    [](const ::testing::TestParamInfo<Described>& described) { return described.param.name; });

}  // namespace
