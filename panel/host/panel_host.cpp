/*
 * Runs one gauge from load to unload. The constructor points the service table at this host's
 * parts and then loads the module with it; install, refresh, draw and kill call the gauge's own
 * routines, each inside a ModuleCall and each skipped when the gauge leaves it null. While such a
 * routine runs, the module can call back through the table into elements, mouse and variables.
 * What goes wrong is collected as text in those parts and in install_problems_, and
 * serving_problems merges it. The lever pointers found at install answer the throttle queries
 * until the kill.
 */
#include "panel/host/panel_host.h"

#include <algorithm>
#include <cmath>

#include "panel/files/panel_error.h"
#include "panel/host/module_call.h"
#include "panel/host/services.h"
#include "panel/simulator/simulator_names.h"

PanelHost::PanelHost(const std::string& module_path, const HostOptions& options) {
  // This throw stands before the try on purpose of order: the table then belongs to another host,
  // and the catch below would stop serving that host's parts.
  if (!serve(ServedParts{&elements, &mouse, &variables, &service_failures})) {
    throw PanelError(module_path, "another panel host is running in this process");
  }
  elements.set_display_size(options.size);
  elements.backdrop = options.backdrop;
  try {
    module_ = LoadedModule::load(module_path, &service_table());
    gauge_ = module_->find_gauge(options.gauge);
    // Both services hold a pointer into the loaded module, so it is good only while module_ lives.
    elements.image = &module_->image;
    mouse.image = &module_->image;
    record_problem_ = first_record_problem(module_->image, *gauge_, module_->file);
    if (record_problem_ && !options.accept_unsound_records) {
      throw PanelError(module_path, *record_problem_);
    }
    // chain_root is asked only when the records are sound. With accept_unsound_records the
    // constructor can finish with a record problem, and the chain must not be followed then.
    if (!record_problem_ && chain_root(module_->image, *gauge_) == nullptr) {
      throw PanelError(module_path, "gauge \"" + gauge_name(*gauge_) + "\" has no element list");
    }
  } catch (...) {
    // The destructor does not run for a constructor that throws, so its work is done here: the
    // module goes while the table still reaches this host's parts, then the table is given up.
    // Without that, serve would refuse the next host.
    module_.reset();
    stop_serving();
    throw;
  }
}

PanelHost::~PanelHost() {
  // Kill calls into the module, which may call the service table in turn, so it has to come before
  // the module is let go and before serving stops.
  if (installed_) {
    kill();
  }
  module_.reset();
  stop_serving();
}

// elements_list points at the root pointer, so each call reads the root as it stands now. It is
// followed without a check, which is why a gauge with a record problem must not get here.
ELEMENT_HEADER* PanelHost::root() const { return *gauge_->elements_list; }

std::vector<std::string> PanelHost::missing_bitmaps() {
  std::vector<std::string> missing;
  for (ELEMENT_HEADER* element : chain()) {
    // An element's pictures have consecutive resource ids: resource_id 20 with an image count of 3
    // asks for 20, 21 and 22. A missing bitmap that two elements name is listed for both.
    for (unsigned i = 0; i < image_count(*element); ++i) {
      std::string error;
      if (elements.bitmap_for(module_->handle, element->resource_id + i, error) == nullptr) {
        missing.push_back(error);
      }
    }
  }
  return missing;
}

void PanelHost::refuse_unservable(const std::string& where) {
  const std::vector<std::string> missing = missing_bitmaps();
  if (!missing.empty()) {
    // With three bitmaps missing this gives the first one's message and " (and 2 more; see panel
    // check)"; with one, the message alone.
    throw PanelError(where, missing.front() + (missing.size() > 1
                                                   ? " (and " + std::to_string(missing.size() - 1) +
                                                         " more; see panel check)"
                                                   : ""));
  }
  if (const auto problems = gauge_problems(); !problems.empty()) {
    throw PanelError(where, problems.front());
  }
}

std::vector<std::string> PanelHost::gauge_problems() const {
  std::vector<std::string> problems;
  if (gauge_->install_routine == nullptr) {
    problems.push_back("gauge \"" + gauge_name(*gauge_) +
                       "\" has no install routine: the host cannot show it");
  }
  if (gauge_name(*gauge_).empty()) {
    problems.push_back(std::string("the gauge's name is ") +
                       (gauge_->gauge_name == nullptr ? "null" : "empty") +
                       ": a panel cannot name it");
  }
  return problems;
}

namespace {

void add_once(std::vector<std::string>& problems, const std::string& problem) {
  if (std::find(problems.begin(), problems.end(), problem) == problems.end()) {
    problems.push_back(problem);
  }
}

}  // namespace

// The checks build on each other: a positive design size shows that a list was installed, the root
// record must lie inside the image, and only then is the root read for its background. A gauge
// without an install routine gives nothing here, since gauge_problems reports it.
std::optional<std::string> PanelHost::install_problem() const {
  if (!installed_ || gauge_->install_routine == nullptr) {
    return std::nullopt;
  }
  const PIXPOINT design = elements.design_size();
  if (design.x <= 0 || design.y <= 0) {
    return "its install routine installed no element list: the design size is " +
           std::to_string(design.x) + " x " + std::to_string(design.y);
  }
  if (auto outside = module_->image.outside_problem(root(), sizeof(ELEMENT_HEADER),
                                                    "the gauge's element list")) {
    return outside;
  }
  if (element_image(*root()) == nullptr) {
    return "the host could not make the gauge's background" +
           (elements.install_errors.empty() ? std::string()
                                            : " (" + elements.install_errors.front() + ")");
  }
  return std::nullopt;
}

std::vector<std::string> PanelHost::serving_problems() const {
  // Service failures, skipped callbacks and refused lists go in as they are, repeats included; the
  // install and mouse problems in between are added only if the same text is not there yet.
  std::vector<std::string> problems = service_failures;
  for (const std::string& problem : install_problems_) {
    add_once(problems, problem);
  }
  // The gauge is checked again as it stands now, besides the problems kept from each install;
  // add_once drops the answer when it is one already listed.
  if (const auto problem = install_problem()) {
    add_once(problems, *problem);
  }
  for (const std::string& problem : mouse.list_problems) {
    add_once(problems, problem);
  }
  problems.insert(problems.end(), elements.skipped_callbacks.begin(),
                  elements.skipped_callbacks.end());
  problems.insert(problems.end(), elements.refused_lists.begin(), elements.refused_lists.end());
  return problems;
}

void PanelHost::install() {
  // Cleared first so that install_problem judges this install alone: a design size left from an
  // earlier one would hide that no list was installed now.
  elements.install_errors.clear();
  elements.reset_design_size();
  if (gauge_->install_routine != nullptr) {
    ModuleCall call("install");
    gauge_->install_routine(module_->handle);
  }
  // Set before the check at the end, because install_problem answers nothing for a gauge that is
  // not installed.
  installed_ = true;
  for (unsigned engine = 1; engine <= simulator::ENGINE_COUNT; ++engine) {
    levers_[engine - 1] = find_lever(engine);
  }
  if (gauge_->initialize_routine != nullptr) {
    ModuleCall call("initialize");
    gauge_->initialize_routine();
  }
  // Kept: a later install that is sound does not make this one sound.
  if (const auto problem = install_problem()) {
    add_once(install_problems_, *problem);
  }
}

void PanelHost::refresh(bool with_draw) {
  if (gauge_->update_routine != nullptr) {
    ModuleCall call("update");
    gauge_->update_routine();
  }
  if (gauge_->generate_routine != nullptr) {
    // One phase a refresh, 0: the module hands it back to
    // element_list_generate, which has nothing to do in any phase here.
    ModuleCall call("generate");
    gauge_->generate_routine(0);
  }
  if (with_draw) {
    draw();
  }
}

void PanelHost::draw() {
  if (gauge_->draw_routine != nullptr) {
    ModuleCall call("draw");
    gauge_->draw_routine();
  }
}

void PanelHost::kill() {
  if (gauge_->kill_routine != nullptr) {
    ModuleCall call("kill");
    gauge_->kill_routine();
  }
  // A press still held is let go here, so that it does not carry over into the next install.
  mouse.release();
  installed_ = false;
}

void PanelHost::resize(std::optional<DisplaySize> size) {
  const bool was_installed = installed_;
  if (was_installed) {
    kill();
  }
  // The size changes between kill and install, so the whole install runs at the new one. A gauge
  // that is not installed only has the size set for later.
  elements.set_display_size(size);
  if (was_installed) {
    install();
  }
}

ELEMENT_HEADER* PanelHost::lever(unsigned engine) const {
  // Engines count from 1 and the array from 0, so this range check also guards the index below.
  if (engine < 1 || engine > simulator::ENGINE_COUNT) {
    return nullptr;
  }
  // levers_ is filled by install and not cleared by kill, so without an installed gauge the chain
  // is walked instead.
  return installed_ ? levers_[engine - 1] : find_lever(engine);
}

std::optional<double> PanelHost::lever_travel(unsigned engine) const {
  const ELEMENT_HEADER* found = lever(engine);
  if (found == nullptr) {
    return std::nullopt;
  }
  // With design_y at 80 and position.y at 100 the travel is -20: the lever stands 20 design pixels
  // above its design position.
  return elements.design_y(*found) - found->position.y;
}

void PanelHost::read_levers(std::span<double, simulator::ENGINE_COUNT> throttles,
                            std::span<double, simulator::ENGINE_COUNT> travel) const {
  for (unsigned engine = 1; engine <= simulator::ENGINE_COUNT; ++engine) {
    throttles[engine - 1] = variables.get(simulator::throttle_lever(engine));
    // NaN keeps a missing lever apart from one that has not moved, whose travel is 0. It compares
    // unequal even to itself, so callers need isnan to find it.
    travel[engine - 1] = lever_travel(engine).value_or(NAN);
  }
}

ELEMENT_HEADER* PanelHost::find_lever(unsigned engine) const {
  for (ELEMENT_HEADER* element : chain()) {
    // The type is tested before the cast, since source_var_y may be read only from a slider
    // record. The first match in chain order wins.
    if (element->element_type == ELEMENT_TYPE_SLIDER &&
        reinterpret_cast<ELEMENT_SLIDER*>(element)->source_var_y.id ==
            simulator::throttle_lever(engine)) {
      return element;
    }
  }
  return nullptr;
}
