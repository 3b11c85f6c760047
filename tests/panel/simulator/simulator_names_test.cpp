// The names a reader meets for the simulator's variables and key events: a
// known one by its name with its number, any other by its number alone, as
// play's log, check's report and the view spell them.
#include "panel/simulator/simulator_names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct NameCase {
  std::string name;
  std::string text;
  std::string expected;
};

void PrintTo(const NameCase& name_case, std::ostream* out) { *out << name_case.name; }

class SimulatorNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(SimulatorNames, ReadAsTheReaderMeetsThem) {
  EXPECT_EQ(GetParam().text, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimulatorNames,
    ::testing::Values(
        NameCase{"NamedVariable", simulator::describe_variable(163), "throttle-lever-2 (163)"},
        NameCase{"IconState", simulator::describe_variable(1), "icon-state (1)"},
        NameCase{"UnnamedVariable", simulator::describe_variable(129), "variable 129"},
        NameCase{"NamedEvent", simulator::describe_event(0x1011F), "throttle-4-set (0x1011F)"},
        NameCase{"UnnamedEvent", simulator::describe_event(0x10120), "event 0x10120"},
        NameCase{"EventNoneNamesBelow", simulator::describe_event(0x1011B), "event 0x1011B"},
        NameCase{"SentEvent", simulator::sent_event(0x1011C, 16383), "event 0x1011C 16383"},
        NameCase{"SentEventNegative", simulator::sent_event(0x1011D, -16383),
                 "event 0x1011D -16383"}),
    [](const ::testing::TestParamInfo<NameCase>& name_case) { return name_case.param.name; });

}  // namespace
