// The stand-in panel host: loads a gauge module, serves it through its own
// PANELS table and drives the gauge's lifecycle as the simulator does:
// install, initialize, per refresh update -> generate -> draw, kill, unload.
// One host at a time, since the service table serves one set of parts.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "panel/host/elements.h"
#include "panel/host/module_loader.h"
#include "panel/host/mouse.h"
#include "panel/host/variables.h"
#include "panel/simulator/simulator_names.h"

struct HostOptions {
  std::optional<std::string> gauge;
  std::optional<DisplaySize> size;  // default: the design size
  Backdrop backdrop = Backdrop::panel_grey;
  // A gauge whose records are unsound (see first_record_problem) is
  // refused unless the caller only reports on it, as check does.
  bool accept_unsound_records = false;
};

class PanelHost {
 public:
  // Loads the module and finds the gauge; throws PanelError.
  PanelHost(const std::string& module_path, const HostOptions& options);
  ~PanelHost();
  PanelHost(const PanelHost&) = delete;
  PanelHost& operator=(const PanelHost&) = delete;

  // Every bitmap an element of the gauge names that the module lacks or
  // cannot be decoded, one line each. Decoded through the element services,
  // which keep each bitmap for the install.
  std::vector<std::string> missing_bitmaps();

  // The first problem with the gauge's records, if any; the chain and
  // install are not to be used then.
  const std::optional<std::string>& record_problem() const { return record_problem_; }

  // What makes the gauge unusable before it runs: no install routine, no
  // name, one line each.
  std::vector<std::string> gauge_problems() const;
  // What render, play and view refuse before they install: the first
  // missing bitmap (and how many more), else the first gauge problem.
  // Throws PanelError naming `where`.
  void refuse_unservable(const std::string& where);
  // What went wrong serving the module so far, kept for its whole life even
  // when a later call is sound: service entries that failed, a mouse list or
  // callback outside the module, and an install that made no background or
  // no design size; one line each.
  std::vector<std::string> serving_problems() const;

  void install();  // install, then initialize
  // Update, generate, draw; without drawing for a refresh whose picture no
  // one looks at (render draws only the last of its refreshes).
  void refresh(bool with_draw = true);
  void draw();
  void kill();
  bool installed() const { return installed_; }

  // Changes the displayed size; an installed gauge is killed and installed
  // again at the new size, as a panel does when it is resized.
  void resize(std::optional<DisplaySize> size);

  ELEMENT_HEADER* root() const;
  std::vector<ELEMENT_HEADER*> chain() const { return walk_chain(root(), &module_->image); }

  // The slider bound to engine n's throttle lever position, if any; found
  // once an install, so a refresh's status needs no walk of the chain.
  ELEMENT_HEADER* lever(unsigned engine) const;
  // How far that lever stands from its design position, in design pixels
  // (negative is up); nothing if the gauge has no such lever.
  std::optional<double> lever_travel(unsigned engine) const;
  // Each engine's throttle lever position as the variables hold it and its
  // lever's travel (NaN where the gauge has no such lever), engine 1 first.
  void read_levers(std::span<double, simulator::ENGINE_COUNT> throttles,
                   std::span<double, simulator::ENGINE_COUNT> travel) const;

  LoadedModule& module() { return *module_; }
  GAUGEHDR& gauge() { return *gauge_; }

  VariableStore variables;
  // Service entries that failed (out of memory, say), one line each.
  std::vector<std::string> service_failures;
  ElementServices elements{variables};
  MouseServices mouse;

 private:
  std::unique_ptr<LoadedModule> module_;
  GAUGEHDR* gauge_ = nullptr;
  bool installed_ = false;
  std::array<ELEMENT_HEADER*, simulator::ENGINE_COUNT> levers_{};
  ELEMENT_HEADER* find_lever(unsigned engine) const;
  // What is wrong with the gauge as installed now, if anything.
  std::optional<std::string> install_problem() const;
  std::optional<std::string> record_problem_;
  std::vector<std::string> install_problems_;  // each install's, kept
};
