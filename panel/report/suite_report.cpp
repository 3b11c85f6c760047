/*
 * Builds one HTML page from a suite's results, with style and script inline, and the list of
 * picture files it links to by relative names. Scripts are sorted with failures first, each gets
 * an id and a folder, and then the writers append to one string in page order: the summary, then a
 * collapsible row per script. One PageFiles object goes through the rows, handing out names and
 * recording their sources, so its list is complete once the last row is written. Text from the
 * suite is escaped where it is written; the curves go in as JSON for the page's script.
 */
#include "panel/report/suite_report.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <set>

#include "panel/files/text.h"
#include "panel/report/page_assets.h"
#include "panel/report/page_text.h"

namespace report {

namespace {

// The word is also a CSS class and the data-result value in write_row, so changing it changes what
// the page's style and script have to match.
const char* result_word(ScriptResult result) {
  switch (result) {
    case ScriptResult::passed:
      return "passed";
    case ScriptResult::failed:
      return "failed";
    case ScriptResult::error:
      return "error";
    case ScriptResult::skipped:
      return "skipped";
  }
  return "";
}

// Failed and error share rank 0, so the stable sort leaves them mixed in suite order.
// write_summary ends its failure list at the first other rank, and write_row starts the rows of
// rank 0 open.
int result_rank(ScriptResult result) {
  switch (result) {
    case ScriptResult::failed:
    case ScriptResult::error:
      return 0;
    case ScriptResult::skipped:
      return 1;
    case ScriptResult::passed:
      return 2;
  }
  return 2;
}

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", seconds);
  return text;
}

// 1234567 as "1,234,567".
std::string grouped(std::uint64_t value) {
  std::string digits = std::to_string(value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where the number of digits left is a multiple of three: with seven digits that
    // is before index 1 and index 4. Index 0 is left out, or 123456 would start with a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// A value for the page's script: to the thousandth, the shortest way.
std::string json_number(double value) {
  if (!std::isfinite(value)) {
    return "null";
  }
  value = std::round(value * 1000) / 1000 + 0.0;  // + 0.0: no "-0"
  char text[48];
  std::snprintf(text, sizeof text, "%.3f", value);
  std::string out = text;
  // With three decimals printed, the strip stops at the point at the latest: 12.500 becomes 12.5,
  // while 100.000 becomes 100. and then 100, its own zeros kept.
  out.erase(out.find_last_not_of('0') + 1);
  if (out.back() == '.') out.pop_back();
  return out == "-0" ? "0" : out;
}

// A JSON string that can stand inside a <script> element: the text's
// control bytes already made visible, and < > & as \u escapes, so no
// "</script>" or "<!--" can appear.
std::string json_string(const std::string& text) {
  std::string out = "\"";
  // plain_text comes first, so an escape byte becomes the four characters \x1B and its backslash
  // is then doubled here. Parsing the JSON gives the visible \x1B back, not a control byte.
  for (const char c : plain_text(text)) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

// A column of `count` values as the page's script expands it: each value,
// or a run of three or more alike (to the thousandth) as [value, count].
template <class Value>
std::string json_runs(std::size_t count, Value value) {
  // Comparing in thousandths groups values that print alike. NaN never equals itself, so values
  // that are not finite share infinity as their key and can form a run, written as [null,count].
  const auto key = [&](std::size_t i) {
    const double v = value(i);
    return std::isfinite(v) ? std::round(v * 1000) : std::numeric_limits<double>::infinity();
  };
  std::string out = "[";
  for (std::size_t i = 0; i < count;) {
    const double run = key(i);
    std::size_t end = i + 1;
    while (end < count && key(end) == run) ++end;
    const std::string text = json_number(value(i));
    if (out.size() > 1) out += ',';
    // A run of two is written out in full: the values 1, 1, 1, 2, 2 give [[1,3],2,2].
    if (end - i >= 3) {
      out += "[" + text + "," + std::to_string(end - i) + "]";
    } else {
      out += text;
      for (std::size_t j = i + 1; j < end; ++j) out += "," + text;
    }
    i = end;
  }
  return out + "]";
}

// The last name of a path: what follows its last / or \ (all of it when it has neither).
std::string file_part(const std::string& path) { return path.substr(path.find_last_of("/\\") + 1); }

// The files the page refers to, each source once, named below DIR as
// pictures/SCRIPT/FILE with no two names alike (nor alike but for case,
// as Windows compares them).
class PageFiles {
 public:
  // A folder of its own for a script's files.
  std::string folder_for(const ScriptReport& script) {
    // The output folder's last name is used: out/run1/ gives run1. When nothing usable is left, as
    // with an empty folder or one ending in .., the script's path stands in with its separators
    // turned to dashes, so suites/a.txt gives suites-a.txt.
    std::string from = script.output_folder;
    while (!from.empty() && (from.back() == '/' || from.back() == '\\')) from.pop_back();
    from = file_part(from);
    if (from.empty() || from.find_first_not_of('.') == std::string::npos) {
      from = script.path;
      std::replace(from.begin(), from.end(), '/', '-');
      std::replace(from.begin(), from.end(), '\\', '-');
    }
    const std::string folder = unique("pictures/", file_name(from.empty() ? "script" : from), "");
    // Reserves the subfolder's name, so an output file called references, with no extension,
    // becomes references-2 instead of colliding with the folder that holds the reference pictures.
    taken_.insert(folded(folder + "/references"));
    return folder;
  }

  // The name below DIR of `source`, a file of the script whose folder is
  // `folder`; `subfolder` ("references/" or empty) keeps a script's inputs
  // apart from its outputs.
  std::string name_for(const std::string& folder, const std::string& subfolder,
                       const std::string& source) {
    // The key leaves out the subfolder, so the first call for a source decides where it goes.
    // write_images asks before write_outputs does, so a reference picture that is also listed as
    // an output under the same path keeps its name below references/.
    const auto known = names_.find({folder, source});
    if (known != names_.end()) {
      return known->second;
    }
    std::string file = file_part(source);
    const std::size_t dot = file.find_last_of('.');
    std::string extension;
    // Splits off the extension so that a number can go before it, as in a-2.png. A dot at the very
    // start begins no extension, and a tail of more than ten bytes, dot included, stays in the
    // stem, which file_name then limits.
    if (dot != std::string::npos && dot > 0 && file.size() - dot <= 10) {
      extension = file_name(file.substr(dot), 10);
      file.resize(dot);
    }
    const std::string name =
        unique(folder + "/" + subfolder, file_name(file.empty() ? "file" : file), extension);
    names_[{folder, source}] = name;
    files_.push_back({source, name});
    return name;
  }

  // Moves the list out, hence callable on an rvalue only. Call it after the last name_for, or
  // files named later are not in the result.
  std::vector<PageFile> files() && { return std::move(files_); }

 private:
  std::string unique(const std::string& within, const std::string& stem,
                     const std::string& extension) {
    // Number 1 is the bare name, then come -2, -3 and so on until the folded form is new to
    // taken_. The insert both tests and claims it, so a name once returned is not given to another
    // file.
    for (int number = 1;; ++number) {
      const std::string name =
          within + stem + (number == 1 ? "" : "-" + std::to_string(number)) + extension;
      if (taken_.insert(folded(name)).second) {
        return name;
      }
    }
  }

  // Used for comparing, while the returned name keeps its case: Snap.png followed by snap.png
  // gives Snap.png and snap-2.png.
  static std::string folded(std::string name) {
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
  }

  std::set<std::string> taken_;
  std::map<std::pair<std::string, std::string>, std::string> names_;
  std::vector<PageFile> files_;
};

// Holds a reference into the caller's SuiteReport, which must outlive the rows. The reference also
// makes a Row unassignable, so the scripts are put in order before the rows are built.
struct Row {
  const ScriptReport& script;
  std::string id;      // the element's id: script-N
  std::string folder;  // its files' folder below DIR
};

std::string link(const std::string& name, const std::string& text) {
  return "<a href=\"" + html_attribute(percent_encoded(name)) + "\">" + html_text(text) + "</a>";
}

void write_summary(std::string& out, const SuiteReport& suite, const std::vector<Row>& rows) {
  const auto count = [](const char* kind, std::uint32_t value) {
    return std::string("<span class=\"count ") + kind + "\" data-count=\"" + std::to_string(value) +
           "\">" + std::to_string(value) + " " + kind + "</span>";
  };
  out += "<header class=\"suite\">\n<h1>panel test</h1>\n<p class=\"counts\">";
  out += count("passed", suite.counts.passed) + ", " + count("failed", suite.counts.failed) + ", " +
         count("skipped", suite.counts.skipped) + "</p>\n<dl class=\"facts\">\n";
  // Takes finished HTML, so the caller escapes the value before passing it.
  const auto fact = [&](const char* term, const std::string& value_html) {
    out += std::string("<dt>") + term + "</dt><dd>" + value_html + "</dd>\n";
  };
  fact("module", "<code>" + html_text(suite.module.path) + "</code>");
  fact("version", html_text(suite.module.version));
  fact("size", grouped(suite.module.size) + " bytes");
  fact("SHA-256", "<code>" + html_text(suite.module.sha256) + "</code>");
  fact("ran", html_text(suite.started));
  fact("took", seconds_text(suite.seconds));
  fact("command", "<code>" + html_text(suite.command_line) + "</code>");
  out += "</dl>\n";
  std::string failures;
  for (const Row& row : rows) {
    // Relies on the rows being sorted by rank: once one row is not a failure, none after it is. On
    // unsorted rows this would drop failures from the list.
    if (result_rank(row.script.result) != 0) break;
    failures += "<li><a href=\"#" + row.id + "\"><span class=\"status " +
                result_word(row.script.result) + "\">" + result_word(row.script.result) +
                "</span> " + html_text(row.script.path) + "</a> <span class=\"message\">" +
                html_text(row.script.message) + "</span></li>\n";
  }
  if (!failures.empty()) {
    out += "<nav class=\"failures\"><h2>Failures</h2><ol>\n" + failures + "</ol></nav>\n";
  }
  out += "</header>\n";
}

// Calls `line` with each line of `text`, without its \n or \r\n; a last
// line break begins no line.
template <class Line>
void for_each_line(const std::string& text, Line line) {
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string one = text.substr(at, end - at);
    // Drops one \r, so a\r\nb gives a and b. When the last line has no break, end is the text's
    // size and at then goes one past it, which ends the loop.
    if (!one.empty() && one.back() == '\r') one.pop_back();
    line(one);
    at = end + 1;
  }
}

// The log a line at a time, the module's own lines marked as its.
void write_log(std::string& out, const std::string& log) {
  out += "<section class=\"log\"><h3>Log</h3>";
  if (log.empty()) {
    out += "<p class=\"none\">nothing logged</p></section>\n";
    return;
  }
  out += "<pre>";
  for_each_line(log, [&](const std::string& line) {
    if (line.starts_with("module: ")) {
      out +=
          "<span class=\"module\" title=\"the module's own line\">" + html_text(line) + "</span>";
    } else {
      out += "<span>" + html_text(line) + "</span>";
    }
  });
  out += "</pre></section>\n";
}

// The script's text with its lines numbered, the failing line and each
// unmet step's marked.
void write_source(std::string& out, const Row& row) {
  const ScriptReport& script = row.script;
  // A line goes in if any of its steps was unmet, even when another step result for the same line
  // was met.
  std::set<std::int32_t> unmet;
  for (const protocol::StepResult& step : script.results.steps) {
    if (!step.met) unmet.insert(step.line);
  }
  out += "<section class=\"source\"><h3>Script</h3>";
  if (script.text.empty()) {
    out += "<p class=\"none\">no text</p></section>\n";
    return;
  }
  out += "<pre>";
  std::int32_t number = 1;
  for_each_line(script.text, [&](const std::string& line) {
    // The failing line's mark wins when the line is also unmet. Numbers start at 1, so a
    // failing_line of 0 marks nothing.
    const char* mark = number == script.failing_line ? " class=\"failing\""
                       : unmet.contains(number)      ? " class=\"unmet\""
                                                     : "";
    // write_row links to this id, so the two must build it alike: script-3-line-12.
    out += "<span id=\"" + row.id + "-line-" + std::to_string(number) + "\"" + mark + ">" +
           html_text(line) + "</span>";
    ++number;
  });
  out += "</pre></section>\n";
}

// Compares the path exactly as recorded and gives the first match, a pointer into results. Null
// means that no size is known, and the callers then fall back to another one or to 0.
const protocol::PictureWritten* picture_at(const protocol::PlayResults& results,
                                           const std::string& path) {
  for (const protocol::PictureWritten& picture : results.pictures) {
    if (picture.path == path) return &picture;
  }
  return nullptr;
}

// A picture's size for the page's style, when it is known.
std::string size_style(int width, int height) {
  return width > 0 && height > 0
             ? " style=\"--pw:" + std::to_string(width) + ";--ph:" + std::to_string(height) + "\""
             : std::string();
}

// The mark on the first differing pixel, when there is one.
std::string first_difference_mark(const protocol::ImageCompared& image) {
  // 0 is a real coordinate, the left or top edge, so a negative value is what stands for no
  // difference.
  return image.first_x >= 0 && image.first_y >= 0
             ? "<span class=\"first-difference\" style=\"--x:" + std::to_string(image.first_x) +
                   ";--y:" + std::to_string(image.first_y) + "\"></span>"
             : std::string();
}

// One picture of a comparison, at 1:1 times the zoom, the first differing
// pixel marked on it.
std::string picture_pane(const char* role, const std::string& name, const std::string& source,
                         int width, int height, const protocol::ImageCompared& image) {
  // role goes in unescaped as class, alt text and caption, so it must stay one of the callers'
  // fixed words; name and source are escaped.
  std::string out = std::string("<figure class=\"picture ") + role + "\"><div class=\"frame\">";
  out += "<img class=\"pixels\" src=\"" + html_attribute(percent_encoded(name)) + "\" alt=\"" +
         role + "\"" + size_style(width, height) + ">";
  out += first_difference_mark(image);
  out += std::string("</div><figcaption>") + role + " " + link(name, file_part(source));
  if (width > 0 && height > 0) {
    out += " " + std::to_string(width) + " × " + std::to_string(height);
  }
  return out + "</figcaption></figure>";
}

void write_images(std::string& out, const Row& row, PageFiles& files) {
  const protocol::PlayResults& results = row.script.results;
  if (results.images.empty()) return;
  out += "<section class=\"images\"><h3>Pictures</h3>\n";
  int index = 0;
  for (const protocol::ImageCompared& image : results.images) {
    // The index counts from 0 and keeps ids apart when one script compares several pictures:
    // script-3-image-0, script-3-image-1. The radio buttons take their name from it too, so
    // choosing a mode in one comparison leaves the others alone.
    const std::string group = row.id + "-image-" + std::to_string(index++);
    const protocol::PictureWritten* snap = picture_at(results, image.snap);
    const int snap_width = snap != nullptr ? snap->width : 0;
    const int snap_height = snap != nullptr ? snap->height : 0;
    // False also when the snap has no record, so the message below tests snap again before it
    // speaks of differing sizes. Without that test it would report an actual size of 0 × 0.
    const bool sizes_agree = image.reference_found && snap != nullptr &&
                             snap_width == image.reference_width &&
                             snap_height == image.reference_height;
    out += "<div class=\"comparison\" id=\"" + group + "\" data-mode=\"wipe\">\n";
    out += "<p class=\"comparison-facts\"><b>expect image " + html_text(image.name) +
           "</b> (line " + std::to_string(image.line) + ", after refresh " +
           std::to_string(image.refresh) + "): ";
    if (!image.reference_found) {
      out += "no reference picture";
    } else if (snap != nullptr && !sizes_agree) {
      out += "the sizes differ: reference " + std::to_string(image.reference_width) + " × " +
             std::to_string(image.reference_height) + ", actual " + std::to_string(snap_width) +
             " × " + std::to_string(snap_height);
    } else {
      out += "<span class=\"differing\" data-differing=\"" + std::to_string(image.differing) +
             "\">" + grouped(image.differing) + " pixel" + (image.differing == 1 ? "" : "s") +
             " differ</span>";
      if (image.tolerance > 0) {
        out += ", <span class=\"tolerance\">within " + grouped(image.tolerance) + "</span>";
      }
      if (image.first_x >= 0 && image.first_y >= 0) {
        out += "; the first at x " + std::to_string(image.first_x) + ", y " +
               std::to_string(image.first_y) + " (marked)";
      }
    }
    if (image.written == protocol::ReferenceChange::made) {
      out +=
          " <span class=\"reference-change made\">new reference, written by "
          "--update-references</span>";
    } else if (image.written == protocol::ReferenceChange::replaced) {
      out +=
          " <span class=\"reference-change replaced\">changed reference, written by "
          "--update-references</span>";
    }
    out += "</p>\n";
    // Wipe and blink need both pictures on the page. With a missing reference or an empty snap
    // path, the zoom and the separate panes are still written.
    const bool comparable = image.reference_found && !image.snap.empty();
    out += "<div class=\"comparison-controls\"><label>zoom <select class=\"zoom\">";
    for (const int zoom : {1, 2, 4, 8}) {
      out +=
          "<option value=\"" + std::to_string(zoom) + "\">" + std::to_string(zoom) + "×</option>";
    }
    out += "</select></label>";
    if (comparable) {
      for (const char* mode : {"wipe", "blink"}) {
        out += std::string("<label><input type=\"radio\" class=\"mode\" name=\"") + group +
               "-mode\" value=\"" + mode + "\"" + (mode[0] == 'w' ? " checked" : "") + "> " + mode +
               "</label>";
      }
    }
    out += "</div>\n<div class=\"pictures\">";
    // Kept for the overlay further down, which is written when comparable holds; in that case both
    // names have been set by then.
    std::string reference_name, snap_name;
    if (image.reference_found) {
      reference_name = files.name_for(row.folder, "references/", image.reference);
      out += picture_pane("reference", reference_name, image.reference, image.reference_width,
                          image.reference_height, image);
    } else {
      out += "<figure class=\"picture reference missing\"><figcaption>no reference at " +
             html_text(image.reference) + "</figcaption></figure>";
    }
    if (!image.snap.empty()) {
      snap_name = files.name_for(row.folder, "", image.snap);
      out += picture_pane("actual", snap_name, image.snap, snap_width, snap_height, image);
    }
    if (!image.difference.empty()) {
      const protocol::PictureWritten* difference = picture_at(results, image.difference);
      // A difference picture with no record of its own takes the snap's size; if that is 0 too, no
      // size is written.
      out += picture_pane("difference", files.name_for(row.folder, "", image.difference),
                          image.difference, difference != nullptr ? difference->width : snap_width,
                          difference != nullptr ? difference->height : snap_height, image);
    }
    if (comparable) {
      out += "<figure class=\"picture compare\"><div class=\"frame stack\">";
      out += "<img class=\"pixels under\" src=\"" +
             html_attribute(percent_encoded(reference_name)) + "\" alt=\"reference\"" +
             size_style(image.reference_width, image.reference_height) + ">";
      out += "<img class=\"pixels over\" src=\"" + html_attribute(percent_encoded(snap_name)) +
             "\" alt=\"actual\"" + size_style(snap_width, snap_height) + ">";
      out += "<span class=\"wipe-edge\"></span>" + first_difference_mark(image);
      out +=
          "</div><figcaption><span class=\"wipe-control\">reference <input type=\"range\" "
          "class=\"wipe\" min=\"0\" max=\"100\" value=\"50\" aria-label=\"wipe from reference "
          "to actual\"> actual</span><span class=\"blink-label\">showing <b>reference</b>"
          "</span></figcaption></figure>";
    }
    out += "</div>\n</div>\n";
  }
  out += "</section>\n";
}

// The timeline and its marks as the page's script draws them.
std::string timeline_json(const SuiteReport& suite, const ScriptReport& script) {
  const protocol::Timeline& timeline = script.results.timeline;
  std::string out = "{\"refreshes\":" + std::to_string(timeline.refreshes) +
                    ",\"every\":" + std::to_string(timeline.every);
  if (suite.throttle_low < suite.throttle_high) {
    out += ",\"range\":[" + json_number(suite.throttle_low) + "," +
           json_number(suite.throttle_high) + "]";
  }
  const std::vector<protocol::TimelinePoint>& points = timeline.points;
  // The refreshes as the steps between them, from 0.
  out += ",\"steps\":" + json_runs(points.size(), [&](std::size_t i) {
           // Differences let evenly spaced refreshes collapse into one run: 0, 10, 20, 30 become
           // the steps 0, 10, 10, 10, written [0,[10,3]]. The first step is the first point's own
           // refresh, so a running sum restores the numbers.
           return static_cast<double>(points[i].refresh - (i > 0 ? points[i - 1].refresh : 0));
         });
  // Throttles first, then levers: two arrays of four columns, one column per engine, with one
  // value per point so that they line up with the expanded steps.
  for (const bool levers : {false, true}) {
    out += levers ? ",\"levers\":[" : ",\"throttles\":[";
    for (std::size_t engine = 0; engine < 4; ++engine) {
      out += (engine > 0 ? "," : "") + json_runs(points.size(), [&](std::size_t i) {
               return levers ? points[i].levers[engine] : points[i].throttles[engine];
             });
    }
    out += "]";
  }
  out += ",\"events\":[";
  for (std::size_t i = 0; i < script.results.events.size(); ++i) {
    const protocol::EventSent& event = script.results.events[i];
    out += (i > 0 ? ",[" : "[") + std::to_string(event.refresh) + "," + std::to_string(event.line) +
           "," + json_string(hex(event.event_id)) + "," + std::to_string(event.value) + "]";
  }
  out += "],\"checks\":[";
  std::set<std::int32_t> lines_with_steps;
  bool first = true;
  const auto check = [&](std::uint64_t refresh, std::int32_t line, bool met,
                         const std::string& text) {
    // A check is [refresh, line, 1 or 0, text]. first tracks the comma, because two loops add to
    // the same array and either may add nothing.
    out += (first ? "[" : ",[") + std::to_string(refresh) + "," + std::to_string(line) + "," +
           (met ? "1" : "0") + "," + json_string(text) + "]";
    first = false;
  };
  for (const protocol::StepResult& step : script.results.steps) {
    lines_with_steps.insert(step.line);
    check(step.refresh, step.line, step.met,
          step.kind + (step.met ? ": met" : ": " + step.message));
  }
  for (const protocol::ImageCompared& image : script.results.images) {
    // A comparison whose line already has a step result is skipped, so that it gets no second
    // mark. This needs the loop over the steps to have finished, since that loop fills the set.
    if (lines_with_steps.contains(image.line)) continue;
    // The tolerance is inclusive: at 5, five differing pixels are met and six are not. A missing
    // reference is unmet whatever the count.
    const bool met = image.reference_found && image.differing <= image.tolerance;
    check(image.refresh, image.line, met, "expect image " + image.name);
  }
  return out + "]}";
}

void write_chart(std::string& out, const SuiteReport& suite, const Row& row) {
  const protocol::Timeline& timeline = row.script.results.timeline;
  out += "<section class=\"levers\"><h3>The levers' curves</h3>\n";
  if (timeline.points.empty()) {
    out += "<p class=\"none\">no timeline: the play sent no refresh</p></section>\n";
    return;
  }
  if (timeline.every > 1) {
    out += "<p class=\"thinned\" data-every=\"" + std::to_string(timeline.every) +
           "\">Thinned: one refresh in " + grouped(timeline.every) + " shown, " +
           grouped(timeline.points.size()) + " of " + grouped(timeline.refreshes) + ".</p>\n";
  }
  out += "<ul class=\"legend\">";
  for (int engine = 1; engine <= 4; ++engine) {
    out += "<li class=\"engine-" + std::to_string(engine) + "\">engine " + std::to_string(engine) +
           "</li>";
  }
  out +=
      "<li class=\"mark-event\">key event sent</li><li class=\"mark-met\">expectation "
      "met</li><li class=\"mark-unmet\">not met</li></ul>\n";
  // Browsers decode no entities inside a script element and do not run one of type
  // application/json. The JSON therefore goes in without html_text and depends on json_string to
  // keep a closing tag out of it.
  out += "<script type=\"application/json\" class=\"timeline\">" +
         timeline_json(suite, row.script) +
         "</script>\n<div class=\"chart\"></div>\n<p class=\"readout\">Point at the chart for a "
         "refresh's values.</p>\n</section>\n";
}

// What a picture is, as its output's line says.
const char* kind_word(protocol::PictureKind kind) {
  switch (kind) {
    case protocol::PictureKind::snap:
      return "snap";
    case protocol::PictureKind::compared:
      return "expect image";
    case protocol::PictureKind::difference:
      return "difference";
    case protocol::PictureKind::reference:
      return "reference written";
    case protocol::PictureKind::animation:
      return "animation";
    case protocol::PictureKind::render:
      return "render";
  }
  return "picture";
}

void write_outputs(std::string& out, const Row& row, PageFiles& files) {
  const ScriptReport& script = row.script;
  out += "<section class=\"outputs\"><h3>Outputs</h3>";
  if (!script.output_folder.empty()) {
    out += "<p>in <code>" + html_text(script.output_folder) + "</code></p>";
  }
  if (script.results.pictures.empty()) {
    out += "<p class=\"none\">no pictures written</p></section>\n";
    return;
  }
  out += "<ul>";
  for (const protocol::PictureWritten& picture : script.results.pictures) {
    // For a picture that write_images has named, this gives the same name again and adds no second
    // entry to the file list.
    out += "<li>" + link(files.name_for(row.folder, "", picture.path), file_part(picture.path)) +
           " <span class=\"kind\">" + kind_word(picture.kind) +
           (picture.name.empty() ? "" : " " + html_text(picture.name)) + ", " +
           std::to_string(picture.width) + " × " + std::to_string(picture.height) + "</span></li>";
  }
  out += "</ul></section>\n";
}

void write_row(std::string& out, const SuiteReport& suite, const Row& row, PageFiles& files) {
  const ScriptReport& script = row.script;
  const char* word = result_word(script.result);
  out += "<details class=\"script " + std::string(word) + "\" id=\"" + row.id +
         "\" data-script=\"" + html_attribute(script.path) + "\" data-result=\"" + word + "\"" +
         (result_rank(script.result) == 0 ? " open" : "") + ">\n";
  out += "<summary><span class=\"status " + std::string(word) + "\">" + word +
         "</span> <span class=\"path\">" + html_text(script.path) +
         "</span> <span class=\"seconds\">" + seconds_text(script.seconds) + "</span>";
  if (!script.message.empty()) {
    out += " <span class=\"message\">" + html_text(script.message) + "</span>";
  }
  out += "</summary>\n<div class=\"script-body\">\n";
  std::string facts;
  // Source lines are numbered from 1, so 0 or less means that there is no line to link to.
  if (script.failing_line > 0) {
    facts += std::string(script.result == ScriptResult::error ? "ended at " : "failed at ") +
             "<a href=\"#" + row.id + "-line-" + std::to_string(script.failing_line) + "\">line " +
             std::to_string(script.failing_line) + "</a>";
  }
  if (script.results.totals) {
    // Totals are optional: without them an error is explained in words, while any other result
    // shows no play figures.
    const protocol::PlayTotals& totals = *script.results.totals;
    facts += (facts.empty() ? "" : "; ") + grouped(totals.refreshes) + " refreshes, " +
             grouped(totals.frames) + " frames, " + grouped(totals.expectations_met) +
             " expectations met, " + seconds_text(totals.seconds) + " in the worker";
  } else if (script.result == ScriptResult::error) {
    facts += (facts.empty() ? "" : "; ") + std::string("the play did not reach its end");
  }
  if (!facts.empty()) {
    out += "<p class=\"totals\">" + facts + "</p>\n";
  }
  // A skipped script gets no comparisons and no chart, but its log, text and outputs still follow.
  if (script.result != ScriptResult::skipped) {
    write_images(out, row, files);
    write_chart(out, suite, row);
  }
  out += "<div class=\"texts\">\n";
  write_log(out, script.log);
  write_source(out, row);
  out += "</div>\n";
  write_outputs(out, row, files);
  out += "</div>\n</details>\n";
}

}  // namespace

ReportPage make_report_page(const SuiteReport& suite) {
  // Pointers are sorted, so no report is copied, and the stable sort keeps suite order within a
  // rank: passed A, failed B, skipped C, error D come out as B, D, C, A.
  std::vector<const ScriptReport*> ordered;
  for (const ScriptReport& script : suite.scripts) ordered.push_back(&script);
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) {
    return result_rank(a->result) < result_rank(b->result);
  });
  PageFiles files;
  std::vector<Row> rows;
  for (const ScriptReport* script : ordered) {
    // The size is read before the row is added, so the first is script-1. Folders are claimed in
    // this same order, so of two scripts with one folder name the earlier on the page keeps it and
    // the later gets -2.
    rows.push_back(
        {*script, "script-" + std::to_string(rows.size() + 1), files.folder_for(*script)});
  }

  const std::string counts = std::to_string(suite.counts.passed) + " passed, " +
                             std::to_string(suite.counts.failed) + " failed, " +
                             std::to_string(suite.counts.skipped) + " skipped";
  std::string out;
  out.reserve(4096 + suite.scripts.size() * 4096);
  out +=
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>panel "
      "test: " +
      counts + "</title>\n<style>\n";
  // Style and script go in raw, since entities are not decoded inside those elements. Neither text
  // may therefore contain its element's closing tag.
  out += page_style();
  out += "</style>\n</head>\n<body>\n";
  write_summary(out, suite, rows);
  out += "<main>\n";
  for (const Row& row : rows) write_row(out, suite, row, files);
  out += "</main>\n<script>\n";
  out += page_script();
  out += "</script>\n</body>\n</html>\n";
  // The file list is taken here because the calls to write_row above are what fill it.
  return {std::move(out), std::move(files).files()};
}

}  // namespace report
