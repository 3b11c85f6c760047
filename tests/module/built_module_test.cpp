// Loads the built queltTovrThrottles.gau through the Windows loader and
// drives it through a recording host, as the simulator would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>

#include "tests/support/module_path.h"
#include "tests/support/recording_panels.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class BuiltModule : public ::testing::Test {
 protected:
  void SetUp() override {
    host().reset();
    module = LoadLibraryA(built_module_path().c_str());
    ASSERT_NE(module, nullptr) << "LoadLibrary failed with " << GetLastError();
    import_table = reinterpret_cast<GAUGESIMPORT*>(GetProcAddress(module, "ImportTable"));
    linkage = reinterpret_cast<GAUGESLINKAGE*>(GetProcAddress(module, "Linkage"));
    ASSERT_NE(import_table, nullptr);
    ASSERT_NE(linkage, nullptr);
    import_table->PANELSentry = &host().table;
    header = linkage->gauge_header_ptr[0];
    ASSERT_NE(header, nullptr);
  }

  void TearDown() override {
    if (module != nullptr) {
      EXPECT_TRUE(FreeLibrary(module));
    }
  }

  static RecordingPanels& host() { return RecordingPanels::instance(); }
  ELEMENT_HEADER* root() const { return *header->elements_list; }

  HMODULE module = nullptr;
  GAUGESIMPORT* import_table = nullptr;
  GAUGESLINKAGE* linkage = nullptr;
  GAUGEHDR* header = nullptr;
};

TEST_F(BuiltModule, ExportsBothRecordsByNameAndOrdinal) {
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(1))), import_table);
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(2))), linkage);
  EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(3)), nullptr);
  EXPECT_EQ(GetProcAddress(module, "DllMain"), nullptr);
}

TEST_F(BuiltModule, LinkageListsTheOneGaugeByName) {
  EXPECT_EQ(linkage->ModuleID, 0x13u);
  EXPECT_STREQ(header->gauge_name, "queltTovrThrottles");
  EXPECT_EQ(header->gauge_header_version, 610u);
  EXPECT_EQ(header->size_x_mm, 100u);
  EXPECT_EQ(linkage->gauge_header_ptr[1], nullptr);
  EXPECT_EQ(import_table->panels_id, 0x0Fu);
  EXPECT_EQ(import_table->end_id, 0u);
  EXPECT_EQ(import_table->end_entry, nullptr);
}

TEST_F(BuiltModule, InitAndDeinitMakeNoServiceCall) {
  linkage->ModuleInit();
  linkage->ModuleDeinit();
  EXPECT_THAT(host().calls, IsEmpty());
}

TEST_F(BuiltModule, DragOnEngine3ThenUpdatesMoveLever3ThenKill) {
  linkage->ModuleInit();
  header->install_routine(module);
  ASSERT_EQ(host().service_names(),
            (std::vector<std::string>{"element_list_install", "mouse_list_install",
                                      "mouse_list_register"}));
  EXPECT_EQ(host().calls[0].args, (std::vector<std::uintptr_t>{arg(root()), arg(module)}));
  EXPECT_EQ(host().calls[1].args[1], arg(header));
  EXPECT_EQ(host().calls[1].args[2], arg(&host().root_image.dim));
  auto* rects = reinterpret_cast<MOUSERECT*>(host().calls[1].args[0]);
  EXPECT_EQ(host().calls[2].args, (std::vector<std::uintptr_t>{arg(rects), arg(header)}));

  header->initialize_routine();
  PIXPOINT point{100, 145};
  EXPECT_EQ(rects[4].mouse_function(&point, MOUSE_LEFTDRAG), 0);
  EXPECT_THAT(host().key_events, ElementsAre(KeyEvent{0x1011E, 8076}));

  const std::vector<ELEMENT_HEADER*> chain = element_chain(root());
  ASSERT_EQ(chain.size(), 6u);
  ELEMENT_HEADER* lever_3 = chain[2];
  ASSERT_EQ(reinterpret_cast<ELEMENT_SLIDER*>(lever_3)->source_var_y.id, 198u);
  host().float_variables[198] = 8076;
  for (int update = 1; update <= 18; ++update) {
    header->update_routine();
    header->generate_routine(0);
    header->draw_routine();
    ASSERT_TRUE(host().last_result_for(lever_3).has_value());
    EXPECT_DOUBLE_EQ(*host().last_result_for(lever_3), update * 8076.0 / 18.0)
        << "update " << update;
  }
  EXPECT_EQ(*host().last_result_for(lever_3), 8076.0);
  EXPECT_EQ(*host().last_result_for(chain[3]), 0.0);  // lever_1 is untouched

  host().calls.clear();
  header->kill_routine();
  EXPECT_EQ(host().service_names(),
            (std::vector<std::string>{"mouse_list_unregister", "element_list_kill"}));
  linkage->ModuleDeinit();
}

TEST_F(BuiltModule, StripHandlerWithoutBackgroundSendsNothing) {
  header->install_routine(module);
  auto* rects = reinterpret_cast<MOUSERECT*>(host().calls[1].args[0]);
  header->kill_routine();  // the host takes the background image away
  PIXPOINT point{10, 100};
  for (int strip = 2; strip <= 5; ++strip) {
    EXPECT_EQ(rects[strip].mouse_function(&point, MOUSE_LEFTSINGLE), 0);
  }
  EXPECT_THAT(host().key_events, IsEmpty());
}

TEST_F(BuiltModule, LeverAverageRoundsLikeTheNativeBuild) {
  // Doubles summed in 64-bit precision, oldest first: 1e16 followed by 17
  // ones stays 1e16 (an 80-bit sum, or newest first, would keep the ones).
  header->install_routine(module);
  ELEMENT_HEADER* lever_1 = element_chain(root())[3];
  host().float_variables[128] = 1e16;
  header->update_routine();
  host().float_variables[128] = 1.0;
  for (int update = 0; update < 17; ++update) {
    header->update_routine();
  }
  EXPECT_EQ(*host().last_result_for(lever_1), 1e16 / 18.0);
  header->kill_routine();
}

}  // namespace
