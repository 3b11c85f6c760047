// The stand-in panel host driving the real queltTovrThrottles.gau.
#include "panel/host/panel_host.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

#include "panel/simulator/simulator_names.h"
#include "tests/support/module_path.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct Sent {
  ID event_id;
  SINT32 value;
  bool operator==(const Sent&) const = default;
};

class PanelHostTest : public ::testing::Test {
 protected:
  // Builds the host at the given size, or at its default with none, and installs the gauge. The
  // recorder is set before install(), so an event sent during installation would be caught too.
  void start(std::optional<DisplaySize> size = std::nullopt) {
    HostOptions options;
    options.size = size;
    host.emplace(GAU_PATH, options);
    host->variables.on_event = [this](const KeyEventRecord& event) {
      sent.push_back({event.event_id, event.value});
    };
    host->install();
  }

  // Sets the given throttles, then refreshes until the levers have finished gliding: 18 refreshes
  // are enough even from 16383 to -4096. Engines left out keep their values, so settle({}) only
  // runs the refreshes.
  void settle(const std::map<unsigned, SINT32>& throttles) {
    for (const auto& [engine, value] : throttles) {
      host->variables.set(simulator::throttle_lever(engine), value);
    }
    for (int i = 0; i < 18; ++i) {
      host->refresh();
    }
  }

  std::optional<PanelHost> host;
  std::vector<Sent> sent;
};

// "Size340x572" for a displayed size of 340 by 572.
std::string size_name(const DisplaySize& size) {
  return std::string("Size") + std::to_string(size.width) + "x" + std::to_string(size.height);
}

struct GapPoint {
  SINT32 x;
  SINT32 y;
};

class GapPresses : public PanelHostTest, public ::testing::WithParamInterface<GapPoint> {};

// The drag and release follow the press to show that a press in a gap captures nothing: had a
// strip taken it, the drag would send an event as well.
TEST_P(GapPresses, ReachNoHandler) {
  start();
  const auto delivery = host->mouse.press(GetParam().x, GetParam().y);
  host->mouse.drag(GetParam().x, GetParam().y - 30);
  host->mouse.release();
  EXPECT_EQ(delivery.target, nullptr);
  EXPECT_THAT(sent, IsEmpty());
  EXPECT_EQ(host->mouse.cursor_at(GetParam().x, GetParam().y), CURSOR_NONE);
}

// The gaps lean to the right on the way down, so each is tried at three heights with its own x:
// 40, 45 and 49 for the first.
INSTANTIATE_TEST_SUITE_P(ThreeGaps, GapPresses,
                         ::testing::Values(GapPoint{40, 100}, GapPoint{45, 145}, GapPoint{49, 200},
                                           GapPoint{80, 100}, GapPoint{85, 145}, GapPoint{89, 200},
                                           GapPoint{120, 100}, GapPoint{125, 145},
                                           GapPoint{129, 200}, GapPoint{60, 10}, GapPoint{100, 275},
                                           GapPoint{20, 260}),
                         [](const auto& param_info) {
                           return std::string("X") + std::to_string(param_info.param.x) + "Y" +
                                  std::to_string(param_info.param.y);
                         });

// The handler that took the press keeps the drag wherever the pointer goes. The value is 16383 x
// (286 - y) / 286, cut to a whole number and held to -4096..16383: y 100 gives 10654, y -10 would
// give 16955 and is held to 16383, y 400 would give -6530 and is held to -4096.
TEST_F(PanelHostTest, DragLeavingTheStripAndTheGaugeKeepsReachingItsHandler) {
  start();
  host->mouse.press(20, 100);
  host->mouse.drag(-50, -10);
  host->mouse.drag(500, 400);
  host->mouse.drag(140, 100);  // over engine 4's strip: still engine 1's drag
  host->mouse.release();
  host->mouse.drag(20, 100);  // no button, no handler
  EXPECT_THAT(sent, ElementsAre(Sent{0x1011C, 10654}, Sent{0x1011C, 16383}, Sent{0x1011C, -4096},
                                Sent{0x1011C, 10654}));
  EXPECT_EQ(host->mouse.cursor_at(20, 100), CURSOR_HAND);
}

// Goes once round the loop: the press sends a key event, the event sets the throttle variable, and
// the refreshes in settle({}) move the lever to it. 8076 x -0.0061 is -49.26 rows from the lever's
// place at 0, which is row 120.
TEST_F(PanelHostTest, KeyEventsSetTheEnginesThrottleVariable) {
  start();
  host->mouse.press(100, 145);
  EXPECT_EQ(host->variables.get(198), 8076.0);
  settle({});
  EXPECT_NEAR(host->elements.design_y(*host->lever(3)) - 120, -49.26, 0.01);
}

// After the second install() one press gives one event, so the strips are registered again and not
// twice.
TEST_F(PanelHostTest, KillUnregistersTheStrips) {
  start();
  host->kill();
  host->mouse.press(100, 145);
  EXPECT_THAT(sent, IsEmpty());
  host->install();
  host->mouse.press(100, 145);
  EXPECT_THAT(sent, ElementsAre(Sent{0x1011E, 8076}));
}

struct ScaledPress {
  DisplaySize size;
  GapPoint point;
  Sent expected;
};

class ScaledPresses : public PanelHostTest, public ::testing::WithParamInterface<ScaledPress> {};

TEST_P(ScaledPresses, SendTheValueOfTheDisplayedHeight) {
  start(GetParam().size);
  host->mouse.press(GetParam().point.x, GetParam().point.y);
  EXPECT_THAT(sent, ElementsAre(GetParam().expected));
}

// Heights count from the bottom of the displayed gauge: y 290 of 572 gives 16383 x 282 / 572,
// which is 8076.9 and is cut to 8076, the same as y 145 of 286.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ScaledPresses,
    ::testing::Values(ScaledPress{{340, 572}, {200, 290}, {0x1011E, 8076}},
                      ScaledPress{{340, 572}, {20, 0}, {0x1011C, 16383}},
                      ScaledPress{{340, 572}, {300, 490}, {0x1011F, 2348}},
                      // Half size: the background is 143 high; y 72 is 16383 x 71 / 143.
                      ScaledPress{{85, 143}, {50, 72}, {0x1011E, 8134}},
                      ScaledPress{{85, 143}, {10, 124}, {0x1011C, 2176}},
                      ScaledPress{{85, 143}, {30, 62}, {0x1011D, 9279}},
                      // A stretched aspect moves the strips across but not the values.
                      ScaledPress{{510, 286}, {300, 145}, {0x1011E, 8076}}),
    [](const auto& param_info) {
      const ScaledPress& press = param_info.param;
      return size_name(press.size) + "X" + std::to_string(press.point.x) + "Y" +
             std::to_string(press.point.y);
    });

// The runs of slot grey (32) along one displayed row of a frame.
std::vector<std::pair<int, int>> slot_runs(const Frame& frame, int row) {
  // Each pair is the first and last column of a run, both inside it: grey at 10, 11, 12 and 40
  // gives (10, 12) and (40, 40).
  std::vector<std::pair<int, int>> runs;
  for (int x = 0; x < frame.width; ++x) {
    const bool slot = frame.at(x, row) == dib::Colour{32, 32, 32};
    if (slot && (runs.empty() || runs.back().second != x - 1)) {
      runs.emplace_back(x, x);
    } else if (slot) {
      runs.back().second = x;
    }
  }
  return runs;
}

// Draws the frame with one element taken out of the chain.
Frame frame_without(PanelHost& panel, ELEMENT_HEADER* element) {
  const std::vector<ELEMENT_HEADER*> chain = panel.chain();
  const auto at = std::find(chain.begin(), chain.end(), element);
  // The element must be in the chain and not its first, since the link to it is held by the
  // element before.
  ELEMENT_HEADER** link = (*(at - 1))->next_element;
  link[0] = element->next_element != nullptr ? element->next_element[0] : nullptr;
  panel.gauge().draw_routine();
  link[0] = element;
  // Copied before the link's second draw, which leaves the host's own frame whole again for the
  // next caller.
  Frame frame = panel.elements.frame;
  panel.gauge().draw_routine();
  return frame;
}

class LeversOverSlots : public PanelHostTest, public ::testing::WithParamInterface<DisplaySize> {};

// Finds the slots in a frame drawn without levers. Then, for each lever at 0 and at both ends of
// its travel, takes the lowest row it shows in and checks that its pixels there lie within its
// slot's columns.
TEST_P(LeversOverSlots, EveryShaftEndStandsOverItsSlotAtEveryPosition) {
  start(GetParam());
  Frame no_levers;
  {
    std::vector<ELEMENT_HEADER*> chain = host->chain();
    ELEMENT_HEADER** link = chain[0]->next_element;
    link[0] = chain[5];  // background straight to the icon
    host->gauge().draw_routine();
    no_levers = host->elements.frame;
    // Only the link is put back here; the refreshes in settle() draw the levers again.
    link[0] = chain[1];
  }
  // Row 240 of the 286-row design at the displayed height, such as 120 in a gauge 143 high.
  const int slot_row = static_cast<int>(std::lround(240 * host->elements.scale_y()));
  const auto runs = slot_runs(no_levers, slot_row);
  // Must hold before runs[engine - 1] is read below; the runs come left to right, in the order of
  // the engines.
  ASSERT_EQ(runs.size(), 4u) << "at displayed row " << slot_row;
  for (SINT32 value : {0, 16383, -4096}) {
    settle({{1, value}, {2, value}, {3, value}, {4, value}});
    // A copy, because frame_without() redraws the host's frame.
    const Frame full = host->elements.frame;
    for (unsigned engine = 1; engine <= 4; ++engine) {
      // The lever's own pixels are where the frame changes without it.
      const Frame without = frame_without(*host, host->lever(engine));
      // -1 stands for a lever that changes no pixel. Rows are walked from the top down, so the
      // last difference met is in the lowest row.
      int lowest = -1;
      for (int y = 0; y < full.height; ++y) {
        for (int x = 0; x < full.width; ++x) {
          lowest = full.at(x, y) == without.at(x, y) ? lowest : y;
        }
      }
      ASSERT_GE(lowest, 0) << "engine " << engine << " shows nothing";
      if (lowest == full.height - 1) {
        continue;  // its end lies below the gauge's edge
      }
      for (int x = 0; x < full.width; ++x) {
        if (full.at(x, lowest) != without.at(x, lowest)) {
          EXPECT_GE(x, runs[engine - 1].first)
              << "engine " << engine << " value " << value << " row " << lowest;
          EXPECT_LE(x, runs[engine - 1].second)
              << "engine " << engine << " value " << value << " row " << lowest;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, LeversOverSlots,
                         ::testing::Values(DisplaySize{170, 286}, DisplaySize{340, 572},
                                           DisplaySize{85, 143}, DisplaySize{255, 429},
                                           DisplaySize{510, 286}, DisplaySize{170, 572},
                                           DisplaySize{680, 1144}, DisplaySize{123, 777}),
                         [](const auto& param_info) { return size_name(param_info.param); });

// The composition built here from the decoded bitmaps, each drawn at its
// design position over the backdrop with black left undrawn.
Frame compose_at_design_positions(PanelHost& panel,
                                  const std::map<const ELEMENT_HEADER*, int>& raised = {}) {
  // raised gives the rows an element is moved up from its design position; one not listed stays in
  // place. Chain order matters, since a later element covers an earlier one.
  Frame frame = backdrop_frame(170, 286, Backdrop::panel_grey);
  for (ELEMENT_HEADER* element : panel.chain()) {
    std::string error;
    const auto bitmap = load_bitmap(panel.module().handle, element->resource_id, error);
    EXPECT_TRUE(bitmap) << error;
    const int up = raised.count(element) != 0 ? raised.at(element) : 0;
    // A bitmap that failed to load has been reported by the EXPECT and draws nothing. An ASSERT
    // would not compile in a function that returns a frame.
    for (int row = 0; bitmap && row < bitmap->height; ++row) {
      for (int column = 0; column < bitmap->width; ++column) {
        const int x = element->position.x + column, y = element->position.y + row - up;
        // A raised element can pass the top edge, so pixels outside 170 by 286 are dropped.
        if (!bitmap->at(column, row).is_black() && x >= 0 && y >= 0 && x < 170 && y < 286) {
          frame.at(x, y) = bitmap->at(column, row);
        }
      }
    }
  }
  return frame;
}

TEST_F(PanelHostTest, FrameAtDesignSizeWithEveryVariable0IsTheCompositionPixelForPixel) {
  start();
  settle({});
  const Frame expected = compose_at_design_positions(*host);
  ASSERT_EQ(host->elements.frame.width, 170);
  ASSERT_EQ(host->elements.frame.height, 286);
  EXPECT_TRUE(host->elements.frame == expected);
}

TEST_F(PanelHostTest, Lever1At16383ShowsItsHandleAtRows0To17) {
  start();
  settle({{1, 16383}});
  // 16383 x -0.0061 is -99.94, drawn 100 rows up.
  const Frame expected = compose_at_design_positions(*host, {{host->lever(1), 100}});
  EXPECT_TRUE(host->elements.frame == expected);
  // Spot checks besides the whole comparison: they pin the handle to rows 0 to 17 even if the host
  // and the composition built here were wrong in the same way.
  const dib::Colour cap = host->elements.frame.at(0, 0);
  EXPECT_EQ(cap, (dib::Colour{255, 255, 255}));
  EXPECT_EQ(host->elements.frame.at(0, 17), (dib::Colour{255, 255, 255}));
  EXPECT_EQ(host->elements.frame.at(40, 8), (dib::Colour{235, 235, 235}));
  EXPECT_EQ(host->elements.frame.at(40, 18), backdrop_frame(1, 1, Backdrop::panel_grey).at(0, 0));
}

TEST_F(PanelHostTest, BackgroundImageIsMadeAtTheDisplayedSize) {
  start(DisplaySize{340, 572});
  const IMAGE* image = reinterpret_cast<ELEMENT_STATIC_IMAGE*>(host->root())->image_data;
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->dim.x, 340);
  EXPECT_EQ(image->dim.y, 572);
  // kill() must also let go of the image, which leaves image_data null.
  host->kill();
  EXPECT_EQ(reinterpret_cast<ELEMENT_STATIC_IMAGE*>(host->root())->image_data, nullptr);
}

TEST_F(PanelHostTest, IconShowsNothingOfItsOwn) {
  start();
  settle({});
  const Frame with_icon = host->elements.frame;
  ELEMENT_HEADER* icon = host->chain().back();
  ASSERT_EQ(icon->element_type, ELEMENT_TYPE_ICON);
  EXPECT_EQ(image_count(*icon), 1u);
  // The same chain without the icon draws the same picture.
  ELEMENT_HEADER** before = host->chain()[4]->next_element;
  // chain()[4] is the last element before the icon, and a null link ends the chain there. The link
  // is put back before the check; the frame still holds the picture drawn without the icon.
  ELEMENT_HEADER* saved = before[0];
  before[0] = nullptr;
  host->refresh();
  before[0] = saved;
  EXPECT_TRUE(host->elements.frame == with_icon);
}

// Each refresh composes only what changed. Steps that change the gauge in
// different ways, at sizes that sample differently: after each the frame
// differs from the one before only inside the area the host reports, and
// equals the frame composed whole; a step in which no element's position,
// picture or icon state changed composes nothing and reports nothing.
struct CompositionStep {
  // composes and changes_pixels differ where a step makes the host draw again and get the same
  // picture, as the icon's variable does.
  const char* what;
  std::function<void(PanelHost&)> run;
  bool composes;        // an element's position, picture or icon state changed
  bool changes_pixels;  // and the picture with it
};

class ComposedOnlyWhereChanged : public PanelHostTest,
                                 public ::testing::WithParamInterface<DisplaySize> {};

TEST_P(ComposedOnlyWhereChanged, EachStepAgainstTheWholeComposition) {
  start(GetParam());
  settle({});
  const auto set_and_refresh = [](std::map<unsigned, SINT32> throttles, int refreshes) {
    // Captures by copy, because the step runs after set_and_refresh's arguments are gone.
    return [=](PanelHost& panel) {
      for (const auto& [engine, value] : throttles) {
        panel.variables.set(simulator::throttle_lever(engine), value);
      }
      for (int i = 0; i < refreshes; ++i) panel.refresh();
    };
  };
  const std::vector<ELEMENT_HEADER*> chain = host->chain();
  const auto lever_2 = std::find(chain.begin(), chain.end(), host->lever(2));
  ASSERT_TRUE(lever_2 != chain.end() && lever_2 != chain.begin());
  // Found while lever 2 is still in the chain: the link belongs to the element before it, and two
  // of the steps write through it.
  ELEMENT_HEADER** link_to_lever_2 = (*(lever_2 - 1))->next_element;
  // The order matters, as each step starts from the state the last one left: lever 3 glides on
  // towards the 8076 set a step earlier, and the second refresh at rest needs the 18 refreshes
  // before it.
  const std::vector<CompositionStep> steps = {
      {"a refresh at rest", set_and_refresh({}, 1), false, false},
      {"lever 3 starts to glide", set_and_refresh({{3, 8076}}, 1), true, true},
      {"lever 3 glides on", set_and_refresh({}, 4), true, true},
      {"every lever to full", set_and_refresh({{1, 16383}, {2, 16383}, {3, 16383}, {4, 16383}}, 9),
       true, true},
      {"lever 1 to full reverse, settled", set_and_refresh({{1, -4096}}, 18), true, true},
      {"settled: a refresh at rest", set_and_refresh({}, 1), false, false},
      {"the icon's variable, which shows nothing",
       [](PanelHost& panel) {
         panel.variables.set(simulator::ICON_STATE, 7);
         panel.refresh();
       },
       true, false},
      {"lever 2 taken out of the chain",
       [&](PanelHost& panel) {
         // Only the link changes, no variable, so draw() alone has to notice that the chain is
         // shorter.
         link_to_lever_2[0] = panel.lever(2)->next_element[0];
         panel.draw();
       },
       true, true},
      {"lever 2 put back",
       [&](PanelHost& panel) {
         link_to_lever_2[0] = panel.lever(2);
         panel.draw();
       },
       true, true},
      {"kill and install",
       [](PanelHost& panel) {
         panel.kill();
         panel.install();
         panel.refresh();
       },
       true, false},
  };
  for (const CompositionStep& step : steps) {
    SCOPED_TRACE(step.what);
    const Frame before = host->elements.frame;
    const std::uint64_t compositions = host->elements.compositions;
    // Throws away the area gathered so far, so that the next take_changed() reports this step
    // alone.
    host->elements.take_changed();
    step.run(*host);
    const dib::Area changed = host->elements.take_changed();
    const Frame after = host->elements.frame;
    ASSERT_EQ(after.width, before.width);
    ASSERT_EQ(after.height, before.height);
    int differing = 0;
    for (int y = 0; y < after.height; ++y) {
      for (int x = 0; x < after.width; ++x) {
        if (after.at(x, y) == before.at(x, y)) continue;
        ++differing;
        // right and bottom are exclusive. The area may be larger than the change but not smaller.
        ASSERT_TRUE(x >= changed.left && x < changed.right && y >= changed.top &&
                    y < changed.bottom)
            << "pixel " << x << "," << y << " changed outside the area reported";
      }
    }
    EXPECT_EQ(differing > 0, step.changes_pixels);
    EXPECT_EQ(host->elements.compositions > compositions, step.composes);
    if (!step.composes) {
      EXPECT_TRUE(changed.empty());
    }
    // recompose() makes the next draw compose the whole frame, which would show up stale pixels
    // left by a partial one. It comes after this step's count and area are read, and the next step
    // reads both afresh.
    host->elements.recompose();
    host->draw();
    EXPECT_TRUE(host->elements.frame == after) << "differs from the frame composed whole";
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ComposedOnlyWhereChanged,
                         ::testing::Values(DisplaySize{170, 286}, DisplaySize{255, 429},
                                           DisplaySize{123, 777}, DisplaySize{680, 1144}),
                         [](const auto& param_info) { return size_name(param_info.param); });

}  // namespace
