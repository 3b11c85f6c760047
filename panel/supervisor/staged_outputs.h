// A run's outputs as the supervisor keeps them: each written to a new file
// beside its target (made so that it cannot follow a link planted there),
// moved into place only when the run is kept, and removed otherwise, so a
// failed run leaves nothing and what stood at the paths before is as it was.
// What a run that was killed left in a folder, the next run into it removes.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

class StagedOutputs {
 public:
  StagedOutputs() = default;
  ~StagedOutputs();  // discards what was not kept
  StagedOutputs(const StagedOutputs&) = delete;
  StagedOutputs& operator=(const StagedOutputs&) = delete;

  // Each returns a problem with the path, or nothing.
  std::optional<std::string> open(std::uint32_t id, const std::string& path);
  std::optional<std::string> write(std::uint32_t id, const unsigned char* bytes, std::size_t size);
  std::optional<std::string> close(std::uint32_t id);
  std::optional<std::string> folder(const std::string& path);
  void clear_on_keep(const std::string& folder, const std::string& pattern);

  // An output written whole: its target, the file it waits in, and that
  // file's handle while it is held open (else INVALID_HANDLE_VALUE).
  struct Written {
    std::string target;
    std::wstring staged;
    HANDLE file = INVALID_HANDLE_VALUE;
  };
  const std::vector<Written>& written() const { return closed_; }
  // A staged file's bytes, up to `limit`; nothing if it is longer or cannot
  // be read.
  static std::optional<std::vector<unsigned char>> bytes_of(const Written& staged,
                                                            std::uint64_t limit);
  // Its first `size` bytes, or fewer when it is shorter.
  static std::vector<unsigned char> head_of(const Written& staged, std::size_t size);
  // Its bytes from the start, `size` at a time, into `into`: the count
  // read, 0 at its end or when it cannot be read.
  class Reader {
   public:
    explicit Reader(const Written& staged);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    std::size_t read(unsigned char* into, std::size_t size);
    bool readable() const { return file_ != INVALID_HANDLE_VALUE; }
    HANDLE file() const { return file_; }

   private:
    HANDLE file_;
    bool opened_;  // here, rather than held by the outputs
  };

  // Moves every output into place, removing the old files the run
  // replaces; returns the first path that could not be, if any, and then
  // leaves every path as it stood before.
  std::optional<std::string> keep();
  void discard();

  // A folder's lock that shows this run alive (see staged_outputs.cpp).
  struct Owner {
    std::wstring token;
    HANDLE lock = INVALID_HANDLE_VALUE;
  };

 private:
  // The run's token in the folder, its leftovers of runs no longer running
  // removed first; nothing when the folder takes no file.
  const std::wstring* token_in(const std::wstring& folder);
  void release_owners();
  std::map<std::wstring, Owner> owners_;
  void drop_unclosed();
  using Staged = Written;
  std::map<std::uint32_t, Staged> open_;
  std::vector<Staged> closed_;
  std::vector<std::wstring> made_folders_;
  struct Clearing {
    std::wstring folder;
    std::wstring pattern;
    std::string folder_as_given;  // for a message
  };
  std::vector<Clearing> clear_;
  unsigned counter_ = 0;
};

// One run at a time in an output folder: a lock on the folder's file
// .panel-lock, held for the whole run and freed however it ends (the
// system frees a lock with its process; under Wine every Wine server sees it).
class FolderLock {
 public:
  FolderLock() = default;
  ~FolderLock();  // frees the lock and removes the file
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  enum class Taken { yes, by_another_run, cannot };
  Taken take(const std::string& folder);

 private:
  HANDLE lock_ = INVALID_HANDLE_VALUE;
};
