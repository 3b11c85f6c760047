/*
 * Checks a module's exports and their records in the parsed file before LoadLibraryExW runs any of
 * its code, and its init and deinit pointers once the image is mapped. load then writes the
 * service table and calls ModuleInit; the LoadedModule it returns owns the handle, and its
 * destructor calls ModuleDeinit and frees the library. gauges reads the module's list afresh at
 * each call, and find_gauge picks from its result.
 */
#include "panel/host/module_loader.h"

#include "panel/files/panel_error.h"
#include "panel/files/paths.h"
#include "panel/host/module_call.h"

namespace {

bool same_file_times(const WIN32_FILE_ATTRIBUTE_DATA& a, const WIN32_FILE_ATTRIBUTE_DATA& b) {
  return a.nFileSizeHigh == b.nFileSizeHigh && a.nFileSizeLow == b.nFileSizeLow &&
         CompareFileTime(&a.ftLastWriteTime, &b.ftLastWriteTime) == 0 &&
         CompareFileTime(&a.ftCreationTime, &b.ftCreationTime) == 0;
}

// The module file as read and inspected: a kept worker loads the same file
// script after script, and reads it again only once it changed (its size,
// or when it was made or last written).
pe::File inspected(const std::string& path) {
  // One file is remembered, the last one read. No lock guards these, so calls must not overlap.
  static std::string last_path;
  static WIN32_FILE_ATTRIBUTE_DATA last_times{};
  static std::optional<pe::File> last_file;
  WIN32_FILE_ATTRIBUTE_DATA times{};
  // Taken before the file is read: if it changes during the read, the older times are stored and
  // the next call reads it again.
  const bool timed =
      GetFileAttributesExW(wide_path(path).c_str(), GetFileExInfoStandard, &times) != 0;
  if (timed && last_file && path == last_path && same_file_times(times, last_times)) {
    return *last_file;
  }
  // If the inspection throws, the cache is left empty and a later call starts afresh.
  last_file.reset();
  pe::File file = pe::inspect_module_file(path);
  if (timed) {
    last_path = path;
    last_times = times;
    last_file = file;
  }
  return file;
}

}  // namespace

std::unique_ptr<LoadedModule> LoadedModule::load(const std::string& path, PANELS* services) {
  pe::File file = inspected(path);
  const pe::Export* linkage_export = nullptr;
  const pe::Export* import_export = nullptr;
  for (const pe::Export& entry : file.exports) {
    if (entry.name == "Linkage") {
      linkage_export = &entry;
    } else if (entry.name == "ImportTable") {
      import_export = &entry;
    }
  }
  // When both are missing, the message names Linkage.
  if (linkage_export == nullptr || import_export == nullptr) {
    throw PanelError(path, std::string("exports no ") +
                               (linkage_export != nullptr ? "ImportTable" : "Linkage") +
                               ": not a gauge module");
  }
  // The host writes into both records, so both must be whole in writable sections.
  for (const auto& [entry, size] : {std::pair{import_export, sizeof(GAUGESIMPORT)},
                                    std::pair{linkage_export, sizeof(GAUGESLINKAGE)}}) {
    const pe::Section* section = file.section_holding(entry->rva, size);
    if (section == nullptr) {
      throw ModuleRecordError(path,
                              entry->name + " does not lie whole in one section of the image");
    }
    if (!section->writable()) {
      throw ModuleRecordError(path, entry->name + " lies in the read-only section " +
                                        section->name + "; the host writes into it");
    }
  }
  HMODULE handle = nullptr;
  {
    // Loading runs the module's entry point. The block ends the recorded call as soon as the
    // loader returns.
    ModuleCall call("its DLL entry point");
    // With this flag Windows looks for the DLLs the module needs in the module's folder, not in
    // the host program's.
    handle = LoadLibraryExW(wide_path(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  }
  if (handle != nullptr) {
    set_module_image(handle, file.size_of_image);
  }
  if (handle == nullptr) {
    throw PanelError(path, "the Windows loader refused it: " + windows_error_text(GetLastError()));
  }
  auto* linkage = reinterpret_cast<GAUGESLINKAGE*>(GetProcAddress(handle, "Linkage"));
  auto* import_table = reinterpret_cast<GAUGESIMPORT*>(GetProcAddress(handle, "ImportTable"));
  if (linkage == nullptr || import_table == nullptr) {
    FreeLibrary(handle);
    throw PanelError(path, "exports no Linkage or ImportTable: not a gauge module");
  }
  if (import_table->panels_id != PANELS_IMPORT_ID) {
    FreeLibrary(handle);
    throw PanelError(path, "ImportTable's first entry is not the panel services entry (id 0x0F)");
  }
  // Serves the checks below. It refers to the local `file`, which is moved away at the end, so
  // LoadedModule builds its own image over its member.
  const ModuleImage image(handle, file);
  for (const auto& [name, routine] :
       {std::pair{"ModuleInit", reinterpret_cast<const void*>(linkage->ModuleInit)},
        std::pair{"ModuleDeinit", reinterpret_cast<const void*>(linkage->ModuleDeinit)}}) {
    // Both routines are judged before either is called. No LoadedModule owns the handle yet, so a
    // refusal has to free the library itself.
    if (auto problem = image.routine_problem(routine, std::string("its ") + name + " routine")) {
      FreeLibrary(handle);
      throw ModuleRecordError(path, *problem);
    }
  }
  // Must come before ModuleInit, which may already use the services.
  import_table->PANELSentry = services;
  if (linkage->ModuleInit != nullptr) {
    ModuleCall call("ModuleInit");
    linkage->ModuleInit();
  }
  return std::unique_ptr<LoadedModule>(
      new LoadedModule(path, std::move(file), handle, linkage, import_table));
}

// ModuleDeinit must run while the module's code is still mapped, so it comes before FreeLibrary.
// Freeing can run the entry point again, hence the second recorded call.
LoadedModule::~LoadedModule() {
  if (linkage->ModuleDeinit != nullptr) {
    ModuleCall call("ModuleDeinit");
    linkage->ModuleDeinit();
  }
  ModuleCall call("its DLL entry point");
  FreeLibrary(handle);
}

std::vector<GAUGEHDR*> LoadedModule::gauges() const {
  std::vector<GAUGEHDR*> headers;
  // The list is null-terminated; read no further than the linkage's slots
  // plus what a longer list could hold, in case the end is missing.
  GAUGEHDR** list = linkage->gauge_header_ptr;
  // At most 64 entries are read; a list with no null among them gives those 64 and no error.
  for (unsigned i = 0; i < 64; ++i) {
    const std::string which = "its Linkage's gauge " + std::to_string(i + 1);
    if (auto problem = image.outside_problem(list + i, sizeof *list, which + " entry")) {
      throw ModuleRecordError(path, *problem + " (the list has no end)");
    }
    GAUGEHDR* header = list[i];
    if (header == nullptr) {
      break;
    }
    if (auto problem = image.outside_problem(header, sizeof *header, which + "'s header")) {
      throw ModuleRecordError(path, *problem);
    }
    // A null name is allowed and later counts as empty.
    if (header->gauge_name != nullptr && !image.text(header->gauge_name)) {
      throw ModuleRecordError(path, which + "'s name at " + image.where(header->gauge_name) +
                                        " is not text inside the module's image");
    }
    headers.push_back(header);
  }
  return headers;
}

// Reads up to the NUL without a limit, so the header should come from gauges(), which has checked
// the name.
std::string gauge_name(const GAUGEHDR& header) {
  return header.gauge_name == nullptr ? std::string() : std::string(header.gauge_name);
}

GAUGEHDR* LoadedModule::find_gauge(const std::optional<std::string>& name) const {
  const std::vector<GAUGEHDR*> headers = gauges();
  if (headers.empty()) {
    throw PanelError(path, "its Linkage lists no gauge");
  }
  if (!name) {
    if (headers.size() > 1) {
      throw PanelError(path, "holds " + std::to_string(headers.size()) +
                                 " gauges; choose one with --gauge NAME");
    }
    return headers.front();
  }
  std::string known;
  // The comparison is exact, and of two gauges with the same name the first is returned. Names
  // passed over are gathered for the message, as in "A, B".
  for (GAUGEHDR* header : headers) {
    if (gauge_name(*header) == *name) {
      return header;
    }
    known += (known.empty() ? "" : ", ") + gauge_name(*header);
  }
  throw PanelError(path, "has no gauge named \"" + *name + "\" (it has: " + known + ")");
}
