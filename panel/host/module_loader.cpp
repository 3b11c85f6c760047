#include "panel/host/module_loader.h"

#include "panel/files/panel_error.h"
#include "panel/files/paths.h"
#include "panel/host/module_call.h"

std::unique_ptr<LoadedModule> LoadedModule::load(const std::string& path, PANELS* services) {
  pe::File file = pe::inspect_module_file(path);
  bool has_linkage = false, has_import_table = false;
  for (const pe::Export& entry : file.exports) {
    has_linkage = has_linkage || entry.name == "Linkage";
    has_import_table = has_import_table || entry.name == "ImportTable";
  }
  if (!has_linkage || !has_import_table) {
    throw PanelError(path, std::string("exports no ") + (has_linkage ? "ImportTable" : "Linkage") +
                               ": not a gauge module");
  }
  // The host writes into both records, so both must be whole in writable sections.
  for (const pe::Export& entry : file.exports) {
    const std::size_t size = entry.name == "Linkage" ? sizeof(GAUGESLINKAGE) : sizeof(GAUGESIMPORT);
    if (entry.name != "Linkage" && entry.name != "ImportTable") {
      continue;
    }
    const pe::Section* section = file.section_holding(entry.rva, size);
    if (section == nullptr) {
      throw ModuleRecordError(path, entry.name + " does not lie whole in one section of the image");
    }
    if (!section->writable()) {
      throw ModuleRecordError(path, entry.name + " lies in the read-only section " + section->name +
                                        "; the host writes into it");
    }
  }
  HMODULE handle = nullptr;
  {
    ModuleCall call("its DLL entry point");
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
  const ModuleImage image(handle, file);
  for (const auto& [name, routine] :
       {std::pair{"ModuleInit", reinterpret_cast<const void*>(linkage->ModuleInit)},
        std::pair{"ModuleDeinit", reinterpret_cast<const void*>(linkage->ModuleDeinit)}}) {
    if (routine != nullptr && !image.code(routine)) {
      const std::string where = image.where(routine);
      FreeLibrary(handle);
      throw ModuleRecordError(path, std::string("its ") + name + " routine at " + where +
                                        " is not in the module's code");
    }
  }
  import_table->PANELSentry = services;
  if (linkage->ModuleInit != nullptr) {
    ModuleCall call("ModuleInit");
    linkage->ModuleInit();
  }
  return std::unique_ptr<LoadedModule>(
      new LoadedModule(path, std::move(file), handle, linkage, import_table));
}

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
  for (unsigned i = 0; i < 64; ++i) {
    const std::string which = "its Linkage's gauge " + std::to_string(i + 1);
    if (!image.holds(list + i, sizeof *list)) {
      throw ModuleRecordError(path, which + " entry at " + image.where(list + i) +
                                        " lies outside the module's image (the list has no end)");
    }
    GAUGEHDR* header = list[i];
    if (header == nullptr) {
      break;
    }
    if (!image.holds(header, sizeof *header)) {
      throw ModuleRecordError(
          path, which + "'s header at " + image.where(header) + " lies outside the module's image");
    }
    if (header->gauge_name != nullptr && !image.text(header->gauge_name)) {
      throw ModuleRecordError(path, which + "'s name at " + image.where(header->gauge_name) +
                                        " is not text inside the module's image");
    }
    headers.push_back(header);
  }
  return headers;
}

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
  for (GAUGEHDR* header : headers) {
    if (gauge_name(*header) == *name) {
      return header;
    }
    known += (known.empty() ? "" : ", ") + gauge_name(*header);
  }
  throw PanelError(path, "has no gauge named \"" + *name + "\" (it has: " + known + ")");
}
