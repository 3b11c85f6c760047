/*
 * Builds check's report in two stages around the worker's run. The constructor reads the file,
 * exports and imports sections from the parsed PE file; finish, reached through rest_text or
 * json_text, then adds the worker's findings, the version record, the configuration line and the
 * problem. The sections write to the shared report_ as lines and as JSON, so the order of the
 * calls is the order of the text. Because finish acts once, the first of the two texts asked for
 * settles which findings and problem go in.
 */
#include "panel/supervisor/check_report.h"

#include <cctype>

#include "panel/files/text.h"
#include "panel/files/version_info.h"

namespace {

// The host's own messages may carry the module's text: escaped like it,
// but never cut short.
std::string whole_text(const std::string& text) { return quoted_text(text, std::string::npos); }

bool is_runtime_dll(std::string name) {
  for (char& c : name) {
    // std::tolower is undefined for negative values, which a plain char may hold for bytes above
    // 127, hence the cast first.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  for (const char* prefix :
       {"libgcc_s", "libstdc++", "libwinpthread", "msvcp", "vcruntime", "libc++"}) {
    // rfind from position 0 tests the start alone: MSVCP140.dll, lowered, matches msvcp, while
    // mymsvcp.dll does not.
    if (name.rfind(prefix, 0) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

// The file is held by reference, not copied. The three sections that read it run here;
// version_section goes back to the disk by path_ instead.
CheckReport::CheckReport(std::string path, const pe::File& file)
    : path_(std::move(path)), file_(file) {
  file_section();
  exports_section();
  imports_section();
  // Marks where the head ends, so head_text gives the same lines even after finish has added more.
  head_lines_ = report_.lines().size();
}

std::string CheckReport::head_text() const {
  std::string text;
  for (std::size_t i = 0; i < head_lines_; ++i) {
    text += report_.lines()[i] + "\n";
  }
  return text;
}

void CheckReport::finish(const std::optional<protocol::CheckFindings>& findings,
                         const std::optional<std::string>& problem) {
  // A second call would add the sections and the problem to report_ again.
  if (finished_) {
    return;
  }
  finished_ = true;
  // Without findings the version is still reported, since it is read from the module's file and
  // not from the worker.
  if (findings) {
    report_.json_members(findings->sections);
    report_.problems_from(findings->problems);
  }
  version_section();
  if (findings) {
    configuration_section(*findings);
  }
  if (problem) {
    report_.problem(quoted_text(*problem, 400));
  }
}

std::string CheckReport::rest_text(const std::optional<protocol::CheckFindings>& findings,
                                   const std::optional<std::string>& problem) {
  // Lines from this index on are the ones finish adds. If json_text ran first, finish adds none
  // and the text is the result alone.
  const std::size_t before = report_.lines().size();
  finish(findings, problem);
  std::string text;
  for (std::size_t i = before; i < report_.lines().size(); ++i) {
    text += report_.lines()[i] + "\n";
  }
  return text + report_.result_text();
}

std::string CheckReport::json_text(const std::optional<protocol::CheckFindings>& findings,
                                   const std::optional<std::string>& problem) {
  finish(findings, problem);
  return report_.json_text();
}

void CheckReport::file_section() {
  const bool aslr = (file_.dll_characteristics & pe::DLL_DYNAMIC_BASE) != 0;
  const bool nx = (file_.dll_characteristics & pe::DLL_NX_COMPAT) != 0;
  const bool relocations = file_.directory(pe::DIRECTORY_BASERELOC).size != 0;
  Facts facts;
  facts.line("file: ").labelled("path", path_, "");
  facts.line("kind: ").labelled("kind", file_.pe32_plus ? "PE32+" : "PE32", "").words(" DLL");
  facts.labelled("machine", file_.machine_name(), ", machine ")
      .labelled("image_base", hex(file_.image_base), ", image base ")
      .labelled("entry", hex(file_.entry_point_rva), ", entry ");
  facts.line("load flags: ")
      .fact("aslr", aslr, aslr ? "ASLR" : "no ASLR")
      .fact("nx", nx, nx ? ", NX" : ", no NX")
      .fact("relocations", relocations,
            relocations ? ", base relocations present" : ", base relocations absent")
      .labelled("timestamp", file_.timestamp, ", timestamp ");
  Json sections = Json::array();
  for (const pe::Section& section : file_.sections) {
    Json& entry = sections.push(Json::object());
    entry.set("name", section.name);
    entry.set("writable", section.writable());
    entry.set("executable", section.executable());
    if (section.writable() && section.executable()) {
      report_.problem("section " + quoted_text(section.name) + " is both writable and executable");
    }
  }
  facts.json().set("sections", std::move(sections));
  report_.facts("file", facts);
}

void CheckReport::exports_section() {
  std::string line;
  Json exports = Json::array();
  for (const pe::Export& entry : file_.exports) {
    const pe::Section* section = file_.section_of(entry.rva);
    // An address that lies in no section has no section to ask, and counts as data.
    const bool code = section != nullptr && section->executable();
    // An export by ordinal alone shows as "(no name)" in the line, while the fact's value stays
    // the empty name.
    const std::string name = entry.name.empty() ? "(no name)" : quoted_text(entry.name);
    Facts item;
    item.fact("name", entry.name, name)
        .labelled("ordinal", entry.ordinal, " (ordinal ")
        .fact("code", code, code ? ", code)" : ", data)");
    line += (line.empty() ? "" : ", ") + item.lines().front();
    exports.push(item.object());
    // The comparison is exact, case included, and a nameless export fails it too: with ordinal 3
    // the problem reads "exports ordinal 3 beside Linkage and ImportTable".
    if (entry.name != "Linkage" && entry.name != "ImportTable") {
      report_.problem("exports " +
                      (entry.name.empty() ? "ordinal " + std::to_string(entry.ordinal) : name) +
                      " beside Linkage and ImportTable");
    }
  }
  report_.line("exports: " + line);
  report_.json("exports", std::move(exports));
}

void CheckReport::imports_section() {
  std::string line;
  Json imports = Json::array();
  for (const std::string& dll : file_.imports) {
    line += (line.empty() ? "" : ", ") + quoted_text(dll);
    imports.push(dll);
    if (is_runtime_dll(dll)) {
      report_.problem("imports " + quoted_text(dll) +
                      ", a compiler runtime the simulator does not ship");
    }
  }
  report_.line("imports: " + (line.empty() ? std::string("none") : line));
  report_.json("imports", std::move(imports));
}

void CheckReport::version_section() {
  const auto version = read_version_info(path_);
  if (!version) {
    // The JSON key is set here too, so its readers find "version" whether or not the module has a
    // record.
    report_.line("version: none");
    report_.json("version", Json());
    return;
  }
  const FixedFileInfo& fixed = version->fixed;
  // Each 32-bit word holds two 16-bit numbers, the high one first: 0x00010002 and 0x00030004 give
  // 1.2.3.4.
  const auto dotted = [](std::uint32_t ms, std::uint32_t ls) {
    return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." +
           std::to_string(ls >> 16) + "." + std::to_string(ls & 0xFFFF);
  };
  Facts facts;
  facts.line("version: ")
      .labelled("file", dotted(fixed.file_version_ms, fixed.file_version_ls), "file ")
      .labelled("product", dotted(fixed.product_version_ms, fixed.product_version_ls), ", product ")
      .labelled("os", hex(fixed.os), ", os ")
      .labelled("type", fixed.type, ", type ");
  Json strings = Json::object();
  for (const auto& table : version->tables) {
    facts.line("  strings " + quoted_text(narrow(table.name)) + ":");
    for (const auto& [key, value] : table.strings) {
      facts.line("    " + quoted_text(narrow(key)) + ": \"" + quoted_text(narrow(value)) + "\"");
      // The lines keep each table under its own name; the JSON puts the strings of all tables into
      // one object, by key alone.
      strings.set(narrow(key), narrow(value));
    }
  }
  facts.json().set("strings", std::move(strings));
  report_.facts("version", facts);
}

void CheckReport::configuration_section(const protocol::CheckFindings& findings) {
  if (findings.design_width <= 0) {
    return;
  }
  // With no separator find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is the
  // file's name.
  std::string stem = path_.substr(path_.find_last_of("/\\") + 1);
  // Only the last extension goes: out/fuel.v2.dll gives fuel.v2, and with a gauge Flow of 100 by
  // 200 the line is "gauge00=fuel.v2!Flow, 0, 0, 100, 200".
  stem = stem.substr(0, stem.rfind('.'));
  const std::string line = "gauge00=" + stem + "!" + findings.gauge + ", 0, 0, " +
                           std::to_string(findings.design_width) + ", " +
                           std::to_string(findings.design_height);
  report_.line("panel configuration line:");
  report_.line("  " + whole_text(line));
  report_.json("panel_configuration_line", line);
}
