// What staged outputs say of a path: the user's own spelling of it, never
// the Windows form (Z:/...) Wine reaches a Unix path by; and outputs kept
// whatever the spelling.
#include "panel/supervisor/staged_outputs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "panel/files/paths.h"
#include "panel/files/whole_file.h"
#include "panel/simulator/limits.h"

namespace {

TEST(StagedOutputs, NamePathsAsTheUserSpeltThem) {
  const std::string gone = "panel-staged-" + std::to_string(GetCurrentProcessId()) + "-gone";
  // A Unix path as the wrapper passes one, when the test runs under Wine; a
  // relative one, as a user types it, either way.
  std::vector<std::string> folders = {gone, gone + "/deeper"};
  if (host_path("/tmp") != "/tmp") {
    folders.push_back("/tmp/" + gone);
  }
  for (const std::string& folder : folders) {
    StagedOutputs outputs;
    const std::string file = folder + "/pic.png";
    EXPECT_EQ(outputs.open(1, file).value_or("opened"),
              file + ": the folder " + folder + " does not exist");
    const std::string inner = folder + "/frames";
    const std::string parent_problem = outputs.folder(inner).value_or("made");
    EXPECT_EQ(parent_problem,
              inner + ": cannot make the output folder (its parent " + folder + " does not exist)");
    EXPECT_EQ(parent_problem.find("Z:"), std::string::npos) << parent_problem;
  }
}

std::wstring with_forward_slashes(std::wstring path) {
  std::replace(path.begin(), path.end(), L'\\', L'/');
  return path;
}

std::string file_text(const std::wstring& path) {
  std::string error;
  const auto bytes = read_file(utf8(path), 64, error);
  return bytes ? std::string(bytes->begin(), bytes->end()) : "(cannot read: " + error + ")";
}

// The files in `folder`, by name.
std::vector<std::wstring> names_in(const std::wstring& folder) {
  std::vector<std::wstring> names;
  for (const std::wstring& path : matching_files(folder, L"*")) {
    names.push_back(path.substr(folder.size() + 1));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Outputs kept into a folder however the user spelt it, over old files at
// every target: held ones renamed through their handles (the first after
// what stood is put aside, the last over it), and past the held ones by
// name. Each target then holds the new bytes, and nothing else is left.
TEST(StagedOutputs, KeptUnderEverySpellingOfTheirFolder) {
  const std::wstring base = L"panel-staged-" + std::to_wstring(GetCurrentProcessId()) + L"-kept";
  ASSERT_TRUE(CreateDirectoryW(base.c_str(), nullptr));
  wchar_t full[MAX_PATH];
  ASSERT_GT(GetFullPathNameW(base.c_str(), MAX_PATH, full, nullptr), 0u);
  const std::wstring absolute = full;
  const std::wstring deep = std::wstring(150, L'd') + L"\\" + std::wstring(150, L'e');
  struct Spelling {
    const char* what;
    std::wstring folder;  // below `base`
    std::wstring (*spelt)(const std::wstring& relative, const std::wstring& absolute);
  };
  const std::vector<Spelling> spellings = {
      {"relative", L"relative", [](const std::wstring& r, const std::wstring&) { return r; }},
      {"absolute", L"absolute", [](const std::wstring&, const std::wstring& a) { return a; }},
      {"forward slashes", L"slashes",
       [](const std::wstring&, const std::wstring& a) { return with_forward_slashes(a); }},
      {"\\\\?\\", L"literal",
       [](const std::wstring&, const std::wstring& a) { return L"\\\\?\\" + a; }},
      {"\\\\.\\", L"device",
       [](const std::wstring&, const std::wstring& a) { return L"\\\\.\\" + a; }},
      {"//./", L"device-slashes",
       [](const std::wstring&, const std::wstring& a) {
         return with_forward_slashes(L"\\\\.\\" + a);
       }},
      {"long", deep, [](const std::wstring&, const std::wstring& a) { return a; }},
      {"long, \\\\?\\", L"literal-" + deep,
       [](const std::wstring&, const std::wstring& a) { return L"\\\\?\\" + a; }},
      {"past ASCII", L"Ünïcødé-жук", [](const std::wstring&, const std::wstring& a) { return a; }},
  };
  for (const Spelling& spelling : spellings) {
    for (const std::size_t count : {std::size_t{2}, limits::OUTPUTS_HELD_OPEN + 2}) {
      const std::wstring relative = base + L"\\" + spelling.folder;
      const std::wstring real = absolute + L"\\" + spelling.folder;
      for (std::size_t at = 0; at != std::wstring::npos;) {
        at = spelling.folder.find(L'\\', at + 1);
        CreateDirectoryW((absolute + L"\\" + spelling.folder.substr(0, at)).c_str(), nullptr);
      }
      ASSERT_TRUE(is_folder(real)) << spelling.what;
      const std::string folder = utf8(spelling.spelt(relative, real));
      std::vector<std::wstring> expected;
      StagedOutputs outputs;
      for (std::size_t k = 0; k < count; ++k) {
        const std::wstring name = L"out-" + std::to_wstring(k) + L".png";
        expected.push_back(name);
        const HANDLE old = CreateFileW((real + L"\\" + name).c_str(), GENERIC_WRITE, 0, nullptr,
                                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(old, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        WriteFile(old, "old", 3, &written, nullptr);
        CloseHandle(old);
        // Past \\?\ a slash is a letter of the name, not a separator.
        const std::string path = folder + (folder.starts_with("\\\\?\\") ? "\\" : "/") + utf8(name);
        const std::string text = "new " + std::to_string(k);
        const auto id = static_cast<std::uint32_t>(k + 1);
        ASSERT_EQ(outputs.open(id, path).value_or("opened"), "opened") << spelling.what;
        ASSERT_EQ(
            outputs.write(id, reinterpret_cast<const unsigned char*>(text.data()), text.size())
                .value_or("written"),
            "written");
        ASSERT_EQ(outputs.close(id).value_or("closed"), "closed");
      }
      EXPECT_EQ(outputs.keep().value_or("kept"), "kept") << spelling.what << ", " << count;
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(names_in(real), expected) << spelling.what << ", " << count;
      for (std::size_t k = 0; k < count; ++k) {
        EXPECT_EQ(file_text(real + L"\\out-" + std::to_wstring(k) + L".png"),
                  "new " + std::to_string(k))
            << spelling.what << ", " << count << ", output " << k;
      }
      for (const std::wstring& name : names_in(real)) {
        DeleteFileW((real + L"\\" + name).c_str());
      }
    }
  }
  for (const Spelling& spelling : spellings) {
    std::wstring folder = spelling.folder;
    for (;;) {
      RemoveDirectoryW((absolute + L"\\" + folder).c_str());
      const auto slash = folder.rfind(L'\\');
      if (slash == std::wstring::npos) {
        break;
      }
      folder.resize(slash);
    }
  }
  EXPECT_TRUE(RemoveDirectoryW(base.c_str()));
}

// A worker that opens one output twice is refused the second time: the
// first stays the one written, and nothing of either is left on discard.
TEST(StagedOutputs, RefuseAnOutputOpenedTwice) {
  const std::wstring folder = L"panel-staged-" + std::to_wstring(GetCurrentProcessId()) + L"-twice";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  const std::string target = utf8(folder) + "/out.gif";
  {
    StagedOutputs outputs;
    ASSERT_FALSE(outputs.open(7, target));
    EXPECT_EQ(outputs.open(7, target).value_or("opened"),
              "the worker opened an output it had open already");
    const std::string bytes = "first";
    EXPECT_FALSE(
        outputs.write(7, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
    EXPECT_FALSE(outputs.close(7));
    outputs.discard();
  }
  EXPECT_EQ(names_in(folder), std::vector<std::wstring>{});
  RemoveDirectoryW(folder.c_str());
}

}  // namespace
