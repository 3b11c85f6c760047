// panel test's plain parts: the output folder each script gets (never
// outside -o DIR, never two alike), the closing line's tally, the JUnit XML
// (counts, names, every string escaped), and the nearest-name hints of the
// error messages.
#include "panel/language/suite.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "panel/language/nearest.h"

namespace {

// Compares folder names, clashes, tallies, XML and name hints with expected values written out by
// hand. The folder and nearest-name checks are tables run through parameterized tests, where a row
// is one test. The XML checks mostly look for fragments in the output for mixed_suite, four cases
// with one of each result, which the tally test counts too. The tests share no state, and the
// script paths are plain strings.
struct NamesCase {
  const char* name;
  std::vector<std::string> scripts;
  std::vector<std::string> folders;
};

class OutputNames : public ::testing::TestWithParam<NamesCase> {};

TEST_P(OutputNames, StayBelowTheOutputFolderAndDiffer) {
  EXPECT_EQ(output_names(GetParam().scripts), GetParam().folders);
}

// In long_paths_keep_their_end the limit works out to 120 bytes: 7 d, a dash, 110 e and -x make
// 120, and the number -2 comes on top. The third name would be 125 bytes; its last 120 begin with
// the dash, which is dropped, leaving 119. The fourth would be 123, ж taking 2 bytes; cutting 3
// lands inside the second ж, so the name starts at the third, for 119 again.
INSTANTIATE_TEST_SUITE_P(
    Scripts, OutputNames,
    ::testing::Values(
        NamesCase{"folders_joined",
                  {"examples/engines/drag-engine-1.panel"},
                  {"examples-engines-drag-engine-1"}},
        NamesCase{"parent_steps_dropped",
                  {"../../etc/passwd.panel", "/abs/x.panel"},
                  {"etc-passwd", "abs-x"}},
        NamesCase{"backslashes_are_folders", {"a\\b\\c.panel"}, {"a-b-c"}},
        NamesCase{"dots_alone_are_no_name",
                  {"../...panel", "./.panel", "..."},
                  {"script", "script-2", "script-3"}},
        NamesCase{"odd_characters_replaced", {"x y/ü:*.panel"}, {"x_y-ü__"}},
        // Letters past ASCII kept whole; a character that is
        // not one, or a byte of none, one '_'.
        NamesCase{"letters_past_ascii_kept",
                  {"Ünïcødé-жук.panel", "飛行機/計器.panel"},
                  {"Ünïcødé-жук", "飛行機-計器"}},
        NamesCase{
            "invisible_and_spaces_replaced", {"a\u00A0b\u200Bc\u202Ed\uFEFF.panel"}, {"a_b_c_d_"}},
        NamesCase{"malformed_bytes_replaced", {"a\xFF\xC3(b.panel"}, {"a___b"}},
        NamesCase{
            "alike_names_numbered", {"a/b.panel", "a-b.panel", "a/b"}, {"a-b", "a-b-2", "a-b-3"}},
        // Windows takes names alike but for case as one.
        NamesCase{"alike_but_for_case_numbered",
                  {"Drag.panel", "drag.panel", "ЖУК.panel", "жук.panel", "Ärger.panel",
                   "ärger.panel", "Łódź.panel", "łódź.panel"},
                  {"Drag", "drag-2", "ЖУК", "жук-2", "Ärger", "ärger-2", "Łódź", "łódź-2"}},
        // A deep script's name keeps its end, never starting with '-'
        // or inside a character; two cut alike are numbered.
        NamesCase{"long_paths_keep_their_end",
                  {std::string(200, 'd') + "/" + std::string(110, 'e') + "/x.panel",
                   std::string(150, 'd') + "/" + std::string(110, 'e') + "/x.panel",
                   "ggggg/" + std::string(117, 'e') + "/x.panel",
                   "жжж/" + std::string(114, 'e') + "/x.panel"},
                  {std::string(7, 'd') + "-" + std::string(110, 'e') + "-x",
                   std::string(7, 'd') + "-" + std::string(110, 'e') + "-x-2",
                   std::string(117, 'e') + "-x", "ж-" + std::string(114, 'e') + "-x"}}),
    [](const auto& test) { return std::string(test.param.name); });

// Each script whose name another took first is said, with that script.
TEST(OutputNames, ClashesNameBothScripts) {
  // A pair is the later script's index, then the index of the one that took the name first. The
  // names a_b, a_b and A_B are alike but for case, so 2 and 3 both point to 0, not 3 to 2.
  EXPECT_EQ(output_clashes({"a b.panel", "x.panel", "a_b.panel", "A_B.panel", "y.panel"}),
            (std::vector<OutputClash>{{2, 0}, {3, 0}}));
  EXPECT_TRUE(output_clashes({"a.panel", "b.panel", "sub/a.panel"}).empty());
}

TEST(OutputNames, NoNameIsAFolderStep) {
  for (const std::string& name : output_names({"..", "../..", ".", "/", "", "a/../.."})) {
    EXPECT_EQ(name.find_first_of("/\\"), std::string::npos) << name;
    EXPECT_NE(name, ".");
    EXPECT_NE(name, "..");
    // An empty name would make the script's folder the output folder itself.
    EXPECT_FALSE(name.empty());
  }
}

std::vector<SuiteCase> mixed_suite() {
  using R = SuiteCase::Result;
  return {
      {"examples/engines/drag.panel", R::passed, "", "   1  update\n", 0.25},
      {"examples/fails.panel", R::failed, "examples/fails.panel:2: expected <5> & \"6\" 'x'",
       "log & <more>", 0.5},
      {"crash.panel", R::error, "m.gau: the module crashed in install", "", 1},
      {"late.panel", R::skipped, "not run: interrupted", "", 0},
  };
}

TEST(JunitXml, CountsEachKindOfResult) {
  const std::string xml = junit_xml(mixed_suite(), 1.75);
  EXPECT_NE(xml.find("<testsuite name=\"panel test\" tests=\"4\" failures=\"1\" errors=\"1\" "
                     "skipped=\"1\" time=\"1.750\">"),
            std::string::npos)
      << xml;
}

TEST(SuiteTally, CountsAnErrorAsFailed) {
  SuiteTally tally;
  for (const SuiteCase& c : mixed_suite()) {
    tally.count(c.result);
  }
  EXPECT_EQ(tally.passed, 1);
  // The failed case and the error case make 2 here, while the XML counts them apart as one failure
  // and one error.
  EXPECT_EQ(tally.failed, 2);
  EXPECT_EQ(tally.skipped, 1);
}

TEST(JunitXml, NamesEachCaseByFolderAndFile) {
  const std::string xml = junit_xml(mixed_suite(), 1);
  EXPECT_NE(xml.find("<testcase classname=\"examples.engines\" name=\"drag\" time=\"0.250\">"),
            std::string::npos)
      << xml;
  // A script in no folder gets a dot, so the classname is not empty.
  EXPECT_NE(xml.find("<testcase classname=\".\" name=\"crash\" time=\"1.000\">"), std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<error message=\"m.gau: the module crashed in install\">"), std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<skipped message=\"not run: interrupted\"/>"), std::string::npos) << xml;
}

TEST(JunitXml, EscapesEveryString) {
  const std::string xml = junit_xml(mixed_suite(), 1);
  // A text escaped twice fails here as well: the & of an already escaped < would be escaped again.
  EXPECT_NE(xml.find("message=\"examples/fails.panel:2: expected &lt;5&gt; &amp; &quot;6&quot; "
                     "&#39;x&#39;\""),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<system-out>log &amp; &lt;more&gt;</system-out>"), std::string::npos) << xml;
}

TEST(JunitXml, HoldsOnlyCharactersXmlAllows) {
  // The NUL is added as a char, since a literal read as a C string would end at it and lose the
  // bad bytes after it.
  std::vector<SuiteCase> cases = {{"a\"<b>.panel", SuiteCase::Result::failed,
                                   std::string("bell \x07, nul ") + '\0' + ", bad \xff\xfe, ok é",
                                   "\x1b[31mred\x1b[0m\n", 0}};
  const std::string xml = junit_xml(cases, 0);
  for (const char c : xml) {
    const auto byte = static_cast<unsigned char>(c);
    // XML allows the newline, which the log of this case ends with.
    EXPECT_TRUE(byte >= 0x20 || c == '\n') << "control byte " << int(byte);
    EXPECT_NE(byte, 0xFF);
    EXPECT_NE(byte, 0xFE);
  }
  // The two bytes of é must survive beside the bad ones: replacing everything past ASCII would
  // pass the loop but not this.
  EXPECT_NE(xml.find("ok é"), std::string::npos);
  EXPECT_NE(xml.find("name=\"a&quot;&lt;b&gt;\""), std::string::npos) << xml;
}

struct NearestCase {
  const char* word;
  std::vector<std::string> names;
  const char* nearest;
};

class Nearest : public ::testing::TestWithParam<NearestCase> {};

TEST_P(Nearest, NamesASlipAndNothingFarther) {
  // An empty answer stands for no hint, both when the word is too far from the names and when it
  // is one of them.
  EXPECT_EQ(nearest_name(GetParam().word, GetParam().names), GetParam().nearest);
}

const std::vector<std::string> steps = {"update", "press", "expect var", "expect event",
                                        "expect lever"};

// Rows are named by index, as words such as --gaueg hold characters a test name may not have.
// updte lacks one letter of update and expcet event has two letters swapped; both still find their
// step.
INSTANTIATE_TEST_SUITE_P(
    Words, Nearest,
    ::testing::Values(
        NearestCase{"updte", steps, "update"}, NearestCase{"expect vr", steps, "expect var"},
        NearestCase{"expcet event", steps, "expect event"}, NearestCase{"xyzzy", steps, ""},
        NearestCase{"update", steps, ""},  // no slip to name
        NearestCase{"--gaueg", {"--gauge", "--size", "-o"}, "--gauge"}, NearestCase{"", {"a"}, "a"},
        NearestCase{"throtle-lever-1", {"icon-state", "throttle-lever-1"}, "throttle-lever-1"}),
    [](const auto& test) { return "case_" + std::to_string(test.index); });

}  // namespace
