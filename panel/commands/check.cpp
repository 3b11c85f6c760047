// `panel check FILE.gau`: what a panel maker needs to know of a module
// before putting it on a panel, and every problem found.
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>

#include "panel/commands/commands.h"
#include "panel/commands/text.h"
#include "panel/files/panel_error.h"
#include "panel/files/version_info.h"
#include "panel/host/panel_host.h"

namespace {

// An unfamiliar kind is printed by its number, so an element that the panel does not know still
// gets its line in the report.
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

// Describes what moves a slider along one axis, for example ", x: var 5 scale 2 callback". An axis
// with neither a variable nor a callback gives an empty text and drops out of the line; a callback
// alone keeps it in, with var 0.
std::string binding(const char* axis, const MODULE_VAR& var, double scale,
                    ELEMENT_CALLBACK callback) {
  if (callback == nullptr && var.id == 0) {
    return "";
  }
  std::string text = std::string(", ") + axis + ": var " + std::to_string(var.id);
  // A zero scale is left out unless there is a callback, so a variable alone reads ", x: var 5 no
  // callback".
  if (scale != 0 || callback != nullptr) {
    text += " scale " + number(scale);
  }
  text += callback != nullptr ? " callback" : " no callback";
  return text;
}

// The bitmap may be null when it could not be loaded; the line then lacks the size but still names
// the resource.
std::string describe_element(const ELEMENT_HEADER& element, const dib::Bitmap* bitmap) {
  std::string text = kind_name(element.element_type) + ", bitmap " +
                     std::to_string(element.resource_id) + " at (" +
                     std::to_string(element.position.x) + ", " +
                     std::to_string(element.position.y) + ")";
  if (bitmap != nullptr) {
    text += " " + std::to_string(bitmap->width) + " x " + std::to_string(bitmap->height);
  }
  text += ", flags " + hex(element.image_flags);
  if (element.element_type == ELEMENT_TYPE_SLIDER) {
    // The cast is valid only because element_type was tested first: the list links common headers,
    // and the type alone tells which larger record a header belongs to. A new kind needs its own
    // test before its cast.
    const auto& slider = reinterpret_cast<const ELEMENT_SLIDER&>(element);
    text += binding("x", slider.source_var_x, slider.scale_x, slider.callback_x);
    text += binding("y", slider.source_var_y, slider.scale_y, slider.callback_y);
  } else if (element.element_type == ELEMENT_TYPE_ICON) {
    const auto& icon = reinterpret_cast<const ELEMENT_ICON&>(element);
    text += " var " + std::to_string(icon.source_var.id) +
            (icon.callback != nullptr ? " callback" : " no callback");
    text += ", " + std::to_string(image_count(element)) + " image(s)";
  }
  if (element.failure_systems != nullptr) {
    text += ", failures:";
    // The list ends at an entry whose key and action are both zero; one with a single zero is
    // still printed. The bound of 32 stops the loop when no such entry turns up.
    for (unsigned i = 0; i < 32 && (element.failure_systems[i].failure_key != 0 ||
                                    element.failure_systems[i].action != 0);
         ++i) {
      text += " key " + std::to_string(element.failure_systems[i].failure_key) + " action " +
              std::to_string(element.failure_systems[i].action);
    }
  }
  return text;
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

// Prints the rectangle as the module wrote it, in design units, not as fitted to a displayed size.
// Depth indents by two spaces a level and the index is shown from 1: a strip at index 2 and depth
// 2 starts with four spaces, then "3 child (0, 0, 40, 250), hand cursor".
std::string describe_rect(const FittedRect& fitted) {
  const MOUSERECT& rect = *fitted.rect;
  const PIXBOX& design = rect.relative_box;
  std::string text = std::string(2 * fitted.depth, ' ') + std::to_string(fitted.index + 1) + " " +
                     rect_kind(rect.rect_type) + " (" + std::to_string(design.x) + ", " +
                     std::to_string(design.y) + ", " + std::to_string(design.width) + ", " +
                     std::to_string(design.height) + ")";
  // A parent with an empty box stands for the whole gauge, so its zeros are explained; a child
  // with an empty box is not.
  if (design.width == 0 && design.height == 0 && rect.rect_type == MOUSE_RECT_PARENT) {
    text += " whole gauge";
  }
  text += rect.cursor == CURSOR_HAND   ? ", hand cursor"
          : rect.cursor == CURSOR_NONE ? ""
                                       : ", cursor " + std::to_string(rect.cursor);
  if (rect.help_id != 0) {
    text += ", help " + hex(rect.help_id);
  }
  if (rect.mouse_flags != 0) {
    text += ", flags " + hex(rect.mouse_flags);
    if ((rect.mouse_flags & MOUSE_LEFTSINGLE) != 0) text += " press";
    if ((rect.mouse_flags & MOUSE_LEFTDRAG) != 0) text += " drag";
  }
  if (rect.event_id != 0) {
    text += ", event " + hex(rect.event_id);
  }
  if (rect.mouse_function != nullptr) {
    text += ", handler";
  }
  return text;
}

// Takes its own copy of the name to lower its case, since DLL names are matched without regard to
// case. MSVCP140.dll therefore matches the prefix "msvcp", while msvcrt.dll matches none of them.
bool is_runtime_dll(std::string name) {
  for (char& c : name) {
    // The cast to unsigned char is needed: tolower is undefined for a negative value, which a
    // plain char above 127 can be.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  for (const char* prefix :
       {"libgcc_s", "libstdc++", "libwinpthread", "msvcp", "vcruntime", "libc++"}) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    if (name.rfind(prefix, 0) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Prints the report as it goes and collects the problems on the way, to list them together at the
// end. The file's own data comes first; the gauge is installed only after its bitmaps have been
// tried. Returns 0 when no problem was found and 1 otherwise.
int run_check(const Arguments& arguments) {
  const std::string& path = arguments.positional[0];
  std::vector<std::string> problems;
  // The file, linkage and header references below are taken from this host, so it has to live
  // until the report is done.
  PanelHost host(path, host_options(arguments));
  const pe::File& file = host.module().file;

  std::printf("file: %s\n", path.c_str());
  std::printf("kind: %s DLL, machine %s, image base %s, entry %s\n",
              file.pe32_plus ? "PE32+" : "PE32", file.machine_name().c_str(),
              hex(file.image_base).c_str(), hex(file.entry_point_rva).c_str());
  std::printf("load flags: %s%s, base relocations %s, timestamp %u\n",
              (file.dll_characteristics & pe::DLL_DYNAMIC_BASE) != 0 ? "ASLR" : "no ASLR",
              (file.dll_characteristics & pe::DLL_NX_COMPAT) != 0 ? ", NX" : ", no NX",
              file.directory(pe::DIRECTORY_BASERELOC).size != 0 ? "present" : "absent",
              file.timestamp);
  for (const pe::Section& section : file.sections) {
    if (section.writable() && section.executable()) {
      problems.push_back("section " + section.name + " is both writable and executable");
    }
  }

  std::string exports;
  for (const pe::Export& entry : file.exports) {
    // An export whose address lies in no section has a null section here and is listed as data.
    const pe::Section* section = file.section_of(entry.rva);
    const bool code = section != nullptr && section->executable();
    exports += (exports.empty() ? "" : ", ") + (entry.name.empty() ? "(no name)" : entry.name) +
               " (ordinal " + std::to_string(entry.ordinal) + (code ? ", code)" : ", data)");
    // A gauge module is expected to export these two records and nothing else. A further export is
    // a problem even when it has no name, and is then reported by its ordinal.
    if (entry.name != "Linkage" && entry.name != "ImportTable") {
      problems.push_back(
          "exports " +
          (entry.name.empty() ? "ordinal " + std::to_string(entry.ordinal) : entry.name) +
          " beside Linkage and ImportTable");
    }
  }
  std::printf("exports: %s\n", exports.c_str());
  std::string imports;
  for (const std::string& dll : file.imports) {
    imports += (imports.empty() ? "" : ", ") + dll;
    if (is_runtime_dll(dll)) {
      problems.push_back("imports " + dll + ", a compiler runtime the simulator does not ship");
    }
  }
  std::printf("imports: %s\n", imports.empty() ? "none" : imports.c_str());

  const GAUGESLINKAGE& linkage = *host.module().linkage;
  const std::vector<GAUGEHDR*> gauges = host.module().gauges();
  std::printf("linkage: module id %s, flags %s, priority %u, version %u, %zu gauge(s):",
              hex(linkage.ModuleID).c_str(), hex(linkage.ModuleFlags).c_str(),
              linkage.ModulePriority, linkage.ModuleVersion, gauges.size());
  for (GAUGEHDR* gauge : gauges) {
    std::printf(" \"%s\"", gauge_name(*gauge).c_str());
  }
  std::printf("\n");

  // All the module's gauges were named above; from here on the report covers only the one that the
  // host selected.
  GAUGEHDR& header = host.gauge();
  std::printf("gauge \"%s\": header version %u, default width %u mm, routines:",
              gauge_name(header).c_str(), header.gauge_header_version, header.size_x_mm);
  const std::pair<const char*, bool> routines[] = {
      {"query", header.query_routine != nullptr},
      {"install", header.install_routine != nullptr},
      {"initialize", header.initialize_routine != nullptr},
      {"update", header.update_routine != nullptr},
      {"generate", header.generate_routine != nullptr},
      {"draw", header.draw_routine != nullptr},
      {"kill", header.kill_routine != nullptr}};
  for (const auto& [name, present] : routines) {
    std::printf(" %s%s", name, present ? "" : " (none)");
  }
  std::printf("\n");

  // Each bitmap the chain names, loaded once: the chain's listing, the
  // present and the missing lists all read it from here.
  std::map<UINT32, std::pair<std::optional<dib::Bitmap>, std::string>> bitmaps;
  // A failed load is stored too, with its error, so no number is tried twice. The reference
  // returned stays valid while later calls add entries, because a std::map does not move its
  // elements; a vector in its place would break the callers that hold one.
  const auto bitmap_of = [&](UINT32 number) -> const auto& {
    auto found = bitmaps.find(number);
    if (found == bitmaps.end()) {
      std::string error;
      auto bitmap = load_bitmap(host.module().handle, number, error);
      found = bitmaps.emplace(number, std::pair{std::move(bitmap), error}).first;
    }
    return found->second;
  };

  const std::vector<ELEMENT_HEADER*> chain = host.chain();
  std::printf("elements (%zu, in drawing order):\n", chain.size());
  std::vector<std::string> missing;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    // An icon's images are consecutive resources: with resource_id 20 and three images, 20, 21 and
    // 22 are looked up.
    for (unsigned k = 0; k < image_count(*chain[i]); ++k) {
      const auto& [bitmap, error] = bitmap_of(chain[i]->resource_id + k);
      if (!bitmap) {
        missing.push_back(error);
      }
    }
    // Only the first image's size goes into the listing; for an icon, the others are checked above
    // but not described.
    const auto& first = bitmap_of(chain[i]->resource_id).first;
    std::printf("  %zu %s\n", i + 1,
                describe_element(*chain[i], first ? &*first : nullptr).c_str());
    // Compares addresses, not contents: the element has to point to this very header, and a copy
    // of it would not pass.
    if (chain[i]->gauge_header != &header) {
      problems.push_back("element " + std::to_string(i + 1) +
                         " does not point back to its gauge header");
    }
  }
  // A chain that loops back on itself has no end to find, so its length is the test: 255 elements
  // pass, 256 are reported.
  if (chain.size() >= 256) {
    problems.push_back("the element chain does not end within 256 elements");
  }

  std::string present_list;
  // The map is ordered by resource number, so the list comes out ascending whatever the drawing
  // order.
  for (const auto& [id, loaded] : bitmaps) {
    if (loaded.first) {
      present_list += " " + std::to_string(id);
    }
  }
  std::printf("bitmaps present:%s\n", present_list.empty() ? " none" : present_list.c_str());
  std::printf("bitmaps missing:%s\n", missing.empty() ? " none" : "");
  for (const std::string& line : missing) {
    std::printf("  %s\n", line.c_str());
    problems.push_back(line);
  }

  // Stays 0 x 0 when the gauge is not installed, which later suppresses the panel configuration
  // line.
  PIXPOINT design{0, 0};
  // Installing runs the module's own code, so it is tried only with every bitmap present. The
  // design size is asked for after install, and the rectangles are read before kill, because a
  // gauge's kill may withdraw its mouse list, as gauge_kill does.
  if (missing.empty()) {
    host.install();
    design = host.elements.design_size();
    std::printf("mouse rectangles after install, at design size %d x %d%s:\n", design.x, design.y,
                host.mouse.registered() ? ", registered" : ", not registered");
    for (const FittedRect& rect : host.mouse.rects()) {
      std::printf("  %s\n", describe_rect(rect).c_str());
    }
    if (host.mouse.rects().empty()) {
      std::printf("  none\n");
    }
    host.kill();
  } else {
    std::printf("mouse rectangles: not installed, bitmaps are missing\n");
  }

  if (const auto version = read_version_info(path)) {
    const FixedFileInfo& fixed = version->fixed;
    // Each 32-bit word packs two 16-bit numbers, the high one first: 0x00010002 gives 1 with shift
    // 16 and 2 with shift 0, printed as 1.2.
    const auto part = [](std::uint32_t word, int shift) {
      return static_cast<unsigned>((word >> shift) & 0xFFFF);
    };
    std::printf("version: file %u.%u.%u.%u, product %u.%u.%u.%u, os %s, type %u\n",
                part(fixed.file_version_ms, 16), part(fixed.file_version_ms, 0),
                part(fixed.file_version_ls, 16), part(fixed.file_version_ls, 0),
                part(fixed.product_version_ms, 16), part(fixed.product_version_ms, 0),
                part(fixed.product_version_ls, 16), part(fixed.product_version_ls, 0),
                hex(fixed.os).c_str(), static_cast<unsigned>(fixed.type));
    for (const auto& table : version->tables) {
      std::printf("  strings %s:\n", narrow(table.name).c_str());
      for (const auto& [key, value] : table.strings) {
        std::printf("    %s: \"%s\"\n", narrow(key).c_str(), narrow(value).c_str());
      }
    }
  } else {
    std::printf("version: none\n");
  }

  // The line needs a size, so it appears only if install gave one. The string that the lambda
  // returns lives until the printf call has finished, which keeps its c_str() valid.
  if (design.x > 0) {
    std::printf(
        "panel configuration line:\n  gauge00=%s!%s, 0, 0, %d, %d\n",
        [&] {
          // With no separator, find_last_of gives npos, and adding 1 wraps to 0, so the whole path
          // is the name. Only the last dot is cut at: out/My.Gauge.gau becomes My.Gauge, and a
          // name without a dot stays whole.
          std::string stem = path.substr(path.find_last_of("/\\") + 1);
          return stem.substr(0, stem.rfind('.'));
        }()
            .c_str(),
        gauge_name(header).c_str(), design.x, design.y);
  }
  // These two return values are the command's exit status as the help describes it: 0 for sound, 1
  // for problems listed.
  if (problems.empty()) {
    std::printf("sound: no problems found\n");
    return 0;
  }
  std::printf("%zu problem(s):\n", problems.size());
  for (const std::string& problem : problems) {
    std::printf("  %s\n", problem.c_str());
  }
  return 1;
}
