/*
 * Checks the constant records through which a host finds the gauge: the linkage record leads to
 * the gauge header, and the header to the root element and the routines. These tests run no gauge
 * routine; they compare the fields with expected values and addresses.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "display/quadrant_elements.h"
#include "module/gauge_module.h"

namespace {

TEST(Linkage, NamesModuleRoutinesAndOneGauge) {
  EXPECT_EQ(Linkage.ModuleID, 0x13u);
  EXPECT_EQ(Linkage.ModuleInit, &module_init);
  EXPECT_EQ(Linkage.ModuleDeinit, &module_deinit);
  EXPECT_EQ(Linkage.ModuleFlags, 0u);
  EXPECT_EQ(Linkage.ModulePriority, 0u);
  EXPECT_EQ(Linkage.ModuleVersion, 0u);
  EXPECT_EQ(Linkage.gauge_header_ptr[0], &quadrant_gauge_header);
  // The null entry ends the list of gauges after the first.
  EXPECT_EQ(Linkage.gauge_header_ptr[1], nullptr);
}

// Needs PANELSentry still unset when it runs, because it expects the null pointer from before a
// service table is stored there.
TEST(ImportTable, HoldsPanelsEntryThenEndEntryAtLoad) {
  EXPECT_EQ(ImportTable.panels_id, 0x0Fu);
  EXPECT_EQ(ImportTable.PANELSentry, nullptr);
  EXPECT_EQ(ImportTable.end_id, 0u);
  EXPECT_EQ(ImportTable.end_entry, nullptr);
}

TEST(GaugeHeader, HoldsVersionNameRootRoutinesAndDefaultWidth) {
  const GAUGEHDR& header = quadrant_gauge_header;
  EXPECT_EQ(header.gauge_header_version, 610u);
  EXPECT_STREQ(header.gauge_name, "queltTovrThrottles");
  // The header holds the address of the pointer variable, not of the root itself, so a later
  // change to quadrant_element_list is seen through it.
  EXPECT_EQ(header.elements_list, &quadrant_element_list);
  EXPECT_EQ(header.query_routine, &gauge_query);
  EXPECT_EQ(header.install_routine, &gauge_install);
  EXPECT_EQ(header.initialize_routine, &gauge_initialize);
  EXPECT_EQ(header.update_routine, &gauge_update);
  EXPECT_EQ(header.generate_routine, &gauge_generate);
  EXPECT_EQ(header.draw_routine, &gauge_draw);
  EXPECT_EQ(header.kill_routine, &gauge_kill);
  EXPECT_EQ(header.reserved, nullptr);
  EXPECT_EQ(header.size_x_mm, 100u);
  for (UINT32 word : header.host_words) {
    EXPECT_EQ(word, 0u);
  }
}

TEST(GaugeHeader, ElementListHoldsTheBackground) {
  EXPECT_EQ(quadrant_element_list, &quadrant_background.header);
}

}  // namespace
