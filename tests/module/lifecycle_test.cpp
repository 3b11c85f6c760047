/*
 * Checks which host services the gauge's routines call, in what order and with which arguments.
 * Fixture tests run one or more routines, then read what the host recorded in host().calls. Those
 * calls hold addresses as integers, so expected values are built the same way. Some tests first
 * change shared globals, such as the root pointer, the background's image or the import table, to
 * show that the routines read them when called.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "tests/support/case_names.h"
#include "tests/support/gauge_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::uintptr_t root() { return arg(&quadrant_background.header); }
std::uintptr_t rects() { return arg(quadrant_mouse_rects); }
std::uintptr_t header() { return arg(&quadrant_gauge_header); }

class EntryRoutine : public ::testing::TestWithParam<UINT32> {};

// The parameter is the reason number. The result must be 1 for detach as well as for attach.
TEST_P(EntryRoutine, ReturnsTrueForEveryReason) {
  EXPECT_EQ(gauge_dll_entry(reinterpret_cast<void*>(0x10000000), GetParam(), nullptr), 1);
}

// The loader's reasons for calling the entry routine, by number.
constexpr const char* entry_reasons[] = {"ProcessDetach", "ProcessAttach", "ThreadAttach",
                                         "ThreadDetach"};

INSTANTIATE_TEST_SUITE_P(Reasons, EntryRoutine, ::testing::Values(0u, 1u, 2u, 3u),
                         [](const auto& param_info) {
                           // The reason number indexes entry_reasons directly, so a value added to
                           // the suite needs a name at that position; 4 would read past the end of
                           // the array.
                           return std::string(entry_reasons[param_info.param]);
                         });

using Lifecycle = GaugeTest;

// Reasons 1 and 0 bracket init and deinit, as in a load and unload where no gauge is installed.
TEST_F(Lifecycle, LoadAndUnloadWithoutInstallMakeNoServiceCall) {
  gauge_dll_entry(nullptr, 1, nullptr);
  module_init();
  module_deinit();
  gauge_dll_entry(nullptr, 0, nullptr);
  EXPECT_THAT(host().calls, IsEmpty());
}

// ElementsAre fixes both the order and the number of calls, so an extra call fails too. The size
// is compared by address: it must be the root image's own dim, not a copy with equal values.
TEST_F(Lifecycle, InstallInstallsTreeThenFitsAndRegistersRects) {
  void* handle = reinterpret_cast<void*>(0x00400000);
  gauge_install(handle);
  EXPECT_THAT(host().calls,
              ElementsAre(ServiceCall{"element_list_install", {root(), arg(handle)}},
                          ServiceCall{"mouse_list_install",
                                      {rects(), header(), arg(&host().root_image.dim)}},
                          ServiceCall{"mouse_list_register", {rects(), header()}}));
}

TEST_F(Lifecycle, InstallTakesSizeOfImageMadeByElementInstall) {
  // An image left from before must not be used: the host makes a new one.
  IMAGE stale{0, nullptr, {1, 1}};
  // Set before the install, so a routine that fetched the image pointer too early would pass the
  // address of stale.dim.
  quadrant_background.image_data = &stale;
  gauge_install(nullptr);
  // Stops the test here if a call is missing, since the next line indexes the second call,
  // mouse_list_install.
  ASSERT_EQ(host().calls.size(), 3u);
  EXPECT_EQ(host().calls[1].args[2], arg(&host().root_image.dim));
}

TEST_F(Lifecycle, InstallWithoutBackgroundImageFitsRectsToTheDesignSize) {
  host().give_root_image = false;
  // With no old image and none supplied by the host, the install has no dim to pass and must fall
  // back to quadrant_design_size.
  quadrant_background.image_data = nullptr;
  gauge_install(nullptr);
  ASSERT_EQ(host().service_names(),
            (std::vector<std::string>{"element_list_install", "mouse_list_install",
                                      "mouse_list_register"}));
  EXPECT_EQ(host().calls[1].args[2], arg(&quadrant_design_size));
  // fitted_size is optional and must hold a value before it is dereferenced below.
  ASSERT_TRUE(host().fitted_size.has_value());
  EXPECT_EQ(host().fitted_size->x, 170);
  EXPECT_EQ(host().fitted_size->y, 286);
}

TEST_F(Lifecycle, KillUnregistersRectsBeforeKillingTree) {
  gauge_install(nullptr);
  // Drops the three calls made by the install, leaving only those of the kill to compare.
  host().calls.clear();
  gauge_kill();
  EXPECT_THAT(host().calls, ElementsAre(ServiceCall{"mouse_list_unregister", {rects(), header()}},
                                        ServiceCall{"element_list_kill", {root()}}));
}

TEST_F(Lifecycle, SecondInstallAfterKillRepeatsTheSameCalls) {
  gauge_install(reinterpret_cast<void*>(0x1234));
  // A copy, not a reference: the list is cleared before the second install fills it again.
  const auto first = host().calls;
  gauge_kill();
  host().calls.clear();
  gauge_install(reinterpret_cast<void*>(0x1234));
  EXPECT_EQ(host().calls, first);
}

// One row of the table below: the test's name suffix, the routine to run and the single service
// call it must cause.
struct ForwardingRoutine {
  const char* name;
  std::function<void()> call;
  ServiceCall expected;
};

class ForwardingRoutines : public GaugeTestWithParam<ForwardingRoutine> {};

TEST_P(ForwardingRoutines, ForwardOneServiceCallWithRoot) {
  GetParam().call();
  EXPECT_THAT(host().calls, ElementsAre(GetParam().expected));
}

// Draw maps to element_list_plot; the others keep their own names. The two high generate values
// have the top bit set: where uintptr_t has 64 bits, a phase widened as a signed number would turn
// 0x80000000 into 0xFFFFFFFF80000000 and fail.
INSTANTIATE_TEST_SUITE_P(
    Routines, ForwardingRoutines,
    ::testing::Values(
        ForwardingRoutine{"query", gauge_query, {"element_list_query", {root()}}},
        ForwardingRoutine{"initialize", gauge_initialize, {"element_list_initialize", {root()}}},
        ForwardingRoutine{"update", gauge_update, {"element_list_update", {root()}}},
        ForwardingRoutine{"draw", gauge_draw, {"element_list_plot", {root()}}},
        ForwardingRoutine{
            "generate0", [] { gauge_generate(0); }, {"element_list_generate", {root(), 0}}},
        ForwardingRoutine{
            "generate1", [] { gauge_generate(1); }, {"element_list_generate", {root(), 1}}},
        ForwardingRoutine{"generateHigh",
                          [] { gauge_generate(0x80000000u); },
                          {"element_list_generate", {root(), 0x80000000u}}},
        ForwardingRoutine{"generateMax",
                          [] { gauge_generate(0xFFFFFFFFu); },
                          {"element_list_generate", {root(), 0xFFFFFFFFu}}}),
    [](const auto& test) { return std::string(test.param.name); });

class InstallHandles : public GaugeTestWithParam<std::uintptr_t> {};

TEST_P(InstallHandles, PassesHandleUnchanged) {
  gauge_install(reinterpret_cast<void*>(GetParam()));
  ASSERT_FALSE(host().calls.empty());
  EXPECT_EQ(host().calls[0], (ServiceCall{"element_list_install", {root(), GetParam()}}));
}

// Zero shows that a null handle is passed on too, and the value with all bits set would expose a
// handle cut to fewer bits.
INSTANTIATE_TEST_SUITE_P(Handles, InstallHandles,
                         ::testing::Values(std::uintptr_t{0}, std::uintptr_t{1},
                                           std::uintptr_t{0x00400000}, std::uintptr_t{0xDEADBEEF},
                                           ~std::uintptr_t{0}),
                         [](const auto& param_info) { return hex_name(param_info.param); });

TEST_F(Lifecycle, RoutinesReadRootAtEveryCall) {
  // Points the root at another element; a routine that had kept the earlier root would still pass
  // the background's header.
  quadrant_element_list = &lever_4.header;
  gauge_update();
  gauge_query();
  EXPECT_THAT(host().calls, ElementsAre(ServiceCall{"element_list_update", {arg(&lever_4.header)}},
                                        ServiceCall{"element_list_query", {arg(&lever_4.header)}}));
}

int other_table_updates = 0;
// Counts instead of recording, so a call through the second table leaves host().calls unchanged.
void HOST_API count_update(ELEMENT_HEADER*) { ++other_table_updates; }

TEST_F(Lifecycle, ReadsServiceTableFromImportTableAtEveryCall) {
  gauge_update();
  // A copy of the host's table with one entry replaced. The first update must reach the host and
  // the second only the counter, hence one of each.
  PANELS other = host().table;
  other.element_list_update = count_update;
  ImportTable.PANELSentry = &other;
  gauge_update();
  EXPECT_EQ(host().calls.size(), 1u);
  EXPECT_EQ(other_table_updates, 1);
}

// Compares names only. Install accounts for the first three, kill for the last two, and each
// routine between them for one.
TEST_F(Lifecycle, FullSessionCallsOnlyTheServicesItNeeds) {
  gauge_install(nullptr);
  gauge_initialize();
  gauge_update();
  gauge_generate(0);
  gauge_draw();
  gauge_kill();
  EXPECT_THAT(host().service_names(),
              ElementsAre("element_list_install", "mouse_list_install", "mouse_list_register",
                          "element_list_initialize", "element_list_update", "element_list_generate",
                          "element_list_plot", "mouse_list_unregister", "element_list_kill"));
}

}  // namespace
