// Loading a gauge module as the simulator does: checked as a file first,
// then LoadLibrary, both exports found, the host's service table written
// into ImportTable and the module's init routine called; unloading calls
// the deinit routine and frees the library.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/host_abi.h"
#include "panel/files/panel_error.h"
#include "panel/files/paths.h"
#include "panel/files/pe_file.h"
#include "panel/host/module_image.h"

// A record of the module's own that the host must not follow or write:
// refused like any bad input, but check lists it as a problem of the module.
struct ModuleRecordError : PanelError {
  using PanelError::PanelError;
};

class LoadedModule {
 public:
  // Throws PanelError naming the file and what is wrong.
  static std::unique_ptr<LoadedModule> load(const std::string& path, PANELS* services);
  ~LoadedModule();
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  // The gauges in the linkage, up to its null entry; throws PanelError for
  // a list entry, header or name outside the module's image.
  std::vector<GAUGEHDR*> gauges() const;
  // The gauge of that name, or the only one when no name is given; throws
  // PanelError when there is no such gauge.
  GAUGEHDR* find_gauge(const std::optional<std::string>& name) const;

  const std::string path;
  const pe::File file;
  HMODULE handle;
  GAUGESLINKAGE* linkage;
  GAUGESIMPORT* import_table;
  const ModuleImage image{handle, file};

 private:
  LoadedModule(std::string path_, pe::File file_, HMODULE handle_, GAUGESLINKAGE* linkage_,
               GAUGESIMPORT* import_table_)
      : path(std::move(path_)),
        file(std::move(file_)),
        handle(handle_),
        linkage(linkage_),
        import_table(import_table_) {}
};

std::string gauge_name(const GAUGEHDR& header);
