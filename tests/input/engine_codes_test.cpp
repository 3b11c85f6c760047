/*
 * Checks the two functions that turn an engine number from 1 to 4 into its lever variable's token
 * and its throttle key event.
 */
#include <gtest/gtest.h>

#include "display/engines.h"
#include "input/lever_input.h"

namespace {

struct EngineCodes {
  unsigned engine;
  ID throttle_lever_token;
  ID throttle_set_event;
};

class EngineCodesTest : public ::testing::TestWithParam<EngineCodes> {};

TEST_P(EngineCodesTest, GivesEnginesTokenAndKeyEvent) {
  const auto& expected = GetParam();
  EXPECT_EQ(throttle_lever_var(expected.engine), expected.throttle_lever_token);
  EXPECT_EQ(throttle_set_event(expected.engine), expected.throttle_set_event);
}

// The tokens lie 35 apart and the events 1 apart, so engine 3 gives 128 + 2 * 35 = 198 and 0x1011C
// + 2 = 0x1011E.
INSTANTIATE_TEST_SUITE_P(
    Engines1To4, EngineCodesTest,
    ::testing::Values(EngineCodes{1, 128, 0x1011C}, EngineCodes{2, 163, 0x1011D},
                      EngineCodes{3, 198, 0x1011E}, EngineCodes{4, 233, 0x1011F}),
    [](const auto& param_info) { return "Engine" + std::to_string(param_info.param.engine); });

}  // namespace
