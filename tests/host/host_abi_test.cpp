/*
 * Pins two mouse flag constants to their exact bit values.
 */
#include "host/host_abi.h"

#include <gtest/gtest.h>

namespace {

TEST(HostAbi, MouseFlagsAreLeftPressAndLeftDrag) {
  EXPECT_EQ(MOUSE_LEFTSINGLE, 0x20000000u);
  EXPECT_EQ(MOUSE_LEFTDRAG, 0x00800000u);
}

}  // namespace
