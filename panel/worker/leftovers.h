// What a module can leave behind once it is unloaded: threads it started
// that still run, and its image still mapped (it loaded itself again).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

class Leftovers {
 public:
  // The process's threads as they are now, before the module is loaded.
  static Leftovers now();
  // One line for each thing the module left, compared with this snapshot;
  // `base` is where its image was (nothing is said of it when null).
  std::vector<std::string> left_by_module(const void* base) const;

 private:
  std::vector<DWORD> threads_;
};

// For a worker that plays script after script: from now on each play's
// threads before its module loads are those the last play's unload found.
void keep_threads_between_plays();

// The libraries loaded in the process, in order of their handles. One that a
// module loaded and left keeps its state, and the next module loaded in the
// process finds it loaded; empty if they cannot be listed.
std::vector<HMODULE> loaded_libraries();

// The handles the process holds.
DWORD handles_held();
// Under Wine, each free handle value below the highest held given a handle
// of the process's own and kept, so that handles_held finds none held above
// the first free value and tries only the few values after it.
void fill_handle_gaps();

// The bytes of address space the process holds: reserved or committed,
// its heaps', its images and what it mapped (not what Wine keeps for
// itself). A module that leaves a reservation, a view or an image mapped
// leaves less room for the next.
std::uint64_t memory_held();

// For render and play: a module that left anything behind is refused (the
// first thing it left, naming `path`); throws PanelError.
void refuse_leftovers(const Leftovers& before, const void* base, const std::string& path);
