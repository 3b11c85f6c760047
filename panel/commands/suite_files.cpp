/*
 * Supports a suite run with the files written around it: early checks that output paths can be
 * written, a report page with its pictures, and a list of PNGs that no script used. While scripts
 * run, ReportCopies queues each finished one and a background thread copies its pictures under the
 * names the page is expected to give them. Once finish() has returned, write_report builds the
 * page, copies what is not already held under the right name and source, writes index.html and
 * then deletes stale names. One lock guards the queue and the record of copies.
 */
#include "panel/commands/suite_files.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "panel/commands/commands.h"
#include "panel/files/panel_error.h"
#include "panel/files/paths.h"
#include "panel/files/pe_file.h"
#include "panel/files/sha256.h"
#include "panel/files/version_info.h"
#include "panel/files/whole_file.h"
#include "panel/language/script.h"
#include "panel/report/page_text.h"
#include "panel/report/suite_report.h"
#include "panel/simulator/limits.h"
#include "panel/supervisor/file_identity.h"
#include "panel/supervisor/supervisor.h"

namespace {

// Whether a new file can be made in `folder`: one is made beside where the
// output goes, and removed at once.
std::optional<std::string> refuses_a_new_file(const std::string& folder) {
  // The process id and tick count keep two processes probing one folder from choosing the same
  // name, which CREATE_NEW would report as a refusal.
  const std::string probe = folder + "/.panel-probe-" + std::to_string(GetCurrentProcessId()) +
                            "-" + std::to_string(GetTickCount64());
  // CREATE_NEW fails on an existing name, so no file already there is opened or emptied.
  // Delete-on-close ties the removal to the handle, with no separate delete that could fail.
  const HANDLE file = CreateFileW(wide_path(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return windows_error_text(GetLastError());
  }
  CloseHandle(file);
  return std::nullopt;
}

// A word made up entirely of the listed characters is returned bare. Anything else goes in single
// quotes, and so does the empty word, which would otherwise vanish from the command line.
std::string shell_quoted(const std::string& word) {
  if (!word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                              "0123456789-_=./:,+@%") == std::string::npos) {
    return word;
  }
  std::string out = "'";
  for (const char c : word) {
    // A single quote cannot stand inside single quotes, so each one closes the quoting, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return out + "'";
}

// Filled by keep_command_line and read by kept_command_line, with no lock, so it has to be set
// before other threads could read it.
std::vector<std::string> command_words;

// The module's size, digest and version string, read from the file itself.
report::ModuleFile module_facts(const std::string& path) {
  report::ModuleFile module;
  module.path = path;
  std::string error;
  const auto bytes = read_file(path, pe::MAX_FILE_SIZE, error);
  if (!bytes) {
    // An unreadable module does not stop the report: the reason goes where the version would be,
    // and size and digest keep their defaults.
    module.version = "unknown (" + error + ")";
    return module;
  }
  module.size = bytes->size();
  module.sha256 = sha256_hex(bytes->data(), bytes->size());
  // This stays when the file does not parse as a PE file or has no version resource that can be
  // read; size and digest are filled in by then.
  module.version = "none";
  const auto file = pe::parse(*bytes, error);
  if (!file) {
    return module;
  }
  constexpr std::uint32_t VERSION_RESOURCE = 16;
  for (const pe::Resource& resource : file->resources) {
    // The resource is located by its address in the loaded image, while `bytes` holds the file as
    // stored, so the address is turned into a file offset first. A resource without one is passed
    // over.
    const auto offset = file->file_offset(resource.data_rva, resource.size);
    if (resource.type != VERSION_RESOURCE || !offset) {
      continue;
    }
    const auto version = parse_version_info(bytes->data() + *offset, resource.size);
    if (!version) {
      continue;
    }
    const FixedFileInfo& fixed = version->fixed;
    module.version = std::to_string(fixed.file_version_ms >> 16) + "." +
                     std::to_string(fixed.file_version_ms & 0xFFFF) + "." +
                     std::to_string(fixed.file_version_ls >> 16) + "." +
                     std::to_string(fixed.file_version_ls & 0xFFFF);
    for (const VersionInfo::StringTable& table : version->tables) {
      for (const auto& [key, value] : table.strings) {
        if (key == L"FileVersion" && !value.empty()) {
          module.version = utf8(value) + " (file " + module.version + ")";
          return module;
        }
      }
    }
    // The first version resource that parses decides; later ones are not looked at.
    return module;
  }
  return module;
}

report::ScriptResult page_result(SuiteCase::Result result) {
  switch (result) {
    case SuiteCase::Result::passed:
      return report::ScriptResult::passed;
    case SuiteCase::Result::failed:
      return report::ScriptResult::failed;
    case SuiteCase::Result::error:
      return report::ScriptResult::error;
    case SuiteCase::Result::skipped:
      return report::ScriptResult::skipped;
  }
  // Reached only by a value outside the cases above, which is shown as an error rather than as a
  // pass.
  return report::ScriptResult::error;
}

report::ScriptReport script_report(const ScriptRun& run) {
  report::ScriptReport script;
  script.path = run.result.path;
  script.result = page_result(run.result.result);
  script.seconds = run.result.seconds;
  script.failing_line = run.failing_line;
  script.message = run.result.message;
  script.log = run.result.log;
  script.text = run.text.value_or("");
  script.output_folder = run.output_folder;
  script.results = run.results;
  // The blanking below works on the page's copy of the results, so the run's own records stay
  // whole. The comparisons are kept, with their references.
  if (!run.outputs_kept) {
    // Discarded with the run: the page names none of them.
    script.results.pictures.clear();
    for (protocol::ImageCompared& image : script.results.images) {
      image.snap.clear();
      image.difference.clear();
    }
  }
  return script;
}

// The page's files copied beside it, several at once: a copy is a few
// calls to Wine's server, which answers several processes' and threads'
// calls at once. Throws PanelError for the first that cannot be copied.
struct Copying {
  // Both pointers are borrowed from copy_files, which waits for its threads before it returns.
  const std::string* folder;
  const std::vector<report::PageFile>* files;
  // Starts at -1 because InterlockedIncrement returns the new value, so the first claim gets index
  // 0.
  volatile LONG next = -1;
  // One slot a file, sized before the threads start. A thread writes only to the slot it has
  // claimed, so no lock is needed; an empty slot means the copy worked.
  std::vector<std::string> problems;
};

// Claims the next index until the list runs out, so a thread held up by a large file does not hold
// back the rest. A failed copy is noted and the loop goes on.
DWORD WINAPI copy_some(void* context) {
  auto& copying = *static_cast<Copying*>(context);
  for (;;) {
    const auto index = static_cast<std::size_t>(InterlockedIncrement(&copying.next));
    if (index >= copying.files->size()) {
      return 0;
    }
    const report::PageFile& file = (*copying.files)[index];
    const std::string target = *copying.folder + "/" + file.name;
    if (const auto problem = copy_file(file.source, target)) {
      copying.problems[index] = panel_line(target, "cannot copy it into the report: " + *problem);
    }
  }
}

void copy_files(const std::string& folder, const std::vector<report::PageFile>& files) {
  constexpr std::size_t COPIERS = 8;
  Copying copying{&folder, &files, -1, std::vector<std::string>(files.size())};
  std::vector<HANDLE> threads;
  // Counting starts at 1 because the calling thread copies too: 3 files start 2 threads, 20 files
  // start 7, and none or one start no thread.
  for (std::size_t i = 1; i < std::min(COPIERS, files.size()); ++i) {
    // A thread that cannot be created is simply done without: the remaining ones, the caller among
    // them, claim its share.
    if (const HANDLE thread = CreateThread(nullptr, 0, copy_some, &copying, 0, nullptr)) {
      threads.push_back(thread);
    }
  }
  copy_some(&copying);
  for (const HANDLE thread : threads) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  // Read only after the threads have ended. Problems are looked at in list order, so the one
  // thrown does not depend on which thread finished first.
  for (const std::string& problem : copying.problems) {
    if (!problem.empty()) {
      throw PanelError("", without_panel_prefix(problem));
    }
  }
}

bool is_png(const std::string& name) {
  // A name that is nothing but ".png" does not count, and the test keeps the subtraction below
  // from wrapping on shorter names.
  if (name.size() <= 4) {
    return false;
  }
  std::string extension = name.substr(name.size() - 4);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".png";
}

// Every PNG below `folder`, in name order, folders followed into as the
// scripts are found (no link to a folder), those in `skipped` left out.
void find_pictures(const std::string& folder, const std::set<std::uint64_t>& skipped,
                   std::vector<std::string>& found, int depth) {
  // The search starts at depth 0, so folders up to 32 levels below the starting one are still
  // listed.
  if (depth > 32) {
    return;
  }
  // Compared by file index rather than by path, so a skipped folder is recognised under another
  // spelling. The test is made at each level, and a match leaves out everything beneath it.
  if (const auto index = file_index(folder); index && skipped.contains(*index)) {
    return;
  }
  WIN32_FIND_DATAW entry;
  const HANDLE search = FindFirstFileW((wide_path(folder) + L"\\*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) {
    return;
  }
  std::vector<std::pair<std::string, bool>> names;
  do {
    const std::string name = utf8(entry.cFileName);
    if (name == "." || name == "..") {
      continue;
    }
    // A directory that is a reparse point, such as a junction or symbolic link, is not entered, as
    // it could lead back to a folder above it.
    const bool folder_entry = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                              (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    if (folder_entry || is_png(name)) {
      names.emplace_back(name, folder_entry);
    }
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  // The listing's order depends on the file system, so it is sorted here. The search handle is
  // closed by now, so recursion does not pile up open handles.
  std::sort(names.begin(), names.end());
  const std::string prefix = folder.ends_with("/") ? folder : folder + "/";
  for (const auto& [name, folder_entry] : names) {
    if (folder_entry) {
      find_pictures(prefix + name, skipped, found, depth + 1);
    } else {
      found.push_back(prefix + name);
    }
  }
}

}  // namespace

// The checks go from the most specific reason to the most general, so the message names the real
// obstacle. The probe comes last because it is the one that touches the disk.
void refuse_unwritable_file(const std::string& option, const std::string& file) {
  if (is_folder(file)) {
    throw PanelError(file, "is a folder; " + option + " names the file to write");
  }
  const std::string folder = play_paths::containing_folder(file);
  if (!is_folder(folder)) {
    throw PanelError(file, "cannot be written: the folder " + folder + " does not exist");
  }
  // A file that is not there yet yields INVALID_FILE_ATTRIBUTES, which has all bits set and would
  // look read-only if it were not ruled out first.
  const DWORD attributes = GetFileAttributesW(wide_path(file).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    throw PanelError(file, "cannot be written: it is read-only");
  }
  if (const auto refused = refuses_a_new_file(folder)) {
    throw PanelError(
        file, "cannot be written: its folder " + folder + " refuses a new file (" + *refused + ")");
  }
}

void refuse_unwritable_folder(const std::string& option, const std::string& folder) {
  if (file_exists(folder)) {
    throw PanelError(folder, "is a file; " + option + " names a folder");
  }
  if (is_folder(folder)) {
    if (const auto refused = refuses_a_new_file(folder)) {
      throw PanelError(folder, "cannot be written into: " + *refused);
    }
    return;
  }
  // Made when the page is written, in a parent that takes a new folder.
  std::string parent = folder;
  // Trailing separators come off so that the folder's own name is last when its parent is asked
  // for: "out/report/" is looked at as "out/report". A lone separator is kept.
  while (parent.size() > 1 && (parent.back() == '/' || parent.back() == '\\')) {
    parent.pop_back();
  }
  parent = play_paths::containing_folder(parent);
  if (!is_folder(parent)) {
    throw PanelError(folder, "cannot be made: the folder " + parent + " does not exist");
  }
  // The parent is probed with a file, not a folder, so nothing of the report is left behind if the
  // run ends early.
  if (const auto refused = refuses_a_new_file(parent)) {
    throw PanelError(
        folder, "cannot be made: its folder " + parent + " refuses a new one (" + *refused + ")");
  }
}

namespace {

// The folders a name below the report's folder lies in ("a", "a/b" for
// "a/b/c.png"), outermost first, that `made` does not hold yet; added to it.
std::vector<std::string> new_folders(const std::string& name, std::set<std::string>& made) {
  std::vector<std::string> folders;
  for (std::size_t slash = name.find('/'); slash != std::string::npos;
       slash = name.find('/', slash + 1)) {
    // The insertion both tests and records: after "a/b/c.png" has given "a" and "a/b", a call for
    // "a/b/d.png" gives nothing.
    if (made.insert(name.substr(0, slash)).second) {
      folders.push_back(name.substr(0, slash));
    }
  }
  return folders;
}

// The name the page gives a script's file in the common case (one name
// of each alike): as panel/report names them, pictures/FOLDER/FILE.
std::string usual_name(const ScriptRun& run, const std::string& subfolder,
                       const std::string& source) {
  // With output folder "out/lamp/" and source "out/lamp/on.png" this leads to
  // "pictures/lamp/on.png", provided report::file_name leaves such plain names alone. A wrong
  // guess costs an extra copy: write_report copies the file under its real name and deletes this
  // one.
  std::string leaf = run.output_folder;
  while (!leaf.empty() && (leaf.back() == '/' || leaf.back() == '\\')) leaf.pop_back();
  leaf = leaf.substr(leaf.find_last_of("/\\") + 1);
  std::string file = source.substr(source.find_last_of("/\\") + 1);
  std::string extension;
  // The dot must not come first, and the extension may be at most 10 characters with its dot;
  // otherwise the whole name is treated as the stem, as with ".hidden".
  if (const std::size_t dot = file.find_last_of('.');
      dot != std::string::npos && dot > 0 && file.size() - dot <= 10) {
    extension = report::file_name(file.substr(dot), 10);
    file.resize(dot);
  }
  return "pictures/" + report::file_name(leaf) + "/" + subfolder +
         report::file_name(file.empty() ? "file" : file) + extension;
}

}  // namespace

ReportCopies::ReportCopies(std::string folder, References references)
    : folder_(std::move(folder)), references_(references) {
  // Started in the body, when all members are constructed, since the thread uses them at once. If
  // it cannot be created, thread_ stays null and add() does the copying itself.
  thread_ = CreateThread(nullptr, 0, copier, this, 0, nullptr);
}

// closing_ is set under the lock so that the copier cannot miss it between testing and going to
// sleep. The copier empties the queue before it ends, so the ScriptRun objects added must still
// exist here.
ReportCopies::~ReportCopies() {
  AcquireSRWLockExclusive(&lock_);
  closing_ = true;
  ReleaseSRWLockExclusive(&lock_);
  WakeAllConditionVariable(&changed_);
  if (thread_ != nullptr) {
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
  }
}

DWORD WINAPI ReportCopies::copier(void* self) {
  auto& copies = *static_cast<ReportCopies*>(self);
  AcquireSRWLockExclusive(&copies.lock_);
  for (;;) {
    // The wait is in a loop because a condition variable can wake without cause, and because
    // finish() sleeps on the same one.
    while (copies.waiting_.empty() && !copies.closing_) {
      SleepConditionVariableSRW(&copies.changed_, &copies.lock_, INFINITE, 0);
    }
    if (copies.waiting_.empty()) {
      break;  // closing, and nothing left
    }
    // Taking the entry out and setting copying_ happen under one hold of the lock. Otherwise
    // finish() could see an empty queue and return while this script is still to be copied.
    const Added added = std::move(copies.waiting_.front());
    copies.waiting_.erase(copies.waiting_.begin());
    copies.copying_ = true;
    // Released during the file work so that scripts can be added meanwhile, and because copy()
    // takes the lock itself, which an SRW lock does not allow twice on one thread.
    ReleaseSRWLockExclusive(&copies.lock_);
    copies.copy_all(*added.run, added.script);
    AcquireSRWLockExclusive(&copies.lock_);
    copies.copying_ = false;
    WakeAllConditionVariable(&copies.changed_);
  }
  ReleaseSRWLockExclusive(&copies.lock_);
  return 0;
}

// Only the address of `run` is queued, so the object must neither move nor be destroyed before
// finish() returns; a vector holding it must not reallocate.
void ReportCopies::add(ScriptRun& run, std::string script) {
  if (thread_ == nullptr) {
    copy_all(run, script);  // no thread to copy beside the runs: at once
    return;
  }
  AcquireSRWLockExclusive(&lock_);
  waiting_.push_back({&run, std::move(script)});
  ReleaseSRWLockExclusive(&lock_);
  WakeAllConditionVariable(&changed_);
}

// An empty queue is not enough, as the last script may have left it and still be in progress.
// Without a thread both conditions are already met and this returns at once.
void ReportCopies::finish() {
  AcquireSRWLockExclusive(&lock_);
  while (!waiting_.empty() || copying_) {
    SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0);
  }
  ReleaseSRWLockExclusive(&lock_);
}

// Works in three stages: claim the name under the lock, touch the disk without it, then record the
// outcome under it again.
void ReportCopies::copy(const std::string& name, const std::string& source, Copy how) {
  AcquireSRWLockExclusive(&lock_);
  // The claim carries an empty source until the copy has succeeded, so holds() does not report an
  // unfinished file as present.
  const bool claimed = copied_.emplace(name, "").second;  // no two scripts at one name
  std::vector<std::string> folders;
  if (claimed) {
    folders = new_folders(name, folders_);
  }
  // A reference many scripts compare against is copied once: the others
  // are second names of that copy, which nothing writes again.
  std::optional<std::string> earlier;
  // When references may be updated, the same source can have different contents after each script,
  // so an earlier copy is not reused.
  if (how == Copy::bytes && references_ == References::unchanged) {
    if (const auto found = first_copies_.find(source); found != first_copies_.end()) {
      earlier = found->second;
    }
  }
  ReleaseSRWLockExclusive(&lock_);
  if (!claimed) {
    return;
  }
  for (const std::string& made : folders) {
    make_directory(folder_ + "/" + made);
  }
  const std::string target = folder_ + "/" + name;
  // The copy functions return a problem or nothing, so the negation means success.
  const bool copied = !(how == Copy::linked ? link_or_copy_file(source, target)
                        : earlier           ? link_or_copy_file(folder_ + "/" + *earlier, target)
                                            : copy_file(source, target));
  AcquireSRWLockExclusive(&lock_);
  if (copied) {
    copied_[name] = source;
    if (how == Copy::bytes) {
      first_copies_.emplace(source, name);
    }
  } else {
    // The failure is not reported here. With the name dropped, holds() answers no, and
    // write_report tries the copy again and throws if that fails too.
    copied_.erase(name);
  }
  ReleaseSRWLockExclusive(&lock_);
}

void ReportCopies::copy_all(ScriptRun& run, const std::string& script) {
  std::string error;
  // Text that is already there is what was played, so it is not replaced by the file's present
  // contents. If reading fails, the text stays unset and the run goes on.
  if (!run.text) {
    if (const auto text = read_file(script, limits::SCRIPT_SIZE_MAX, error)) {
      run.text.emplace(text->begin(), text->end());
    }
  }
  // The run's own pictures are only ever replaced whole (staged, then
  // renamed into place), so the page may share their bytes; a reference
  // is the user's file, which an editor may write in place: copied.
  if (run.outputs_kept) {
    for (const protocol::PictureWritten& picture : run.results.pictures) {
      if (picture.kind != protocol::PictureKind::reference) {
        copy(usual_name(run, "", picture.path), picture.path, Copy::linked);
      }
    }
  }
  // References are copied even when the run's outputs were discarded, since script_report still
  // leaves them in the page's records.
  for (const protocol::ImageCompared& image : run.results.images) {
    if (image.reference_found) {
      copy(usual_name(run, "references/", image.reference), image.reference, Copy::bytes);
    }
  }
}

// The source is compared as well as the name: two scripts can arrive at one usual name, and only
// the first to claim it has its file there.
bool ReportCopies::holds(const std::string& name, const std::string& source) const {
  AcquireSRWLockShared(&lock_);
  const auto found = copied_.find(name);
  const bool held = found != copied_.end() && found->second == source;
  ReleaseSRWLockShared(&lock_);
  return held;
}

// Claims still being copied are listed too, so the answer is settled only after finish().
std::vector<std::string> ReportCopies::names() const {
  AcquireSRWLockShared(&lock_);
  std::vector<std::string> names;
  for (const auto& [name, source] : copied_) names.push_back(name);
  ReleaseSRWLockShared(&lock_);
  return names;
}

std::set<std::string> ReportCopies::folders() const {
  AcquireSRWLockShared(&lock_);
  std::set<std::string> made = folders_;
  ReleaseSRWLockShared(&lock_);
  return made;
}

// Interruption is tested first, so a stopped script counts as skipped whatever its exit status.
// Statuses other than 0 and 1 are errors.
SuiteCase::Result case_result(const WorkerOutcome& outcome) {
  return outcome.interrupted   ? SuiteCase::Result::skipped
         : outcome.status == 0 ? SuiteCase::Result::passed
         : outcome.status == 1 ? SuiteCase::Result::failed
                               : SuiteCase::Result::error;
}

std::optional<std::int32_t> first_unmet_line(const protocol::PlayResults& results) {
  for (const protocol::StepResult& step : results.steps) {
    if (!step.met) {
      return step.line;
    }
  }
  return std::nullopt;
}

// Call finish() on `copies` first, because the scripts' text and the record of copies are still
// changing until then. The returned names are meant to come back as `earlier` when the page is
// rewritten.
std::vector<std::string> write_report(const std::string& folder, const SuiteRun& suite,
                                      const std::vector<std::string>& earlier,
                                      const ReportCopies* copies) {
  report::SuiteReport page;
  page.module = module_facts(suite.module);
  page.started = suite.started;
  page.seconds = suite.seconds;
  page.command_line = suite.command_line;
  page.throttle_low = limits::THROTTLE_MIN;
  page.throttle_high = limits::THROTTLE_MAX;
  SuiteTally tally;
  for (const ScriptRun& run : suite.scripts) {
    page.scripts.push_back(script_report(run));
    tally.count(run.result.result);
  }
  page.counts = {static_cast<std::uint32_t>(tally.passed), static_cast<std::uint32_t>(tally.failed),
                 static_cast<std::uint32_t>(tally.skipped)};
  const report::ReportPage made = report::make_report_page(page);
  if (!make_directory(folder)) {
    throw PanelError(folder,
                     "cannot make the report's folder: " + windows_error_text(GetLastError()));
  }
  std::vector<std::string> written;
  std::set<std::string> folders;  // made below the folder already
  if (copies != nullptr) {
    folders = copies->folders();
  }
  for (const report::PageFile& file : made.files) {
    // All folders are made before copying begins, as the copying threads do not make any.
    for (const std::string& made_folder : new_folders(file.name, folders)) {
      make_directory(folder + "/" + made_folder);
    }
    written.push_back(file.name);
  }
  std::vector<report::PageFile> to_copy;
  for (const report::PageFile& file : made.files) {
    if (copies == nullptr || !copies->holds(file.name, file.source)) {
      to_copy.push_back(file);
    }
  }
  copy_files(folder, to_copy);
  // Written after the pictures: if one cannot be copied, copy_files has thrown and an index.html
  // from before is left as it was.
  write_file_atomically(folder + "/index.html",
                        std::vector<unsigned char>(made.html.begin(), made.html.end()));
  written.push_back("index.html");
  std::vector<std::string> stale = earlier;
  if (copies != nullptr) {
    const std::vector<std::string> copied = copies->names();
    stale.insert(stale.end(), copied.begin(), copied.end());
  }
  for (const std::string& name : stale) {
    // Deleting comes last, when the new page is in place, so the old page does not lose its
    // pictures while it is still the one on disk. Folders left empty stay.
    if (std::find(written.begin(), written.end(), name) == written.end()) {
      DeleteFileW(wide_path(folder + "/" + name).c_str());
    }
  }
  return written;
}

std::string now_in_utc() {
  SYSTEMTIME now;
  GetSystemTime(&now);
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u UTC", now.wYear, now.wMonth,
                now.wDay, now.wHour, now.wMinute, now.wSecond);
  return text;
}

void keep_command_line(const std::vector<std::string>& words) { command_words = words; }

std::string kept_command_line() {
  // The program's name is supplied here, so the kept words must be the arguments alone.
  std::string line = "panel";
  for (const std::string& word : command_words) {
    line += " " + shell_quoted(word);
  }
  return line;
}

std::vector<std::string> unused_references(const std::vector<std::string>& folders,
                                           const std::vector<std::string>& used,
                                           const std::vector<std::string>& skipped) {
  // Indexes first; the volume, dearer to learn under Wine, only where two
  // agree.
  std::set<std::uint64_t> skipped_folders;
  for (const std::string& folder : skipped) {
    if (const auto index = file_index(folder)) {
      skipped_folders.insert(*index);
    }
  }
  std::vector<std::string> pictures;
  for (const std::string& folder : folders) {
    find_pictures(folder, skipped_folders, pictures, 0);
  }
  // A multimap, because files on different volumes can share an index. The index narrows the
  // search and same_file settles it.
  std::multimap<std::uint64_t, std::string> used_files;
  for (const std::string& reference : used) {
    if (const auto index = file_index(reference)) {
      used_files.emplace(*index, reference);
    }
  }
  std::vector<std::string> unused;
  for (const std::string& picture : pictures) {
    const auto index = file_index(picture);
    // A picture that cannot be identified is left out rather than reported as unused.
    if (!index) {
      continue;
    }
    const auto [first, last] = used_files.equal_range(*index);
    // With no matching index the range is empty and none_of is true, so the picture is listed
    // without a call to same_file.
    if (std::none_of(first, last,
                     [&](const auto& entry) { return same_file(picture, entry.second); })) {
      unused.push_back(picture);
    }
  }
  return unused;
}
