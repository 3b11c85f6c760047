// Loads the built queltTovrThrottles.gau through the Windows loader and
// drives it through a recording host, as the simulator would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "tests/support/module_path.h"
#include "tests/support/recording_panels.h"

namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Every element the host reaches from a gauge header: the root, then each
// entry of every next-list, each element once.
std::vector<ELEMENT_HEADER*> elements_from(const GAUGEHDR& header) {
  std::vector<ELEMENT_HEADER*> found;
  std::vector<ELEMENT_HEADER*> to_visit{*header.elements_list};
  // The cap ends the walk even if a damaged list leads to ever new addresses.
  while (!to_visit.empty() && found.size() < 64) {
    ELEMENT_HEADER* element = to_visit.back();
    to_visit.pop_back();
    // Skips a null root and any element already found, so an element reached by two paths is
    // listed once and a cycle ends.
    if (element == nullptr || std::find(found.begin(), found.end(), element) != found.end()) {
      continue;
    }
    found.push_back(element);
    if (element->next_element != nullptr) {
      std::vector<ELEMENT_HEADER*> next;
      // A next-list is an array of pointers closed by a null entry.
      for (ELEMENT_HEADER** entry = element->next_element; *entry != nullptr; ++entry) {
        next.push_back(*entry);
      }
      // to_visit is a stack taken from its end, so the entries go in reversed to be visited in
      // list order, each with its own followers before the next entry.
      to_visit.insert(to_visit.end(), next.rbegin(), next.rend());
    }
  }
  return found;
}

// A binding's value or previous value as its eight bytes, so that a stray
// bit pattern (a negative zero, a NaN) does not read as zero.
std::uint64_t bytes_of(const MODULE_VAR_VALUE& value) {
  std::uint64_t bytes = 0;
  // The copy must cover the whole value; with a smaller value the memcpy would read past its end.
  static_assert(sizeof value == sizeof bytes);
  std::memcpy(&bytes, &value, sizeof bytes);
  return bytes;
}

// The fields of a binding that the host fills: its reference to the
// variable, the type, the reserved word, the value and the previous value.
void expect_host_fields_of_binding_zero(const MODULE_VAR& binding) {
  // The id is left out because the module sets it itself; the callers check it.
  EXPECT_EQ(binding.var_ptr, nullptr);
  EXPECT_EQ(binding.var_type, 0u);
  EXPECT_EQ(binding.reserved, 0u);
  EXPECT_EQ(bytes_of(binding.var_value), 0u);
  EXPECT_EQ(bytes_of(binding.var_old), 0u);
}

// Loads the module anew for each test and frees it afterwards. When the last reference is freed
// the DLL is unmapped, so the next test starts with its initial data. The tests of untouched
// records need that, and so do the averages, which count on zeros in the windows.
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
    // The module reaches the host's services through this pointer, so it has to be set before any
    // of the module's routines runs.
    import_table->PANELSentry = &host().table;
    header = linkage->gauge_header_ptr[0];
    ASSERT_NE(header, nullptr);
  }

  // GoogleTest runs TearDown even after a fatal failure in SetUp, so the module may not have been
  // loaded.
  void TearDown() override {
    if (module != nullptr) {
      EXPECT_TRUE(FreeLibrary(module));
    }
  }

  static RecordingPanels& host() { return RecordingPanels::instance(); }
  ELEMENT_HEADER* root() const { return *header->elements_list; }

  HMODULE module = nullptr;
  // This pointer and the two below lead into the DLL's own data and are valid only until
  // FreeLibrary.
  GAUGESIMPORT* import_table = nullptr;
  GAUGESLINKAGE* linkage = nullptr;
  GAUGEHDR* header = nullptr;
};

TEST_F(BuiltModule, ExportsBothRecordsByNameAndOrdinal) {
  // MAKEINTRESOURCEA puts an ordinal in the place of the name, so GetProcAddress looks it up by
  // number. Both ways must lead to the same record.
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
  // The null entry closes the list of gauges.
  EXPECT_EQ(linkage->gauge_header_ptr[1], nullptr);
  EXPECT_EQ(import_table->panels_id, 0x0Fu);
  EXPECT_EQ(import_table->end_id, 0u);
  EXPECT_EQ(import_table->end_entry, nullptr);
}

TEST_F(BuiltModule, HostOwnedWordsOfTheHeaderAndEveryElementAreZeroBeforeInstall) {
  EXPECT_THAT(header->host_words, Each(0u));
  const std::vector<ELEMENT_HEADER*> elements = elements_from(*header);
  std::vector<UINT32> kinds;
  for (const ELEMENT_HEADER* element : elements) {
    SCOPED_TRACE(testing::Message() << "element with bitmap " << element->resource_id);
    // Collected in visiting order for the comparison after the loop, which also fails if the walk
    // misses an element or finds one too many.
    kinds.push_back(element->element_type);
    EXPECT_EQ(element->previous_position.x, 0);
    EXPECT_EQ(element->previous_position.y, 0);
    EXPECT_EQ(element->previous_element, nullptr);
    EXPECT_EQ(element->aux_image_flags, 0u);
    EXPECT_EQ(element->reserved, 0u);
    // element_type tells which larger record the header begins, and so which cast is valid.
    switch (element->element_type) {
      case ELEMENT_TYPE_STATIC_IMAGE: {
        const auto& image = *reinterpret_cast<const ELEMENT_STATIC_IMAGE*>(element);
        EXPECT_EQ(image.image_data, nullptr);
        EXPECT_THAT(image.host_words, Each(0u));
        break;
      }
      case ELEMENT_TYPE_SLIDER: {
        const auto& slider = *reinterpret_cast<const ELEMENT_SLIDER*>(element);
        EXPECT_EQ(slider.image_data, nullptr);
        EXPECT_THAT(slider.host_words, Each(0u));
        break;
      }
      case ELEMENT_TYPE_ICON: {
        const auto& icon = *reinterpret_cast<const ELEMENT_ICON*>(element);
        EXPECT_EQ(icon.image_data, nullptr);
        EXPECT_THAT(icon.host_words, Each(0u));
        break;
      }
      default:
        ADD_FAILURE() << "unknown element kind " << element->element_type;
    }
  }
  EXPECT_THAT(kinds,
              ElementsAre(ELEMENT_TYPE_STATIC_IMAGE, ELEMENT_TYPE_SLIDER, ELEMENT_TYPE_SLIDER,
                          ELEMENT_TYPE_SLIDER, ELEMENT_TYPE_SLIDER, ELEMENT_TYPE_ICON));
}

TEST_F(BuiltModule, LeverBindingsHoldNothingButTheirYTokenBeforeInstall) {
  std::vector<ID> y_tokens;
  for (const ELEMENT_HEADER* element : elements_from(*header)) {
    if (element->element_type != ELEMENT_TYPE_SLIDER) {
      continue;
    }
    const auto& lever = *reinterpret_cast<const ELEMENT_SLIDER*>(element);
    SCOPED_TRACE(testing::Message() << "lever with token " << lever.source_var_y.id);
    y_tokens.push_back(lever.source_var_y.id);
    expect_host_fields_of_binding_zero(lever.source_var_y);
    // The levers move by their y binding alone, so the x binding carries no token.
    EXPECT_EQ(lever.source_var_x.id, 0u);
    expect_host_fields_of_binding_zero(lever.source_var_x);
  }
  // In visiting order the levers belong to engines 2, 3, 1 and 4, the inner two before the outer
  // two.
  EXPECT_THAT(y_tokens, ElementsAre(163u, 198u, 128u, 233u));
}

TEST_F(BuiltModule, IconBindingHoldsNothingButItsTokenBeforeInstall) {
  const std::vector<ELEMENT_HEADER*> elements = elements_from(*header);
  // back() on an empty vector is undefined, so this has to end the test first.
  ASSERT_FALSE(elements.empty());
  ASSERT_EQ(elements.back()->element_type, ELEMENT_TYPE_ICON);
  const auto& icon = *reinterpret_cast<const ELEMENT_ICON*>(elements.back());
  EXPECT_EQ(icon.source_var.id, 1u);
  expect_host_fields_of_binding_zero(icon.source_var);
}

TEST_F(BuiltModule, InitAndDeinitMakeNoServiceCall) {
  // SetUp has already put the recording table in place, so any service call made here would be
  // recorded.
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
  // The host is handed the address of the image's size, not a copy, so it can read a size that
  // changes later.
  EXPECT_EQ(host().calls[1].args[2], arg(&host().root_image.dim));
  // The rectangle list is not exported; its address is taken from the recorded mouse_list_install
  // call.
  auto* rects = reinterpret_cast<MOUSERECT*>(host().calls[1].args[0]);
  EXPECT_EQ(host().calls[2].args, (std::vector<std::uintptr_t>{arg(rects), arg(header)}));

  header->initialize_routine();
  PIXPOINT point{100, 145};
  // Entry 4 is engine 3's strip. 141 of 286 rows lie below y 145, and 141 * 16383 / 286 cut to a
  // whole number is 8076.
  EXPECT_EQ(rects[4].mouse_function(&point, MOUSE_LEFTDRAG), 0);
  EXPECT_THAT(host().key_events, ElementsAre(KeyEvent{0x1011E, 8076}));

  const std::vector<ELEMENT_HEADER*> chain = element_chain(root());
  ASSERT_EQ(chain.size(), 6u);
  // The chain runs root, levers 2, 3, 1 and 4, then the icon, so index 2 is lever 3; the token 198
  // confirms it.
  ELEMENT_HEADER* lever_3 = chain[2];
  ASSERT_EQ(reinterpret_cast<ELEMENT_SLIDER*>(lever_3)->source_var_y.id, 198u);
  // The recording host does not turn the key event into a new lever position, so the test sets the
  // variable itself, as the simulator would.
  host().float_variables[198] = 8076;
  for (int update = 1; update <= 18; ++update) {
    header->update_routine();
    header->generate_routine(0);
    header->draw_routine();
    // Ends the test before the next line reads an empty optional.
    ASSERT_TRUE(host().last_result_for(lever_3).has_value());
    // The window starts with zeros, so the result climbs by 8076 / 18, about 448.67, with each
    // update and reaches 8076 at the 18th.
    EXPECT_DOUBLE_EQ(*host().last_result_for(lever_3), update * 8076.0 / 18.0)
        << "update " << update;
  }
  EXPECT_EQ(*host().last_result_for(lever_3), 8076.0);
  EXPECT_EQ(*host().last_result_for(chain[3]), 0.0);  // lever_1 is untouched

  // Drops the calls made so far, so that only those of the kill are compared. It has to take down
  // the mouse list before the elements, the reverse of the install.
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
  // Entries 2 to 5 are the strips of engines 1 to 4.
  for (int strip = 2; strip <= 5; ++strip) {
    EXPECT_EQ(rects[strip].mouse_function(&point, MOUSE_LEFTSINGLE), 0);
  }
  EXPECT_THAT(host().key_events, IsEmpty());
}

// A host that made no background image is handed a sound size to read,
// the design size, and the strips then send nothing.
TEST_F(BuiltModule, InstallWithoutBackgroundImageHandsTheDesignSize) {
  // Has to be set before the install, which is when the host would make the image.
  host().give_root_image = false;
  header->install_routine(module);
  ASSERT_EQ(host().service_names(),
            (std::vector<std::string>{"element_list_install", "mouse_list_install",
                                      "mouse_list_register"}));
  ASSERT_TRUE(host().fitted_size.has_value());
  EXPECT_EQ(host().fitted_size->x, 170);
  EXPECT_EQ(host().fitted_size->y, 286);
  auto* rects = reinterpret_cast<MOUSERECT*>(host().calls[1].args[0]);
  PIXPOINT point{10, 100};
  // A sound size alone is not enough for a strip: without an image it must return 0 and send
  // nothing.
  EXPECT_EQ(rects[2].mouse_function(&point, MOUSE_LEFTSINGLE), 0);
  EXPECT_THAT(host().key_events, IsEmpty());
  header->kill_routine();
}

TEST_F(BuiltModule, LeverAverageRoundsLikeTheNativeBuild) {
  // Doubles summed in 64-bit precision, oldest first: 1e16 followed by 17
  // ones stays 1e16 (an 80-bit sum, or newest first, would keep the ones).
  header->install_routine(module);
  // Index 3 of the chain is lever 1, whose variable is token 128.
  ELEMENT_HEADER* lever_1 = element_chain(root())[3];
  host().float_variables[128] = 1e16;
  header->update_routine();
  host().float_variables[128] = 1.0;
  // With the update above this makes 18, so 1e16 is the oldest sample and is still in the window.
  for (int update = 0; update < 17; ++update) {
    header->update_routine();
  }
  // Doubles near 1e16 lie 2 apart, so adding 1 gives a tie that rounds back to 1e16 every time.
  // With the ones kept, the quotient would be nearly 1 greater and the exact comparison would
  // fail.
  EXPECT_EQ(*host().last_result_for(lever_1), 1e16 / 18.0);
  header->kill_routine();
}

}  // namespace
