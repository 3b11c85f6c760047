// The report page's text and files: what the records hold (the user's and
// the module's bytes) shown as text, never as markup; names below DIR that
// both systems take; failures first; the files the page names, each once;
// a thinned timeline said so. How the page looks and behaves is for its
// test in a browser.
#include "panel/report/suite_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "panel/report/page_text.h"

namespace {

// One input with the result expected from each of the two escapers, so both are held to the same
// bytes. `text` is a `std::string` so that a case can hold a zero byte, given an explicit length.
// `name` becomes the suffix of the test's name, so it must be unique in the list and made of
// letters, digits and underscores.
struct TextCase {
  const char* name;
  std::string text;
  // A byte that can't be shown as a character becomes a `byte` span around its `\xHH` form, in
  // upper-case hex. Tab and newline stay as they are.
  std::string html;       // html_text
  // An attribute can't hold elements, so the `\xHH` form stands bare here, and tab and newline are
  // written that way too.
  std::string attribute;  // html_attribute
};

class PageTextEscaping : public ::testing::TestWithParam<TextCase> {};

TEST_P(PageTextEscaping, ShowsTheBytesAsText) {
  EXPECT_EQ(report::html_text(GetParam().text), GetParam().html);
  EXPECT_EQ(report::html_attribute(GetParam().text), GetParam().attribute);
}

// The less obvious inputs: C2 85 is well-formed UTF-8 for U+0085, yet is shown as two bytes
// because it is a control character. E2 82 is the euro sign without its last byte. ED A0 80
// encodes a surrogate, and C0 BC is an overlong form of `<`, which must not turn into one. In a
// bad sequence the bytes are shown one by one, so nothing is dropped.
INSTANTIATE_TEST_SUITE_P(
    Records, PageTextEscaping,
    ::testing::Values(
        TextCase{"markup", "<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;",
                 "&lt;script&gt;alert(1)&lt;/script&gt;"},
        TextCase{"quotes_and_ampersand", "a \"b\" & 'c'", "a &quot;b&quot; &amp; &#39;c&#39;",
                 "a &quot;b&quot; &amp; &#39;c&#39;"},
        TextCase{"lines_and_tabs_kept_in_text", "a\tb\nc", "a\tb\nc", "a\\x09b\\x0Ac"},
        TextCase{"control_bytes", std::string("\x1B[31m\0\x7F", 7),
                 "<span class=\"byte\">\\x1B</span>[31m<span class=\"byte\">\\x00</span><span "
                 "class=\"byte\">\\x7F</span>",
                 "\\x1B[31m\\x00\\x7F"},
        TextCase{"c1_control", "a\xC2\x85z",
                 "a<span class=\"byte\">\\xC2</span><span class=\"byte\">\\x85</span>z",
                 "a\\xC2\\x85z"},
        TextCase{"utf8_kept", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x9B\xA9",
                 "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x9B\xA9",
                 "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x9B\xA9"},
        TextCase{"stray_and_cut_short", "\xFF<\xE2\x82",
                 "<span class=\"byte\">\\xFF</span>&lt;<span class=\"byte\">\\xE2</span><span "
                 "class=\"byte\">\\x82</span>",
                 "\\xFF&lt;\\xE2\\x82"},
        TextCase{"surrogate_and_overlong", "\xED\xA0\x80\xC0\xBC",
                 "<span class=\"byte\">\\xED</span><span class=\"byte\">\\xA0</span><span "
                 "class=\"byte\">\\x80</span><span class=\"byte\">\\xC0</span><span "
                 "class=\"byte\">\\xBC</span>",
                 "\\xED\\xA0\\x80\\xC0\\xBC"}),
    [](const auto& test) { return std::string(test.param.name); });

// Encoding works on bytes, not characters: the two bytes of é give `%C3%A9`. The slash stays
// because the argument is a whole relative path, while `#` and `?` must be encoded or a browser
// would end the path there.
TEST(PageText, PercentEncodesAllButUnreservedAndFolders) {
  EXPECT_EQ(report::percent_encoded("pictures/a b/\xC3\xA9t\xC3\xA9 & \"co\"#1?.png"),
            "pictures/a%20b/%C3%A9t%C3%A9%20%26%20%22co%22%231%3F.png");
  EXPECT_EQ(report::percent_encoded("A-z_0.9~"), "A-z_0.9~");
}

// A raw name and the form expected once it is cut to the 12 bytes that the test passes as the
// limit.
struct NameCase {
  const char* name;
  std::string text;
  std::string file_name;
};

class FileNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(FileNames, AreNamesBothSystemsTake) {
  EXPECT_EQ(report::file_name(GetParam().text, 12), GetParam().file_name);
}

// The limit counts bytes but cuts between characters: eleven letters and é are 13 bytes, and a cut
// at 12 would split é, so 11 remain. Trailing dots are checked after the cut: `abcdefghijk.png` is
// cut to `abcdefghijk.`, whose dot then becomes an underscore. In `name. ` replacing the final
// space is enough, since the dot is no longer last. Device names are matched without regard to
// case and with an extension too. The literal before `b` is split because `\xFFb` would be read as
// a single escape.
INSTANTIATE_TEST_SUITE_P(
    Sources, FileNames,
    ::testing::Values(NameCase{"kept", "at-rest.png", "at-rest.png"},
                      NameCase{"spaces_and_utf8_kept", "\xC3\xA9t\xC3\xA9 & co",
                               "\xC3\xA9t\xC3\xA9 & co"},
                      NameCase{"refused_characters", "a<>:\"/\\|?*b", "a_________b"},
                      NameCase{"control_and_stray_bytes",
                               "a\x01\xFF"
                               "b",
                               "a__b"},
                      NameCase{"dots_alone", "..", "__"}, NameCase{"empty", "", "_"},
                      NameCase{"trailing_dot_and_space", "name. ", "name._"},
                      NameCase{"devices", "CON", "_CON"},
                      NameCase{"device_any_case", "nul.png", "_nul.png"},
                      NameCase{"numbered_device", "com1.txt", "_com1.txt"},
                      NameCase{"not_a_device", "console", "console"},
                      NameCase{"cut_at_a_character", "abcdefghijk\xC3\xA9", "abcdefghijk"},
                      NameCase{"cut_then_trailing_dot", "abcdefghijk.png", "abcdefghijk_"}),
    [](const auto& test) { return std::string(test.param.name); });

// Builds the least a row needs. The result is set by hand, not worked out from steps or images, so
// a test can pair any result with any records. Tests that care about the folder overwrite
// `output_folder` afterwards.
report::ScriptReport script(const std::string& path, report::ScriptResult result) {
  report::ScriptReport out;
  out.path = path;
  out.result = result;
  out.output_folder = "out/" + path;
  return out;
}

// The scripts' paths in the order the page shows their rows.
std::vector<std::string> rows(const std::string& html) {
  std::vector<std::string> out;
  // The value can be read up to the next quote because quotes inside a path are escaped. Paths
  // therefore come back in their escaped form, which equals the original for the plain names used
  // here.
  const std::string key = "data-script=\"";
  for (std::size_t at = html.find(key); at != std::string::npos; at = html.find(key, at)) {
    // Moving past the key also lets the next search go on from here; without it the loop would
    // find the same match forever.
    at += key.size();
    out.push_back(html.substr(at, html.find('"', at) - at));
  }
  return out;
}

// The opening tag of the row of the script at `path`.
std::string row_tag(const std::string& html, const std::string& path) {
  // Searches backwards from the attribute to the nearest `<details`. The path must be on the page
  // and spelled as it is in the HTML: with no match the backward search would start at the end and
  // return the last row instead.
  const std::size_t at = html.rfind("<details", html.find("data-script=\"" + path + "\""));
  return html.substr(at, html.find('>', at) - at);
}

TEST(SuitePage, FailuresComeFirstThenSkippedThenPassedEachInTheOrderRun) {
  using R = report::ScriptResult;
  report::SuiteReport suite;
  // The results are interleaved so that neither the order run nor a plain sort by path gives the
  // expected order. `d-error` belongs between `b-failed` and `f-failed`: errors and failures form
  // one group and are not ranked against each other.
  for (const auto& [path, result] :
       std::vector<std::pair<std::string, R>>{{"a-passed", R::passed},
                                              {"b-failed", R::failed},
                                              {"c-skipped", R::skipped},
                                              {"d-error", R::error},
                                              {"e-passed", R::passed},
                                              {"f-failed", R::failed}}) {
    suite.scripts.push_back(script(path, result));
  }
  const std::string html = report::make_report_page(suite).html;
  EXPECT_EQ(rows(html), (std::vector<std::string>{"b-failed", "d-error", "f-failed", "c-skipped",
                                                  "a-passed", "e-passed"}));
  // Failures unfolded, the rest folded.
  for (const char* path : {"b-failed", "d-error", "f-failed"}) {
    EXPECT_NE(row_tag(html, path).find(" open"), std::string::npos) << path;
  }
  for (const char* path : {"c-skipped", "a-passed", "e-passed"}) {
    EXPECT_EQ(row_tag(html, path).find(" open"), std::string::npos) << path;
  }
}

// Every field that comes from the records, a file or the module, holding
// markup and a way out of a <script> element: none of it may reach the page
// as markup.
TEST(SuitePage, NoRecordBecomesMarkup) {
  // Holds an end tag for a script element, a start tag, both kinds of quote, an ampersand and a
  // control byte, so it tries element text, attributes and script data alike.
  const std::string hostile = "</script><b id=x onclick=\"1\">'&\x1B";
  report::SuiteReport suite;
  suite.module = {"m" + hostile, "v" + hostile, 1, "h" + hostile};
  suite.started = hostile;
  suite.command_line = hostile;
  // One failed and one passed script, so that both an unfolded and a folded row are tried. The
  // digit added to the path keeps the two apart.
  for (const report::ScriptResult result :
       {report::ScriptResult::failed, report::ScriptResult::passed}) {
    report::ScriptReport s =
        script("s" + hostile + (result == report::ScriptResult::failed ? "1" : "2"), result);
    s.failing_line = 1;
    s.message = hostile;
    // The second line puts the same bytes behind a `module: ` prefix, so they are tried there as
    // well as at the start of the log.
    s.log = hostile + "\nmodule: " + hostile + "\n";
    s.text = hostile + "\n" + hostile;
    s.output_folder = "out/" + hostile;
    protocol::PlayResults& r = s.results;
    r.steps.push_back({1, 3, "expect" + hostile, false, hostile});
    r.events.push_back({1, 2, 0x1011C, 8076});
    r.pictures.push_back(
        {1, 0, protocol::PictureKind::snap, hostile, "out/" + hostile + ".png", 170, 286});
    protocol::ImageCompared image;
    image.name = hostile;
    image.snap = "out/" + hostile + ".png";
    image.reference = "ref/" + hostile + ".png";
    image.difference = "out/" + hostile + ".diff.png";
    image.reference_found = true;
    r.images.push_back(image);
    protocol::ImageCompared unstepped = image;
    unstepped.line = 2;  // marked on the chart from the image's record alone
    r.images.push_back(unstepped);
    r.timeline.points.push_back({1, {}, {}});
    suite.scripts.push_back(s);
  }
  const report::ReportPage page = report::make_report_page(suite);
  // The start tag from `hostile` would show up in this form if its bracket got through unescaped.
  EXPECT_EQ(page.html.find("<b id"), std::string::npos);
  EXPECT_EQ(page.html.find('\x1B'), std::string::npos);
  // The page's own script and each chart's data end their elements; no
  // record does.
  std::size_t opened = 0, closed = 0;
  // `++at` steps off the match just found. An end tag isn't counted here, because its slash comes
  // between `<` and `script`.
  for (std::size_t at = 0; (at = page.html.find("<script", at)) != std::string::npos; ++at)
    ++opened;
  for (std::size_t at = 0; (at = page.html.find("</script", at)) != std::string::npos; ++at)
    ++closed;
  // One script element for the page itself and one of chart data for each of the two scripts. A
  // record's `</script>` that got through would push `closed` above 3.
  EXPECT_EQ(opened, 3u);
  EXPECT_EQ(closed, 3u);
  for (const report::PageFile& file : page.files) {
    // The slash is left out of the refused characters because it separates the folders in a name.
    EXPECT_EQ(file.name.find_first_of("<>:\"\\|?*\x1B"), std::string::npos) << file.name;
  }
}

// The same kinds of character take three forms: `&amp;` in the attribute, `%26` in the link, and a
// bare `&` in the name of the file on disk.
TEST(SuitePage, PathsAreEscapedInTextAndEncodedInLinks) {
  report::SuiteReport suite;
  report::ScriptReport s = script("suite/a \"b\" & c \xC3\xA9.panel", report::ScriptResult::passed);
  s.output_folder = "out/a b & \xC3\xA9";
  s.results.pictures.push_back({0, 0, protocol::PictureKind::animation, "",
                                "out/a b & \xC3\xA9/r\xC3\xA9sum\xC3\xA9 #1.gif", 170, 286});
  suite.scripts.push_back(s);
  const report::ReportPage page = report::make_report_page(suite);
  EXPECT_NE(page.html.find("data-script=\"suite/a &quot;b&quot; &amp; c \xC3\xA9.panel\""),
            std::string::npos);
  ASSERT_EQ(page.files.size(), 1u);
  // The name is made of `pictures`, the last part of the output folder and the file's own name, so
  // the leading `out` is gone.
  EXPECT_EQ(page.files[0].name, "pictures/a b & \xC3\xA9/r\xC3\xA9sum\xC3\xA9 #1.gif");
  // `#` has to be `%23` here, or a browser would take `1.gif` as a fragment and ask for a
  // different file.
  EXPECT_NE(page.html.find("href=\"pictures/a%20b%20%26%20%C3%A9/r%C3%A9sum%C3%A9%20%231.gif\""),
            std::string::npos);
}

// A name of the list is one the page refers to, below DIR, unlike any
// other even as Windows compares names.
void expect_sound_names(const report::ReportPage& page) {
  std::set<std::string> folded;
  for (const report::PageFile& file : page.files) {
    EXPECT_TRUE(file.name.starts_with("pictures/")) << file.name;
    std::size_t start = 0;
    // With `<=`, a name that ends in a slash gets one more round, in which its empty last part is
    // caught.
    while (start <= file.name.size()) {
      std::size_t end = file.name.find('/', start);
      if (end == std::string::npos) end = file.name.size();
      const std::string part = file.name.substr(start, end - start);
      // Refuses empty parts and parts made of dots alone, such as `..`, which could lead out of
      // the folder.
      EXPECT_FALSE(part.empty() || part.find_first_not_of('.') == std::string::npos) << file.name;
      start = end + 1;
    }
    std::string lower = file.name;
    // The parameter is `unsigned char` because UTF-8 bytes can be negative as plain `char`, and
    // `std::tolower` is undefined for such values.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    EXPECT_TRUE(folded.insert(lower).second) << "twice: " << file.name;
    // A percent-encoded name holds no quote or ampersand, so it can be searched for in the HTML as
    // it stands. Either a link or an image source counts as a mention.
    const std::string encoded = report::percent_encoded(file.name);
    EXPECT_TRUE(page.html.find("href=\"" + encoded + "\"") != std::string::npos ||
                page.html.find("src=\"" + encoded + "\"") != std::string::npos)
        << "not on the page: " << file.name;
  }
}

TEST(SuitePage, ListsEachFileOnceUnderANameOfItsOwn) {
  report::SuiteReport suite;
  const auto with_pictures = [](const std::string& path, const std::string& folder) {
    report::ScriptReport s = script(path, report::ScriptResult::failed);
    s.output_folder = folder;
    protocol::PlayResults& r = s.results;
    // The names are picked to collide: `At-Rest.png` differs from `at-rest.png` in case alone, and
    // the animation's path climbs through `..`, which must not survive in its name.
    r.pictures = {
        {3, 0, protocol::PictureKind::snap, "at-rest", folder + "/at-rest.png", 170, 286},
        {3, 0, protocol::PictureKind::difference, "at-rest", folder + "/at-rest.diff.png", 170,
         286},
        {3, 0, protocol::PictureKind::snap, "At-Rest", folder + "/At-Rest.png", 170, 286},
        {0, 0, protocol::PictureKind::animation, "", folder + "/../../etc/x.gif", 170, 286}};
    protocol::ImageCompared image;
    image.line = 3;
    image.name = "at-rest";
    image.snap = folder + "/at-rest.png";   // also among the pictures: listed once
    image.reference = "suite/at-rest.png";  // the same file name as the snap
    image.difference = folder + "/at-rest.diff.png";
    image.reference_found = true;
    image.reference_width = 170;
    image.reference_height = 286;
    r.images.push_back(image);
    return s;
  };
  // Two scripts whose folders end alike, one whose folder is all dots.
  suite.scripts.push_back(with_pictures("one.panel", "out/a/x"));
  // `X` and `x` are different folders on some systems but the same on Windows, so the two scripts
  // still need separate names.
  suite.scripts.push_back(with_pictures("two.panel", "out/b/X"));
  suite.scripts.push_back(with_pictures("three.panel", "out/.."));
  const report::ReportPage page = report::make_report_page(suite);
  std::vector<std::string> sources;
  for (const report::PageFile& file : page.files) sources.push_back(file.source);
  // Per script: the reference, snap, difference, other snap and animation.
  EXPECT_EQ(page.files.size(), 15u);
  for (const char* folder : {"out/a/x", "out/b/X", "out/.."}) {
    EXPECT_EQ(std::count(sources.begin(), sources.end(), std::string(folder) + "/at-rest.png"), 1)
        << folder;
  }
  // Files are merged within a script, not across scripts: the shared reference is listed once for
  // each of the three.
  EXPECT_EQ(std::count(sources.begin(), sources.end(), "suite/at-rest.png"), 3);
  expect_sound_names(page);
}

protocol::PlayResults timeline(std::uint64_t refreshes, std::uint32_t every) {
  protocol::PlayResults results;
  results.timeline.refreshes = refreshes;
  results.timeline.every = every;
  // Points fall on multiples of `every`, so `timeline(400, 1)` has 400 of them and
  // `timeline(1000000, 50)` has 20,000. `every` must not be 0, or `r` would never grow and the
  // loop would not end.
  for (std::uint64_t r = every; r <= refreshes; r += every) {
    results.timeline.points.push_back({r, {8076, 0, 0, 0}, {-49.26, 0, 0, 0}});
  }
  return results;
}

// Each output listed says what it is, whatever its kind.
TEST(SuitePage, NamesEachOutputByItsKind) {
  using K = protocol::PictureKind;
  report::SuiteReport suite;
  report::ScriptReport s = script("kinds", report::ScriptResult::failed);
  s.results.pictures = {{1, 0, K::snap, "a", "out/a.png", 1, 1},
                        {2, 0, K::compared, "b", "out/b.png", 1, 1},
                        {2, 0, K::difference, "b", "out/b.diff.png", 1, 1},
                        {3, 0, K::reference, "c", "refs/c.png", 1, 1},
                        {0, 0, K::animation, "", "out/out.gif", 1, 1}};
  suite.scripts.push_back(s);
  const std::string html = report::make_report_page(suite).html;
  // Each string runs from the end of the link's opening tag to the comma after the kind and name,
  // so it ties the label to the right file and leaves the text after the comma open. The animation
  // has no name, so its comma follows the kind directly.
  for (const char* shown : {">a.png</a> <span class=\"kind\">snap a,",
                            ">b.png</a> <span class=\"kind\">expect image b,",
                            ">b.diff.png</a> <span class=\"kind\">difference b,",
                            ">c.png</a> <span class=\"kind\">reference written c,",
                            ">out.gif</a> <span class=\"kind\">animation,"}) {
    EXPECT_NE(html.find(shown), std::string::npos) << shown;
  }
}

TEST(SuitePage, SaysWhenATimelineWasThinned) {
  report::SuiteReport suite;
  report::ScriptReport whole = script("whole.panel", report::ScriptResult::failed);
  whole.results = timeline(400, 1);
  report::ScriptReport thinned = script("thinned.panel", report::ScriptResult::failed);
  thinned.results = timeline(1000000, 50);
  suite.scripts = {whole, thinned};
  const std::string html = report::make_report_page(suite).html;
  // Looks for the note inside one script's row, so that a note in the other row can't satisfy the
  // check. Gives an empty string when the row has none.
  const auto note_in = [&](const std::string& path) {
    const std::size_t start = html.find("data-script=\"" + path + "\"");
    const std::string row = html.substr(start, html.find("</details>", start) - start);
    const std::size_t note = row.find("class=\"thinned\"");
    return note == std::string::npos ? std::string()
                                     : row.substr(note, row.find("</p>", note) - note);
  };
  // With `every` at 1 no refresh was left out, so there must be no note at all.
  EXPECT_EQ(note_in("whole.panel"), "");
  const std::string note = note_in("thinned.panel");
  EXPECT_NE(note.find("data-every=\"50\""), std::string::npos) << note;
  EXPECT_NE(note.find("one refresh in 50"), std::string::npos) << note;
  // One point in 50 of 1,000,000 refreshes is 20,000. Both numbers are shown with commas between
  // the thousands.
  EXPECT_NE(note.find("20,000 of 1,000,000"), std::string::npos) << note;
}

}  // namespace
