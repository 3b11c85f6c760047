// `panel check FILE.gau [--json]`: what a panel maker needs to know of a
// module before putting it on a panel, and every problem found. One step
// per section of the report, each adding its lines, its JSON and its
// problems to the Report.
#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>

#include "panel/files/panel_error.h"
#include "panel/files/report.h"
#include "panel/files/text.h"
#include "panel/host/panel_host.h"
#include "panel/language/arguments.h"
#include "panel/protocol/check_findings.h"
#include "panel/simulator/limits.h"
#include "panel/simulator/simulator_names.h"
#include "panel/worker/channel.h"
#include "panel/worker/leftovers.h"
#include "panel/worker/work.h"

namespace {

// An unlisted kind keeps its number in the text, so two unknown kinds can still be told apart in
// the report.
std::string kind_name(UINT32 kind) {
  switch (kind) {
    case ELEMENT_TYPE_STATIC_IMAGE:
      return "static image";
    case ELEMENT_TYPE_SLIDER:
      return "slider";
    case ELEMENT_TYPE_ICON:
      return "icon";
    default:
      return "kind " + std::to_string(kind);
  }
}

const char* rect_kind(UINT32 kind) {
  switch (kind) {
    case MOUSE_RECT_PARENT:
      return "parent";
    case MOUSE_RECT_CHILD:
      return "child";
    default:
      return "?";
  }
}

// "bits 0, 1" for 0x3: the host gives image flags no names of their own.
std::string flag_bits(FLAGS32 flags) {
  std::string bits;
  for (unsigned bit = 0; bit < 32; ++bit) {
    // The unsigned 1u keeps the shift defined for bit 31 too.
    if ((flags & (1u << bit)) != 0) {
      bits += (bits.empty() ? "" : ", ") + std::to_string(bit);
    }
  }
  // The comma decides the plural: 0x4 gives "2" and so "bit 2", 0x5 gives "0, 2" and so "bits 0,
  // 2", and no set bit gives "none".
  return bits.empty() ? "none" : (bits.find(',') == std::string::npos ? "bit " : "bits ") + bits;
}

std::string mouse_flag_words(FLAGS32 flags) {
  std::string words;
  if ((flags & MOUSE_LEFTSINGLE) != 0) words += "left press";
  if ((flags & MOUSE_LEFTDRAG) != 0) words += std::string(words.empty() ? "" : ", ") + "left drag";
  // Bits without a word here are gathered into one hex value, so no set flag goes unmentioned.
  // Zero flags give an empty string, which is why describe_rect asks only for nonzero ones.
  const FLAGS32 others = flags & ~(MOUSE_LEFTSINGLE | MOUSE_LEFTDRAG);
  if (others != 0) words += std::string(words.empty() ? "" : ", ") + "other " + hex(others);
  return words;
}

// The host's own messages may carry the module's text (a gauge's name, a
// decoder's complaint): escaped like it, but never cut short.
std::string whole_text(const std::string& text) { return quoted_text(text, std::string::npos); }

// Each bitmap the chain names, with what became of it, for the sections
// that list them. Decoded by the element services, which keep each one for
// the install that the mouse section makes.
class BitmapCache {
 public:
  BitmapCache(ElementServices& elements, HMODULE module) : elements_(elements), module_(module) {}
  // Returns the bitmap, or null with the reason. A failure is kept like a success, so a number
  // that several elements share is asked for once. The reference stays valid while later numbers
  // are added, because inserting into a std::map moves no entry.
  const std::pair<std::shared_ptr<const dib::Bitmap>, std::string>& get(UINT32 number) {
    auto found = bitmaps_.find(number);
    if (found == bitmaps_.end()) {
      std::string error;
      auto bitmap = elements_.bitmap_for(module_, number, error);
      found = bitmaps_.emplace(number, std::pair{std::move(bitmap), error}).first;
    }
    return found->second;
  }
  const std::map<UINT32, std::pair<std::shared_ptr<const dib::Bitmap>, std::string>>& all() const {
    // Holds just the numbers that get was asked for, in ascending order, so it is complete only
    // after elements_section has walked the chain.
    return bitmaps_;
  }

 private:
  ElementServices& elements_;
  HMODULE module_;
  std::map<UINT32, std::pair<std::shared_ptr<const dib::Bitmap>, std::string>> bitmaps_;
};

// Runs the sections in a fixed order because they hand results on. elements_section fills the
// bitmap cache and missing_, bitmaps_section prints both, and mouse_section and life_section
// install the gauge only if missing_ is empty. mouse_section also sets design_, which fill reads
// afterwards. The host and the report are held by reference and must outlive this object.
class Check {
 public:
  Check(PanelHost& host, Report& report)
      : report_(report), host_(host), bitmaps_(host.elements, host.module().handle) {}

  void run() {
    linkage_section();
    header_section();
    // These problems do not stop the check; only a record problem, tested next, keeps the chain
    // from being read.
    for (const std::string& problem : host_.gauge_problems()) {
      report_.problem(whole_text(problem));
    }
    if (const auto& problem = host_.record_problem()) {
      // Nothing of the chain is followed past an unsound record.
      report_.line("elements: not read: " + whole_text(*problem));
      report_.problem(whole_text(*problem));
    } else {
      elements_section();
      bitmaps_section();
      mouse_section();
      life_section();
    }
  }

  // The gauge's name and design size, for the configuration line.
  void fill(protocol::CheckFindings& findings) const {
    findings.gauge = gauge_name(host_.gauge());
    // Still 0 x 0 if mouse_section never installed the gauge, either for an unsound record or for
    // a missing bitmap. Call run first.
    findings.design_width = design_.x;
    findings.design_height = design_.y;
  }

 private:
  void linkage_section() {
    const GAUGESLINKAGE& linkage = *host_.module().linkage;
    const std::vector<GAUGEHDR*> gauges = host_.module().gauges();
    Facts facts;
    facts.line("linkage: ")
        .labelled("module_id", hex(linkage.ModuleID), "module id ")
        .labelled("flags", hex(linkage.ModuleFlags), ", flags ")
        .labelled("priority", linkage.ModulePriority, ", priority ")
        .labelled("version", linkage.ModuleVersion, ", version ")
        .words(", " + std::to_string(gauges.size()) + " gauge(s):")
        .list("gauges");
    for (GAUGEHDR* gauge : gauges) {
      facts.listed("gauges", gauge_name(*gauge), " \"" + quoted_text(gauge_name(*gauge)) + "\"");
    }
    report_.facts("linkage", facts);
  }

  void header_section() {
    GAUGEHDR& header = host_.gauge();
    // The array's order is the order of the routines in the report line. Only the presence of each
    // pointer is read here; no routine is called.
    const std::pair<const char*, bool> routines[] = {
        {"query", header.query_routine != nullptr},
        {"install", header.install_routine != nullptr},
        {"initialize", header.initialize_routine != nullptr},
        {"update", header.update_routine != nullptr},
        {"generate", header.generate_routine != nullptr},
        {"draw", header.draw_routine != nullptr},
        {"kill", header.kill_routine != nullptr}};
    Facts facts;
    facts.line("gauge ")
        .fact("name", gauge_name(header), "\"" + quoted_text(gauge_name(header)) + "\"")
        .labelled("header_version", header.gauge_header_version, ": header version ")
        .labelled("default_width_mm", header.size_x_mm, ", default width ")
        .words(" mm, routines:");
    Json present = Json::object();
    for (const auto& [name, is_present] : routines) {
      facts.words(std::string(" ") + name + (is_present ? "" : " (none)"));
      present.set(name, is_present);
    }
    facts.json().set("routines", std::move(present));
    report_.facts("gauge", facts);
  }

  // An axis of a slider: its variable, scale and callback, in the line only
  // when the axis is bound.
  static void binding(Facts& item, const std::string& axis, const MODULE_VAR& var, double scale,
                      ELEMENT_CALLBACK callback) {
    // A callback alone binds an axis, even with variable id 0. An unbound axis still gives its
    // three facts, with empty text, so the JSON has the same keys for every slider.
    const bool bound = callback != nullptr || var.id != 0;
    item.fact(axis + "_variable", var.id,
              bound ? "; " + axis + ": " + simulator::describe_variable(var.id) : "");
    // A zero scale is left out of the line when just a variable is bound, but shown when there is
    // a callback. With a variable, scale 0 and no callback, the line goes from the variable
    // straight to ", no callback".
    item.fact(axis + "_scale", scale,
              bound && (scale != 0 || callback != nullptr) ? ", scale " + number(scale) : "");
    item.fact(axis + "_callback", callback != nullptr,
              bound ? (callback != nullptr ? ", callback" : ", no callback") : "");
  }

  void elements_section() {
    const std::vector<ELEMENT_HEADER*> chain = host_.chain();
    report_.line("elements (" + std::to_string(chain.size()) + ", in drawing order):");
    Json elements = Json::array();
    for (std::size_t i = 0; i < chain.size(); ++i) {
      const ELEMENT_HEADER& element = *chain[i];
      // The images of one element are numbered consecutively: resource_id 100 with an image_count
      // of 3 asks for 100, 101 and 102. Each failure is added to missing_, which later decides
      // whether the gauge is installed at all.
      for (unsigned k = 0; k < image_count(element); ++k) {
        const auto& [bitmap, error] = bitmaps_.get(element.resource_id + k);
        if (!bitmap) {
          missing_.push_back(error);
        }
      }
      // Only the first image gives the size in the line. If it could not be loaded the pointer is
      // null and the size is left out.
      const auto& first = bitmaps_.get(element.resource_id).first;
      Facts item;
      item.line("  " + std::to_string(i + 1) + " ")
          .labelled("kind", kind_name(element.element_type), "")
          .labelled("bitmap", element.resource_id, ": bitmap ")
          .labelled("x", element.position.x, " at x ")
          .labelled("y", element.position.y, ", y ");
      if (first) {
        item.words(", " + std::to_string(first->width) + " x " + std::to_string(first->height));
      }
      item.labelled("image_flags", hex(element.image_flags), "; image flags ")
          .words(" (" + flag_bits(element.image_flags) + ")");
      if (element.element_type == ELEMENT_TYPE_SLIDER) {
        // The cast relies on element_type, which has just been tested: the header is the start of
        // the larger slider record. Reading these fields for another kind would read past what the
        // element holds.
        const auto& slider = reinterpret_cast<const ELEMENT_SLIDER&>(element);
        binding(item, "x", slider.source_var_x, slider.scale_x, slider.callback_x);
        binding(item, "y", slider.source_var_y, slider.scale_y, slider.callback_y);
      } else if (element.element_type == ELEMENT_TYPE_ICON) {
        const auto& icon = reinterpret_cast<const ELEMENT_ICON&>(element);
        item.fact("variable", icon.source_var.id,
                  "; " + simulator::describe_variable(icon.source_var.id))
            .fact("callback", icon.callback != nullptr,
                  icon.callback != nullptr ? ", callback" : ", no callback")
            .labelled("images", image_count(element), "; ")
            .words(" image(s)");
      }
      if (element.failure_systems != nullptr) {
        item.words("; failures:");
        Json failures = Json::array();
        // The table ends at the first entry whose key and action are both zero, so key 0 with
        // action 2 is still listed. The limit of 32 stops the walk when no such entry comes.
        for (unsigned k = 0; k < 32 && (element.failure_systems[k].failure_key != 0 ||
                                        element.failure_systems[k].action != 0);
             ++k) {
          Facts failure;
          failure.labelled("key", element.failure_systems[k].failure_key, " key ")
              .labelled("action", element.failure_systems[k].action, ", action ");
          item.words(failure.lines().front());
          failures.push(failure.object());
        }
        item.json().set("failures", std::move(failures));
      }
      report_.line(item.lines().front());
      elements.push(item.object());
      // Compared by address, so a header with equal contents elsewhere does not count as this
      // gauge's.
      if (element.gauge_header != &host_.gauge()) {
        report_.problem("element " + std::to_string(i + 1) +
                        " does not point back to its gauge header");
      }
    }
    // A count that reaches CHAIN_LIMIT is taken as a chain with no end, for instance one that
    // loops back on itself.
    if (chain.size() >= CHAIN_LIMIT) {
      report_.problem("the element chain does not end within " + std::to_string(CHAIN_LIMIT) +
                      " elements");
    }
    report_.json("elements", std::move(elements));
  }

  void bitmaps_section() {
    Facts facts;
    facts.line("bitmaps present:").list("present");
    bool any_present = false;
    // Only bitmaps that an element names can appear here, in ascending number. The missing ones
    // below come instead in the order the chain met them.
    for (const auto& [id, loaded] : bitmaps_.all()) {
      if (loaded.first) {
        facts.listed("present", id, " " + std::to_string(id));
        any_present = true;
      }
    }
    facts.words(any_present ? "" : " none");
    facts.line("bitmaps missing:").words(missing_.empty() ? " none" : "").list("missing");
    for (const std::string& line : missing_) {
      facts.line("  ").listed("missing", line, whole_text(line));
      report_.problem(whole_text(line));
    }
    report_.facts("bitmaps", facts);
  }

  void mouse_section() {
    // Without every bitmap the gauge is not installed, so this section adds no JSON and design_
    // keeps its zeros.
    if (!missing_.empty()) {
      report_.line("mouse rectangles: not installed, bitmaps are missing");
      return;
    }
    host_.install();
    design_ = host_.elements.design_size();
    report_.line("mouse rectangles after install, at design size " + std::to_string(design_.x) +
                 " x " + std::to_string(design_.y) +
                 (host_.mouse.registered() ? ", registered" : ", not registered") + ":");
    Json rects = Json::array();
    for (const FittedRect& fitted : host_.mouse.rects()) {
      // push adds an empty object and describe_rect fills it through the reference, so the line
      // and the JSON come from one pass. The reference is used up before the next push.
      report_.line("  " + describe_rect(fitted, rects.push(Json::object())));
    }
    if (host_.mouse.rects().empty()) {
      report_.line("  none");
    }
    report_serving_problems();
    // Leaves the gauge uninstalled, as life_section starts with an install of its own. The
    // rectangles have been described by now, while the gauge was still installed.
    host_.kill();
    report_.json("mouse_rectangles", std::move(rects));
  }

  // The gauge's life as a panel lives it: install, the refreshes that settle
  // the levers, a press and a release on each strip, kill, install again,
  // kill. A fault or a call past its limit ends the worker, and the
  // supervisor names the routine.
  void life_section() {
    if (!missing_.empty()) {
      return;
    }
    host_.install();
    for (int i = 0; i < limits::SETTLING_REFRESHES; ++i) {
      host_.refresh();
    }
    unsigned presses = 0;
    // A copy of the list, so the loop does not walk the host's own while the handlers run. The
    // rect pointers in it still lead to the same records.
    const std::vector<FittedRect> fitted = host_.mouse.rects();
    for (const FittedRect& rect : fitted) {
      // Parents and children without a handler are passed over and not counted in presses.
      if (rect.rect->rect_type != MOUSE_RECT_CHILD || rect.rect->mouse_function == nullptr) {
        continue;
      }
      // Aims at the middle of the fitted box, not of the relative_box that describe_rect prints: x
      // 10 and width 24 give 22.
      host_.mouse.press(rect.box.x + rect.box.width / 2, rect.box.y + rect.box.height / 2);
      host_.mouse.release();
      ++presses;
    }
    host_.kill();
    // The second round shows whether the gauge can be installed again after its own kill.
    host_.install();
    host_.kill();
    report_.line("life: install, " + std::to_string(limits::SETTLING_REFRESHES) + " refreshes, " +
                 std::to_string(presses) + " press(es) and release(s), kill, install, kill: done");
    report_.json("life_presses", presses);
    // Comes after the last kill, so refusals from both installs are covered. Those that
    // mouse_section already listed are skipped.
    report_serving_problems();
  }

  // The host keeps what it refused while serving for the gauge's whole life;
  // each is listed once, when first seen.
  void report_serving_problems() {
    for (const std::string& problem : host_.serving_problems()) {
      // Matched by exact text, so the same refusal met again in a later install adds no second
      // problem.
      if (std::find(serving_reported_.begin(), serving_reported_.end(), problem) ==
          serving_reported_.end()) {
        serving_reported_.push_back(problem);
        report_.problem(whole_text(problem));
      }
    }
  }

  static std::string describe_rect(const FittedRect& fitted, Json& object) {
    const MOUSERECT& rect = *fitted.rect;
    const PIXBOX& box = rect.relative_box;
    Facts item;
    // Two spaces for each level of nesting, after the two that mouse_section puts in front: a
    // rectangle at depth 1 starts after four. The depth fact below therefore has no text of its
    // own.
    item.line(std::string(2 * fitted.depth, ' '))
        .labelled("index", fitted.index + 1, "")
        .labelled("kind", rect_kind(rect.rect_type), " ")
        .fact("depth", fitted.depth, "")
        .labelled("x", box.x, ": x ")
        .labelled("y", box.y, ", y ")
        .labelled("width", box.width, ", width ")
        .labelled("height", box.height, ", height ");
    // Only a parent with both sides zero is described as covering the gauge; a child with the same
    // box gets no such note.
    if (box.width == 0 && box.height == 0 && rect.rect_type == MOUSE_RECT_PARENT) {
      item.words(" (the whole gauge)");
    }
    item.fact("cursor", rect.cursor,
              rect.cursor == CURSOR_HAND   ? "; hand cursor"
              : rect.cursor != CURSOR_NONE ? "; cursor " + std::to_string(rect.cursor)
                                           : "");
    // Help id, mouse flags and event are left out altogether when zero, whereas cursor and handler
    // are given for every rectangle.
    if (rect.help_id != 0) {
      item.labelled("help_id", hex(rect.help_id), "; help id ");
    }
    if (rect.mouse_flags != 0) {
      item.labelled("mouse_flags", hex(rect.mouse_flags), "; mouse flags ")
          .words(" (" + mouse_flag_words(rect.mouse_flags) + ")");
    }
    if (rect.event_id != 0) {
      item.fact("event", hex(rect.event_id), "; " + simulator::describe_event(rect.event_id));
    }
    item.fact("handler", rect.mouse_function != nullptr,
              rect.mouse_function != nullptr ? "; handler" : "");
    object = item.object();
    return item.lines().front();
  }

  Report& report_;
  PanelHost& host_;
  BitmapCache bitmaps_;
  // The reasons of the bitmaps that failed to load, gathered by elements_section. Being empty is
  // the condition for any install.
  std::vector<std::string> missing_;
  std::vector<std::string> serving_reported_;
  PIXPOINT design_{0, 0};
};

}  // namespace

// Runs the same sections on a host the caller already has, installs and kills included, and keeps
// just the problems. No on_line is set, so no line is sent out, and what the module leaves after
// unloading is not looked at.
std::vector<std::string> check_problems(PanelHost& host) {
  Report report;
  Check(host, report).run();
  return report.problems();
}

WorkResult check_in_worker(const Arguments& arguments) {
  const std::string& path = arguments.positional[0];
  HostOptions options = host_options(arguments);
  // Lets run meet an unsound record and list it through record_problem, with the linkage and
  // header sections still reported.
  options.accept_unsound_records = true;
  const bool json = arguments.has("--json");
  // The text report goes out line by line, so what was read before a
  // module hangs or crashes is still shown; JSON goes whole at the end.
  const auto stream = [json](Report& report) {
    if (!json) {
      report.on_line = [](const std::string& line) { worker::report(line + "\n"); };
    }
  };
  // Must come before the host loads the module: a thread started during loading would otherwise
  // count as one that was there before.
  const Leftovers before = Leftovers::now();
  Report report;
  stream(report);
  protocol::CheckFindings findings;
  // Stays null if no host could be built, and left_by_module then says nothing about an image.
  const void* base = nullptr;
  {
    // The inner scope ends the host's life, and with it the module's, before left_by_module looks.
    // Check is declared deeper still, so it goes before the host it refers to.
    std::optional<PanelHost> host;
    try {
      // Only ModuleRecordError becomes a finding; any other exception leaves this function and no
      // findings are recorded.
      host.emplace(path, options);
    } catch (const ModuleRecordError& error) {
      // The module's own records are unsound before a gauge can be read: the
      // report says so and lists it as the module's problem.
      report.line("linkage: not read: " + whole_text(error.what()));
      report.problem(whole_text(error.what()));
    }
    if (host) {
      // Copied out while the host exists, since the address is needed after the host is gone. From
      // then on it is only an address to look up, not memory to read.
      base = host->module().handle;
      Check check(*host, report);
      check.run();
      check.fill(findings);
    }
  }
  // ModuleDeinit has run and the library is freed: what it left behind.
  for (const std::string& problem : before.left_by_module(base)) {
    report.problem(problem);
  }
  // Taken after the leftovers are added, so the recorded problems include them.
  findings.sections = report.sections();
  findings.problems = report.problems();
  // The result is the supervisor's, from these and what it read itself.
  worker::record(findings);
  return {report.sound() ? 0 : 1, ""};
}
