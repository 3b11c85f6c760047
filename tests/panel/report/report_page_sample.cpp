// Writes a suite's report page from records made as a run of the real
// module sends them, for the page's tests in a browser and its bench: the
// scripts' texts and logs, key events, expectations, timelines with the
// levers' 18-refresh glide, and real pictures (a reference, the actual
// snap with lever 2 standing lower, and their difference).
//   report_page_sample REFERENCE.png OUT [--scripts N]
// OUT/run/ gets the run's files, OUT/report/ the page with its files copied
// beside it, OUT/sample.json what the page was made from, for the test to
// hold the page against. With --scripts N, a suite of N scripts (most
// passed, one in 50 failing with pictures), and it prints how long making
// the page took.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "panel/files/gif.h"
#include "panel/files/png.h"
#include "panel/report/page_text.h"
#include "panel/report/suite_report.h"
#include "panel/simulator/limits.h"

namespace fs = std::filesystem;

namespace {

// Builds the records of a suite run by hand, makes the report page from them and writes both out.
// The makers of scripts that run write the script's text, replay it on a Play and shape the log
// and message to match; the line numbers in those calls are positions in the text, so the two must
// change together. make_sample writes the pictures below the run folder, counts the results and
// then makes the records' paths absolute, which has to happen before main builds the page and
// copies its files. sample_json reads the same SuiteReport as the page.
constexpr std::uint32_t THROTTLE_1_SET = 0x1011C;
constexpr int LEVER_HISTORY = 18;
constexpr double LEVER_SCALE = -0.0061;  // design pixels per throttle unit

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  // A file that cannot be opened gives an empty vector, not an error, so it is the caller that has
  // to notice, as make_pictures does by checking what was decoded.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_text(const fs::path& path, const std::string& text) {
  // Goes out in binary, so a line break stays one byte on Windows too and the file holds the very
  // bytes of the text.
  write_bytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<dib::Colour> pixels;
};

void write_png(const fs::path& path, const Picture& picture) {
  write_bytes(path, encode_png(picture.width, picture.height, picture.pixels.data()));
}

void write_gif(const fs::path& path, const std::vector<const Picture*>& frames) {
  std::vector<std::uint8_t> bytes;
  // The first frame sets the size and add_frame is handed bare pixels, so frames must not be empty
  // and the others must be of that same size.
  GifEncoder gif(frames[0]->width, frames[0]->height, 6,
                 [&](const std::uint8_t* data, std::size_t size) {
                   bytes.insert(bytes.end(), data, data + size);
                 });
  for (const Picture* frame : frames) gif.add_frame(frame->pixels.data());
  gif.finish();
  write_bytes(path, bytes);
}

// A play as the worker records it: refreshes with the levers gliding to the
// mean of their last 18 throttle values, the key events sent (applied to
// their engines' throttles, as play applies them) and the steps' results.
class Play {
 public:
  // Filled in call order and moved out whole by the script makers; what they still need from it is
  // read before that.
  protocol::PlayResults results;

  void update(int count) {
    for (int i = 0; i < count; ++i) {
      ++refresh_;
      protocol::TimelinePoint point;
      point.refresh = refresh_;
      for (std::size_t engine = 0; engine < 4; ++engine) {
        // One slot per refresh, the oldest overwritten. After zeros, a throttle of 8076 moves the
        // lever to 8076 / 18 * -0.0061, about -2.74, at the first refresh and to -49.26 at the
        // 18th, when the last zero is gone.
        history_[engine][next_] = throttles_[engine];
        double sum = 0;
        for (const double value : history_[engine]) sum += value;
        point.throttles[engine] = throttles_[engine];
        point.levers[engine] = sum / LEVER_HISTORY * LEVER_SCALE;
      }
      // The four engines share this position, so it moves on after all of them have stored their
      // value.
      next_ = (next_ + 1) % LEVER_HISTORY;
      results.timeline.points.push_back(point);
      results.timeline.refreshes = refresh_;
    }
  }
  // Engines count from 1 here and the arrays from 0, so 0 is no engine. Unlike send, set leaves no
  // key event; both show in the levers from the next update on.
  void set(std::size_t engine, double value) { throttles_[engine - 1] = value; }
  void send(std::int32_t line, std::size_t engine, std::int32_t value) {
    // The event carries the last refresh run: sent after update(10) it has refresh 10, and the
    // first point with the new throttle is 11. Engine 3 gives 0x1011C + 2 = 0x1011E.
    results.events.push_back(
        {line, refresh_, THROTTLE_1_SET + static_cast<std::uint32_t>(engine - 1), value});
    throttles_[engine - 1] = value;
  }
  void step(std::int32_t line, const std::string& kind, bool met, const std::string& message = "") {
    // Stamped with the last refresh run, so a script's update is recorded after its refreshes: an
    // update 30 that follows an update 10 stands at refresh 40.
    results.steps.push_back({line, refresh_, kind, met, message});
  }
  double lever(std::size_t engine) const {
    return results.timeline.points.back().levers[engine - 1];
  }
  std::uint64_t refresh() const { return refresh_; }
  void finish(double seconds) {
    std::uint32_t met = 0;
    for (const protocol::StepResult& step : results.steps) met += step.met ? 1 : 0;
    // A snapshot: steps or refreshes added after this are not in the totals.
    results.totals =
        protocol::PlayTotals{refresh_, static_cast<std::uint32_t>(refresh_), seconds, met};
  }

 private:
  std::uint64_t refresh_ = 0;
  std::array<double, 4> throttles_{};
  std::array<std::array<double, LEVER_HISTORY>, 4> history_{};
  std::size_t next_ = 0;
};

// The play's report as the worker writes it: each line of the script as it
// runs, and what happened.
std::string numbered(int line, const std::string& text) {
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "%4d  ", line);
  return prefix + text + "\n";
}

struct Pictures {
  Picture reference, actual, difference;
  std::uint64_t differing = 0;
  // Both stay -1 while no pixel differs.
  int first_x = -1, first_y = -1;
};

// The actual snap: the reference with lever 2's handle standing 7 pixels
// lower, as 7000 in place of 8076 draws it; and their difference with
// matching pixels dimmed and differing ones red.
Pictures make_pictures(const fs::path& reference_png) {
  const auto decoded = decode_png(read_bytes(reference_png));
  if (!decoded) throw std::runtime_error("no PNG: " + reference_png.string());
  Pictures out;
  out.reference = {decoded->width, decoded->height, decoded->pixels};
  out.actual = out.reference;
  const int w = out.reference.width, h = out.reference.height;
  // Row y takes the reference's row y - 7, from row 129 showing 122 to row 80 showing 73, in
  // columns 50 to 89. The limits on h and w keep a smaller picture within its pixels; one of 80
  // rows or fewer stays as it is, with no difference to show.
  for (int y = std::min(h, 130) - 1; y >= 80; --y) {
    for (int x = 50; x < 90 && x < w; ++x) {
      out.actual.pixels[static_cast<std::size_t>(y * w + x)] =
          out.reference.pixels[static_cast<std::size_t>((y - 7) * w + x)];
    }
  }
  out.difference = out.reference;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const auto at = static_cast<std::size_t>(y * w + x);
      dib::Colour& d = out.difference.pixels[at];
      if (out.reference.pixels[at] == out.actual.pixels[at]) {
        d = {static_cast<std::uint8_t>(d.red / 3), static_cast<std::uint8_t>(d.green / 3),
             static_cast<std::uint8_t>(d.blue / 3)};
      } else {
        d = {255, 0, 0};
        // Counts the pixel and, for the first one alone, keeps its place. The scan goes row by row
        // from the left, so that is the leftmost differing pixel of the lowest y that has one.
        if (out.differing++ == 0) {
          out.first_x = x;
          out.first_y = y;
        }
      }
    }
  }
  return out;
}

// A string as JSON for sample.json: control bytes escaped, other bytes as
// they are (the hostile line's stray byte too: the test reads the file with
// surrogateescape).
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    // char may be signed, which would make the bytes of é or a 0xFF negative and so less than
    // 0x20; the cast keeps them out of the escaping.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

// The hostile lines a module may print: markup, a script, a control byte
// and a byte of no UTF-8 character. None may do anything on the page.
const char* const HOSTILE_LINE =
    "module: <script>window.injected = 1</script><img src=x onerror=\"window.injected = 2\"> "
    "\x1B[31mred\x1B[0m \xFF & done";

// A press on an engine's strip and the glide that follows; with `more`
// refreshes (a longer script), a drag higher and a second glide after them.
report::ScriptReport passing_script(const std::string& path, const std::string& folder, int engine,
                                    int more = 0) {
  const std::string n = std::to_string(engine);
  // The strips lie 40 apart from x = 20, so engine 3 is pressed at x = 100, as in var_script.
  // engine must be 1 to 4: it also picks the event's last digit out of CDEF.
  const std::string x = std::to_string(20 + 40 * (engine - 1));
  const std::string event = "0x1011" + std::string(1, "CDEF"[engine - 1]) + " ";
  std::vector<std::string> text = {
      "# A press on engine " + n + "'s strip at y = 145 sets 8076;",
      "# the lever glides there over 18 refreshes.",
      "size 170 286",
      "update 10",
      "press " + x + " 145",
      "expect event throttle-" + n + "-set 8076",
      "release",
      "update 30",
      "expect var throttle-lever-" + n + " 8076",
      "expect lever " + n + " -49.26",
  };
  Play play;
  play.update(10);
  play.send(5, static_cast<std::size_t>(engine), 8076);
  play.step(5, "press", true);
  play.step(6, "expect event", true);
  play.step(7, "release", true);
  play.update(30);
  play.step(8, "update", true);
  play.step(9, "expect var", true);
  play.step(10, "expect lever", true);
  std::string log;
  for (int line = 3; line <= 10; ++line) {
    log += numbered(line, text[static_cast<std::size_t>(line - 1)]);
    if (line == 5) {
      log += "    event " + event + "8076 (throttle-" + n + "-set) -> throttle-lever-" + n + "\n";
    }
  }
  if (more > 0) {
    text.insert(text.end(), {"update " + std::to_string(more), "press " + x + " 100",
                             "drag " + x + " 100", "expect event throttle-" + n + "-set 10654",
                             "release", "update 18", "expect lever " + n + " -64.99"});
    play.update(more);
    play.step(11, "update", true);
    play.send(12, static_cast<std::size_t>(engine), 10654);
    play.step(12, "press", true);
    play.step(13, "drag", true);
    play.step(14, "expect event", true);
    play.step(15, "release", true);
    // Exactly the length of the history: the last 8076 leaves it at the 18th refresh, and the
    // lever stands at 10654 * -0.0061 = -64.9894.
    play.update(18);
    play.step(16, "update", true);
    play.step(17, "expect lever", true);
    for (int line = 11; line <= 17; ++line) {
      log += numbered(line, text[static_cast<std::size_t>(line - 1)]);
      if (line == 12) {
        log +=
            "    event " + event + "10654 (throttle-" + n + "-set) -> throttle-lever-" + n + "\n";
      }
    }
  }
  // Must come before the log, which reads the totals, and the log before the move that empties
  // play.results.
  play.finish(0.08);
  // The GIF is named after its folder: out/engines-drag-engine-1 gives
  // out/engines-drag-engine-1/engines-drag-engine-1.gif. It is not written here; make_sample adds
  // the file when it finds none.
  const std::string animation = folder + "/" + fs::path(folder).filename().string() + ".gif";
  log += "wrote " + animation + "\n" + std::to_string(play.refresh()) + " frames in " + animation +
         ", " + std::to_string(play.results.totals->expectations_met) + " expectation(s) met\n";
  report::ScriptReport script;
  script.path = path;
  script.seconds = 0.12;
  script.text = join_lines(text);
  script.output_folder = folder;
  script.log = log;
  script.results = std::move(play.results);
  script.results.pictures.push_back(
      {0, 0, protocol::PictureKind::animation, "", animation, 170, 286});
  return script;
}

// The failing expect image: four throttles set apart, lever 2 standing
// lower than the reference shows.
report::ScriptReport image_script(const fs::path& run, const std::string& suite_folder,
                                  const std::string& name, const Pictures& pictures) {
  // The spaces, the & and the é put characters into the paths that HTML or a URL has to escape.
  const std::string script_folder = suite_folder + "/pictures & co";
  const std::string reference = script_folder + "/four throttles, été.png";
  const std::string out = "out/pictures-" + name;
  const std::vector<std::string> text = {
      "# The gauge settled at four throttles, against its reference picture.",
      "size 170 286",
      "update 10",
      "set throttle-lever-1 16383",
      "set throttle-lever-2 7000",
      "set throttle-lever-3 0",
      "set throttle-lever-4 -4096",
      "update 30",
      "expect image " + name + " \"four throttles, été.png\" within 40",
  };
  Play play;
  play.update(10);
  play.set(1, 16383);
  // 1076 below 8076 comes to 1076 * 0.0061 = 6.56 design pixels, the 7 by which make_pictures
  // lowers the handle.
  play.set(2, 7000);
  play.set(3, 0);
  play.set(4, -4096);
  for (int line = 4; line <= 7; ++line) play.step(line, "set", true);
  play.update(30);
  play.step(8, "update", true);
  const std::string snap = out + "/" + name + ".png";
  const std::string difference = out + "/" + name + ".diff.png";
  const std::string message =
      script_folder.substr(suite_folder.size() + 1) + "/" + name + ".panel:9: " + snap +
      " differs from " + reference + " in " + std::to_string(pictures.differing) +
      " pixel(s), the first at (" + std::to_string(pictures.first_x) + ", " +
      std::to_string(pictures.first_y) + "); the difference is in " + difference;
  // The step takes the message without its place: the first colon followed by a space comes after
  // the line number, so the step's text starts at the snap's path.
  play.step(9, "expect image", false, message.substr(message.find(": ") + 2));
  play.finish(0.09);

  // Written below run under the same relative names the records hold; make_sample later puts run
  // in front of those.
  write_png(run / reference, pictures.reference);
  write_png(run / snap, pictures.actual);
  write_png(run / difference, pictures.difference);
  // With this file in place make_sample's own animation step leaves it alone, so the two frames
  // stay.
  write_gif(run / out / (name + ".gif"), {&pictures.reference, &pictures.actual});

  report::ScriptReport script;
  script.path = script_folder + "/" + name + ".panel";
  script.result = report::ScriptResult::failed;
  script.seconds = 0.16;
  script.failing_line = 9;
  script.message = message;
  script.text = join_lines(text);
  script.output_folder = out;
  std::string log;
  for (int line = 2; line <= 9; ++line)
    log += numbered(line, text[static_cast<std::size_t>(line - 1)]);
  log += "wrote " + snap + "\nwrote " + difference + "\n";
  script.log = log;
  script.results = std::move(play.results);
  const int w = pictures.reference.width, h = pictures.reference.height;
  script.results.pictures = {
      {9, 0, protocol::PictureKind::compared, name, snap, w, h},
      {9, 0, protocol::PictureKind::difference, name, difference, w, h},
      {0, 0, protocol::PictureKind::animation, "", out + "/" + name + ".gif", w, h},
  };
  protocol::ImageCompared image;
  image.line = 9;
  // Read from script.results, since play.results has been moved from; it is 40, the 10 and 30
  // refreshes run.
  image.refresh = script.results.timeline.refreshes;
  image.name = name;
  image.snap = snap;
  image.reference = reference;
  image.difference = difference;
  image.reference_found = true;
  image.reference_width = w;
  image.reference_height = h;
  image.differing = pictures.differing;
  image.first_x = pictures.first_x;
  image.first_y = pictures.first_y;
  image.tolerance = 40;
  script.results.images.push_back(image);
  return script;
}

// The failing expect var: engine 3 set by a press, then expected at
// another value.
report::ScriptReport var_script(const std::string& path, const std::string& folder) {
  const std::vector<std::string> text = {
      "# Engine 3 pressed at y = 145, then expected at 9509.",
      "size 170 286",
      "update 10",
      "press 100 145",
      "expect event throttle-3-set 8076",
      "release",
      "update 30",
      "expect lever 3 -49.26",
      "expect var throttle-lever-3 9509",
      "update 5",
  };
  Play play;
  play.update(10);
  play.send(4, 3, 8076);
  play.step(4, "press", true);
  play.step(5, "expect event", true);
  play.step(6, "release", true);
  play.update(30);
  play.step(7, "update", true);
  play.step(8, "expect lever", true);
  const std::string what = "expected throttle-lever-3 (198) 9509, got 8076";
  play.step(9, "expect var", false, what);
  play.finish(0.07);
  report::ScriptReport script;
  script.path = path;
  script.result = report::ScriptResult::failed;
  script.seconds = 0.11;
  script.failing_line = 9;
  script.message = path + ":9: " + what;
  script.text = join_lines(text);
  script.output_folder = folder;
  std::string log;
  for (int line = 2; line <= 9; ++line) {
    log += numbered(line, text[static_cast<std::size_t>(line - 1)]);
    if (line == 4) log += "    event 0x1011E 8076 (throttle-3-set) -> throttle-lever-3\n";
  }
  script.log = log;
  script.results = std::move(play.results);
  return script;
}

// A crash: the module faults in update, 4 refreshes into a glide; its own
// lines in the log hold markup, a control byte and a stray byte, and a
// comment of the script markup, which the log shows too.
report::ScriptReport crash_script(const std::string& path, const std::string& folder) {
  const std::vector<std::string> text = {
      "# Engine 4 to full, and the module crashes while the lever glides.",
      "size 170 286",
      "update 10",
      "set throttle-lever-4 16383  # full <img src=x onerror=\"window.injected = 3\">",
      "update 20",
  };
  Play play;
  play.update(10);
  play.set(4, 16383);
  play.step(4, "set", true);
  play.update(4);
  report::ScriptReport script;
  script.path = path;
  script.result = report::ScriptResult::error;
  script.seconds = 0.31;
  script.failing_line = 5;
  script.message =
      "build/gau/queltTovrThrottles.gau: the module crashed in update (exception "
      "0xC0000005 at 0x6F581770)";
  script.text = join_lines(text);
  script.output_folder = folder;
  // The hostile line ends in a carriage return and a line feed, the lines around it in a line feed
  // alone, so the log mixes both.
  script.log = numbered(2, text[1]) + numbered(3, text[2]) + numbered(4, text[3]) +
               numbered(5, text[4]) + "module: engine 4 history at 4 of 18\n" + HOSTILE_LINE +
               "\r\n" + "panel: " + script.message + "\n";
  script.results = std::move(play.results);
  return script;
}

report::ScriptReport skipped_script(const std::string& path) {
  report::ScriptReport script;
  script.path = path;
  script.result = report::ScriptResult::skipped;
  script.message = "not run: interrupted";
  script.text = "update 18\nexpect lever 1 0\n";
  return script;
}

report::SuiteReport make_sample(const fs::path& run, const fs::path& reference_png, int scripts) {
  report::SuiteReport suite;
  suite.module = {"build/gau/queltTovrThrottles.gau", "1.0.0", 103424,
                  "5f2c0a8b9d1e3f4a6b7c8d9e0f1a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c"};
  suite.started = "2026-11-02 14:05:31 UTC";
  suite.throttle_low = limits::THROTTLE_MIN;
  suite.throttle_high = limits::THROTTLE_MAX;
  const Pictures pictures = make_pictures(reference_png);
  const auto animation = [&](const report::ScriptReport& script) {
    for (const protocol::PictureWritten& picture : script.results.pictures) {
      // Reaches the GIFs of the passing scripts, which get a single frame; image_script has
      // written its own, and the other scripts list no picture.
      if (picture.kind == protocol::PictureKind::animation && !fs::exists(run / picture.path)) {
        write_gif(run / picture.path, {&pictures.reference});
      }
    }
  };
  if (scripts <= 0) {
    suite.scripts.push_back(
        passing_script("suite/engines/drag-engine-1.panel", "out/engines-drag-engine-1", 1));
    suite.scripts.push_back(image_script(run, "suite", "four-throttles", pictures));
    suite.scripts.push_back(
        var_script("suite/engines/engine-3-at-9509.panel", "out/engines-engine-3-at-9509"));
    suite.scripts.push_back(
        crash_script("suite/crash while gliding.panel", "out/crash while gliding"));
    suite.scripts.push_back(skipped_script("suite/zz-late.panel"));
  } else {
    for (int i = 0; i < scripts; ++i) {
      const std::string name = "script-" + std::to_string(i + 1);
      // Scripts 8, 58, 108 and so on fail with pictures, and 22, 122 and so on fail on a variable;
      // the two never meet, as 21 % 50 is 21, not 7. Of 100 scripts, 2 fail with pictures and 1 on
      // a variable. A suite of 7 or fewer has neither.
      if (i % 50 == 7) {
        suite.scripts.push_back(image_script(run, "suite", name, pictures));
      } else if (i % 100 == 21) {
        suite.scripts.push_back(var_script("suite/vars/" + name + ".panel", "out/vars-" + name));
      } else {
        // A few hundred refreshes each.
        suite.scripts.push_back(passing_script("suite/engines/" + name + ".panel",
                                               "out/engines-" + name, 1 + i % 4, 150 + i % 200));
      }
    }
  }
  for (const report::ScriptReport& script : suite.scripts) {
    animation(script);
    switch (script.result) {
      case report::ScriptResult::passed:
        ++suite.counts.passed;
        break;
      case report::ScriptResult::failed:
      case report::ScriptResult::error:
        // An error counts as failed, so the fixed suite's two failures and its crash make 3.
        ++suite.counts.failed;
        break;
      case report::ScriptResult::skipped:
        ++suite.counts.skipped;
        break;
    }
    suite.seconds += script.seconds;
  }
  suite.command_line =
      "panel test build/gau/queltTovrThrottles.gau suite -o out --report \"report & co\"";
  // The records name the files as the user's side opens them.
  const auto opened = [&](std::string& path) {
    // An empty path stays empty: joined, it would name the run folder itself. Messages and logs
    // keep the short paths.
    if (!path.empty()) path = (run / fs::u8path(path)).string();
  };
  for (report::ScriptReport& script : suite.scripts) {
    for (protocol::PictureWritten& picture : script.results.pictures) opened(picture.path);
    for (protocol::ImageCompared& image : script.results.images) {
      opened(image.snap);
      opened(image.reference);
      opened(image.difference);
    }
  }
  return suite;
}

const char* result_name(report::ScriptResult result) {
  switch (result) {
    case report::ScriptResult::passed:
      return "passed";
    case report::ScriptResult::failed:
      return "failed";
    case report::ScriptResult::error:
      return "error";
    case report::ScriptResult::skipped:
      return "skipped";
  }
  return "";
}

// What the page was made from, for the browser test: the counts, each
// script's result in the order given, its key events and expectations, its
// timeline, and the pictures' facts.
std::string sample_json(const report::SuiteReport& suite) {
  std::string out = "{\"counts\":{\"passed\":" + std::to_string(suite.counts.passed) +
                    ",\"failed\":" + std::to_string(suite.counts.failed) +
                    ",\"skipped\":" + std::to_string(suite.counts.skipped) +
                    "},\n\"hostile\":" + quoted(HOSTILE_LINE) + ",\n\"scripts\":[\n";
  for (std::size_t i = 0; i < suite.scripts.size(); ++i) {
    const report::ScriptReport& script = suite.scripts[i];
    // The separator goes in front of the entries after the first, here and in the lists below, as
    // JSON allows no comma after the last.
    out += std::string(i > 0 ? ",\n" : "") + "{\"path\":" + quoted(script.path) + ",\"result\":\"" +
           result_name(script.result) +
           "\",\"failing_line\":" + std::to_string(script.failing_line) +
           ",\"refreshes\":" + std::to_string(script.results.timeline.refreshes) + ",\"events\":[";
    for (std::size_t e = 0; e < script.results.events.size(); ++e) {
      const protocol::EventSent& event = script.results.events[e];
      // Refresh, line and value are told apart by position alone, as are the three in checks, so a
      // reader of sample.json depends on this order.
      out += (e > 0 ? "," : "") + std::string("[") + std::to_string(event.refresh) + "," +
             std::to_string(event.line) + "," + std::to_string(event.value) + "]";
    }
    out += "],\"checks\":[";
    for (std::size_t s = 0; s < script.results.steps.size(); ++s) {
      const protocol::StepResult& step = script.results.steps[s];
      out += (s > 0 ? "," : "") + std::string("[") + std::to_string(step.refresh) + "," +
             std::to_string(step.line) + "," + (step.met ? "true" : "false") + "]";
    }
    out += "],\"points\":[";
    for (std::size_t p = 0; p < script.results.timeline.points.size(); ++p) {
      const protocol::TimelinePoint& point = script.results.timeline.points[p];
      char text[256];
      // %g gives six significant digits, enough for a throttle such as 16383 or -4096; the levers
      // get six decimals, -49.263600 for one at 8076. text must have room for the whole point, as
      // snprintf cuts what does not fit.
      std::snprintf(text, sizeof text, "%s[%llu,%g,%g,%g,%g,%.6f,%.6f,%.6f,%.6f]", p > 0 ? "," : "",
                    static_cast<unsigned long long>(point.refresh), point.throttles[0],
                    point.throttles[1], point.throttles[2], point.throttles[3], point.levers[0],
                    point.levers[1], point.levers[2], point.levers[3]);
      out += text;
    }
    out += "],\"images\":[";
    for (std::size_t m = 0; m < script.results.images.size(); ++m) {
      const protocol::ImageCompared& image = script.results.images[m];
      out += (m > 0 ? "," : "") + std::string("{\"width\":") +
             std::to_string(image.reference_width) +
             ",\"height\":" + std::to_string(image.reference_height) +
             ",\"differing\":" + std::to_string(image.differing) +
             ",\"tolerance\":" + std::to_string(image.tolerance) + ",\"first\":[" +
             std::to_string(image.first_x) + "," + std::to_string(image.first_y) + "]}";
    }
    out += "]}";
  }
  return out + "\n]}\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 5 && std::strcmp(argv[3], "--scripts") == 0)) {
    std::cerr << "usage: report_page_sample REFERENCE.png OUT [--scripts N]\n";
    return 2;
  }
  try {
    const fs::path out = argv[2];
    // Text that is no number makes stoi throw, which ends below with status 1; 0 or less gives the
    // five fixed scripts.
    const int scripts = argc == 5 ? std::stoi(argv[4]) : 0;
    // Deletes whatever OUT holds, so that no file of an earlier run stays beside the page.
    // REFERENCE.png must lie elsewhere, as it is read after this.
    fs::remove_all(out);
    // Absolute, so the paths the records get from it do not depend on the working directory.
    const fs::path run = fs::absolute(out / "run");
    fs::create_directories(run);
    const report::SuiteReport suite = make_sample(run, argv[1], scripts);

    // Making the page, the best of 5 when timed.
    report::ReportPage page;
    double best = 1e9;
    // The attempts build the page from the same unchanged suite, so keeping the last is enough;
    // the shortest time is the one least disturbed by other work.
    for (int attempt = 0; attempt < (scripts > 0 ? 5 : 1); ++attempt) {
      const auto started = std::chrono::steady_clock::now();
      page = report::make_report_page(suite);
      best = std::min(
          best, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
    const fs::path dir = out / "report";
    fs::create_directories(dir);
    write_text(dir / "index.html", page.html);
    for (const report::PageFile& file : page.files) {
      const fs::path target = dir / fs::u8path(file.name);
      fs::create_directories(target.parent_path());
      fs::copy_file(fs::u8path(file.source), target, fs::copy_options::overwrite_existing);
    }
    write_text(out / "sample.json", sample_json(suite));
    if (scripts > 0) {
      std::printf("  %-44s %10.1f ms (%zu scripts, %.1f MB, %zu files beside it)\n",
                  "making the page (best of 5)", best * 1000, suite.scripts.size(),
                  static_cast<double>(page.html.size()) / 1e6, page.files.size());
    }
    std::printf("%s\n", fs::absolute(dir / "index.html").string().c_str());
  } catch (const std::exception& error) {
    // A reference that does not decode or a file that cannot be written ends here with status 1,
    // while wrong arguments give 2.
    std::cerr << "report_page_sample: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
