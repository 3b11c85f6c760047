// A test fixture that puts the module back into its load state and points
// its ImportTable at the recording host, so each test starts from scratch.
#pragma once

#include <gtest/gtest.h>

#include "display/lever_smoothing.h"
#include "display/quadrant_elements.h"
#include "input/lever_input.h"
#include "module/gauge_module.h"
#include "tests/support/recording_panels.h"

class GaugeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host().reset();
    ImportTable.PANELSentry = &host().table;
    quadrant_element_list = &quadrant_background.header;
    for (auto& history : lever_history) {
      for (auto& slot : history) {
        slot = 0.0;
      }
    }
    quadrant_background.image_data = nullptr;
    bottom_icon.header.image_flags = ELEMENT_IMAGE_FLAGS;
  }

  void TearDown() override { ImportTable.PANELSentry = nullptr; }

  static RecordingPanels& host() { return RecordingPanels::instance(); }

  // The background as the host would display it, `height` pixels high.
  void show_background(SINT32 height) {
    host().root_image.dim = {170, height};
    quadrant_background.image_data = &host().root_image;
  }
};

template <typename Param>
class GaugeTestWithParam : public GaugeTest, public ::testing::WithParamInterface<Param> {};
