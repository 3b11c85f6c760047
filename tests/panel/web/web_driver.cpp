// A made-up gauge served through panel_web, for testing the server and its
// page in a real browser before the view drives it. It draws its own
// pictures (or shows PNGs it is given), makes up the state the view would
// show, and prints every input record it takes as a line on standard output.
//
//   web_driver --web [ADDR:]PORT [--size WxH] [--times]
//
// It prints `url URL` for each address served, then `ready`. Commands, a
// line each on standard input:
//   animate HZ      a new picture HZ times a second (0: hold the last), the
//                   levers moving as the gauge's glide; `animate HZ all`:
//                   most of the picture changing each time
//   picture N       show picture N (even: few colours; odd: many)
//   png FILE        show the picture of a PNG file
//   raw FILE        write the picture last shown as RGB bytes; prints `wrote FILE`
//   crash | crash off, message TEXT, log TEXT, overlay on|off
//   mark            the drawn times in `stats` count from here
//   stats           prints `stats pictures P sent S whole W bytes B drawn N p50 A p95 B`
//   stop            stops the server; prints `stopped`
//   quit            ends (so does the end of standard input)
// Input lines: press X Y, drag X Y, release, pointer X Y, leave,
// set TOKEN VALUE, typed TOKEN TEXT, key NAME, fit W H; with --times each
// ends with ` at MS`, the wall clock in milliseconds since 1970.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "panel/files/panel_error.h"
#include "panel/files/png.h"
#include "panel/files/whole_file.h"
#include "panel/web/web_server.h"

namespace {

constexpr int DESIGN_WIDTH = 170, DESIGN_HEIGHT = 286;
// The strips leave grey gaps at 40 to 50, 80 to 90 and 120 to 130, and the last one ends at 170,
// the design width, so no scaled strip runs past the picture. draw() and areas_of() both read this
// table, which keeps the clickable boxes over the painted levers.
constexpr int STRIPS[4][2] = {{0, 40}, {50, 30}, {90, 30}, {130, 40}};  // x, width at design size

// Flushed line by line: standard output to a pipe is buffered in blocks, and a program waiting for
// `ready` or an input record would wait on without it.
void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// The text is bounded by the buffer: past 31 characters snprintf cuts it.
std::string fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

double wall_ms() {
  FILETIME now{};
  GetSystemTimePreciseAsFileTime(&now);
  const ULONGLONG ticks = (ULONGLONG{now.dwHighDateTime} << 32) | now.dwLowDateTime;
  // The epoch is subtracted while the ticks are still integers, so the offset itself costs no
  // precision; 10000 ticks of 100 ns make one millisecond.
  return static_cast<double>(ticks - 116444736000000000ULL) / 10000.0;  // from 1601, in 100 ns
}

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) {
    return 0;
  }
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(std::ceil(fraction * values.size())) - 1;
  return values[std::min(at, values.size() - 1)];
}

// Pixels lie row by row without padding: the one at x, y is pixels[y * width + x].
struct Picture {
  int width = DESIGN_WIDTH, height = DESIGN_HEIGHT;
  std::vector<dib::Colour> pixels;
};

// Picture N: a grey quadrant with four levers at heights that N moves; an
// odd N adds a band of graded colours, so its PNG is RGB, not a palette.
Picture draw(int number, int width, int height) {
  Picture picture{width, height, {}};
  picture.pixels.assign(static_cast<std::size_t>(width) * height, dib::Colour{64, 64, 64});
  for (int engine = 0; engine < 4; ++engine) {
    // Both edges are scaled from design pixels in whole numbers. At width 340 the second strip
    // runs from 50 * 340 / 170 = 100 up to, not including, 80 * 340 / 170 = 160.
    const int left = STRIPS[engine][0] * width / DESIGN_WIDTH;
    const int right = (STRIPS[engine][0] + STRIPS[engine][1]) * width / DESIGN_WIDTH;
    // The levers move 7, 10, 13 and 16 rows for each step of the number, so they drift apart. The
    // remainder keeps the 12-row bar inside the picture: at height 286, number 30 puts the third
    // at (390 + 80) % 274 = 196. max() avoids a division by zero when the height is 12 or less;
    // the bar then starts at row 0 and the row loop cuts it off.
    const int lever = (number * (7 + 3 * engine) + 40 * engine) % std::max(1, height - 12);
    for (int y = 0; y < height; ++y) {
      for (int x = left; x < right; ++x) {
        dib::Colour& pixel = picture.pixels[static_cast<std::size_t>(y) * width + x];
        if (y >= lever && y < lever + 12) {
          pixel = dib::Colour{static_cast<std::uint8_t>(200 + 10 * engine), 200, 60};
        } else if ((x - left) % 8 == 0) {
          pixel = dib::Colour{96, 96, 110};
        }
      }
    }
  }
  // The band is painted last, over any lever that reaches it. At height 286 it starts at row 286 *
  // 5 / 6 = 238. Blue depends on the number, so the whole band changes from one odd picture to the
  // next, while red and green depend on position alone. max() guards the division for a picture
  // one pixel wide or high.
  if (number % 2 == 1) {
    for (int y = height * 5 / 6; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        picture.pixels[static_cast<std::size_t>(y) * width + x] =
            dib::Colour{static_cast<std::uint8_t>(x * 255 / std::max(1, width - 1)),
                        static_cast<std::uint8_t>(y * 255 / std::max(1, height - 1)),
                        static_cast<std::uint8_t>((x + y + number) & 255)};
      }
    }
  }
  return picture;
}

// What the made-up gauge shows besides its picture.
struct MadeUp {
  // Same order as TOKENS: the four levers, then the icon state.
  double values[5] = {0, 0, 0, 0, 0};
  // Counts from 1, unlike the array indexes; show_state() compares it with i + 1.
  unsigned engine = 1;
  bool paused = false, legend = false, overlay = false;
  std::uint64_t sent = 0;
  int last_sent = 0;
  // The size the boxes and the pointer text are scaled by, so it has to follow the picture on
  // show: `fit` and `png` change both together.
  int width = DESIGN_WIDTH, height = DESIGN_HEIGHT;
};

// The position in this list ties a token to its value, label and range, so a new entry needs its
// place in MadeUp::values and in the loops of show_state().
constexpr std::uint32_t TOKENS[5] = {128, 163, 198, 233, 1};

// The boxes hold x, y, width and height in pixels of the current size. At 340 x 572 the second is
// x 100, width 60, height 275 * 572 / 286 = 550, which leaves the lowest 22 rows without a box.
// Their numbers run from 2 to 5.
std::vector<protocol::MouseArea> areas_of(const MadeUp& state) {
  std::vector<protocol::MouseArea> areas;
  for (int engine = 0; engine < 4; ++engine) {
    protocol::MouseArea area;
    area.box =
        PIXBOX{STRIPS[engine][0] * state.width / DESIGN_WIDTH, 0,
               STRIPS[engine][1] * state.width / DESIGN_WIDTH, 275 * state.height / DESIGN_HEIGHT};
    area.cursor = CURSOR_HAND;
    area.help_id = 0xA509;
    area.number = static_cast<std::uint32_t>(engine + 2);
    areas.push_back(area);
  }
  return areas;
}

// Sends the whole state again from MadeUp instead of just what changed, so a caller alters the
// state first and then calls this once. The picture and the pointer text are not part of it.
void show_state(web::Server& server, const MadeUp& state) {
  std::vector<web::Control> controls;
  for (int i = 0; i < 5; ++i) {
    web::Control control;
    control.token = TOKENS[i];
    control.label = i < 4 ? "Engine " + std::to_string(i + 1) + " throttle lever position"
                          : "Icon state (variable 1), 0 to 1";
    control.value = state.values[i];
    control.low = i < 4 ? -4096 : 0;
    control.high = i < 4 ? 16383 : 1;
    // The engine is 1 to 4, so the fifth row, the icon state, is never the selected one.
    control.selected = i + 1 == static_cast<int>(state.engine);
    controls.push_back(control);
  }
  server.show_controls(controls);
  // Tabs part the cells of a row: name with token, value, rate.
  std::vector<std::string> reads;
  for (int i = 0; i < 5; ++i) {
    reads.push_back(
        (i < 4 ? "throttle-lever-" + std::to_string(i + 1) : std::string("icon-state")) + " (" +
        std::to_string(TOKENS[i]) + ")\t" + fixed(state.values[i], 0) + "\t" +
        (state.paused ? "0.0" : "18.0") + " per second");
  }
  server.show_reads(reads);
  // The table of sent events is left out until the first press or drag has raised the count.
  if (state.sent > 0) {
    server.show_sends({"throttle-3-set (0x1011E)\t" + std::to_string(state.last_sent) + "\t" +
                       std::to_string(state.sent) + "\t2.5 per second"});
  }
  server.show_status(0, "throttles  " + fixed(state.values[0], 0) + "  " +
                            fixed(state.values[1], 0) + "  " + fixed(state.values[2], 0) + "  " +
                            fixed(state.values[3], 0));
  server.show_status(1, "levers (design pixels)  0.00  0.00  0.00  0.00");
  server.show_status(
      2, "size " + std::to_string(state.width) + " x " + std::to_string(state.height) + ", " +
             fixed(static_cast<double>(state.width) / DESIGN_WIDTH, 2) + " x the design size");
  server.show_status(3, state.paused ? "paused (asked 18), frame 0.0 ms"
                                     : "18.0 refreshes per second (asked 18), frame 1.0 ms");
  server.show_status(
      4, "keys move engine " + std::to_string(state.engine) + " (1 to 4 pick, F1 lists the keys)");
  server.show_status(5, "");
  server.show_legend(state.legend ? "keys (made up by the driver):\n  F1  show or hide this list\n"
                                    "  Space  pause"
                                  : "");
  const auto areas = areas_of(state);
  // A null pointer stands for the overlay being off.
  server.show_overlay(state.overlay ? &areas : nullptr);
}

void show_pointer(web::Server& server, const MadeUp& state, int x, int y) {
  const auto areas = areas_of(state);
  std::string rectangle = "no rectangle";
  bool hand = false;
  for (const auto& area : areas) {
    // The right and lower edges lie outside the box: at width 340 the second strip takes x 100 to
    // 159. The boxes do not overlap, so the order of the search does not matter.
    if (x >= area.box.x && x < area.box.x + area.box.width && y >= area.box.y &&
        y < area.box.y + area.box.height) {
      rectangle = "rect " + std::to_string(area.number) + ", hand, help 0xA509";
      hand = true;
    }
  }
  // The pointer is turned back into design pixels by the inverse scale: x 200 at width 340 is 200
  // * 170 / 340 = 100.0.
  server.show_pointer("pointer " + std::to_string(x) + "," + std::to_string(y) + " = design " +
                          fixed(x * static_cast<double>(DESIGN_WIDTH) / state.width, 1) + "," +
                          fixed(y * static_cast<double>(DESIGN_HEIGHT) / state.height, 1),
                      rectangle);
  server.show_cursor(hand ? "hand" : "arrow");
}

std::string describe(const web::Input& input) {
  const auto point = [&] { return " " + std::to_string(input.x) + " " + std::to_string(input.y); };
  switch (input.kind) {
    case web::Wire::press:
      return "press" + point();
    case web::Wire::drag:
      return "drag" + point();
    case web::Wire::release:
      return "release";
    case web::Wire::pointer:
      return "pointer" + point();
    case web::Wire::leave:
      return "leave";
    case web::Wire::set: {
      char value[32];
      // 17 significant digits are enough to read the same double back, so a test can compare the
      // printed value exactly.
      std::snprintf(value, sizeof value, "%.17g", input.value);
      return "set " + std::to_string(input.token) + " " + value;
    }
    case web::Wire::set_text:
      return "typed " + std::to_string(input.token) + " " + input.text;
    case web::Wire::key:
      // The name is read straight from the result, so this relies on the record carrying a key the
      // table knows.
      return std::string("key ") + web::key_name(input.key)->name;
    case web::Wire::fit:
      return "fit" + point();
    // Named so that the switch covers all ten kinds; it has no record line of its own and ends at
    // the "?" below.
    case web::Wire::drawn:
      break;
  }
  return "?";
}

// Reads standard input on a thread of its own, because getline blocks while run() must also wait
// for the server and the clock. Lines cross over in a queue under the lock, and the event tells
// run() to look.
class Commands {
 public:
  // The event resets itself when a wait takes it, and several lines pushed before that leave it
  // set just once. take() therefore hands over the whole queue, not one line. The thread starts in
  // the constructor's body, after all members, the lock and queue included, have been built.
  Commands() : ready_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
    std::thread([this] {
      std::string line;
      while (std::getline(std::cin, line)) {
        push(line);
      }
      // The end of input becomes an ordinary command, so run() has a single way out.
      push("quit");
    }).detach();
  }
  HANDLE ready() const { return ready_; }
  std::deque<std::string> take() {
    std::lock_guard hold(lock_);
    // Swapping in an empty queue keeps the lock short: the commands are carried out without
    // holding it, and the reader can go on pushing.
    return std::exchange(lines_, {});
  }

 private:
  void push(std::string line) {
    // getline takes off the newline but leaves the carriage return of a CR LF ending, which would
    // otherwise become part of a file name or command word.
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
      line.pop_back();
    }
    {
      std::lock_guard hold(lock_);
      lines_.push_back(std::move(line));
    }
    // Set after the line is queued, so a woken run() finds it. If take() got in between, the extra
    // wake just finds an empty queue.
    SetEvent(ready_);
  }
  HANDLE ready_;
  std::mutex lock_;
  std::deque<std::string> lines_;
};

// Sets up the server, state and first picture, then loops: wait, handle the page's input, handle
// the commands, draw if a picture is due. Server calls and state changes all happen on this one
// thread. Bad options throw PanelError, which main() reports.
int run(int argc, char** argv) {
  // A bare port means loopback, and port 0 leaves the choice to the system, so the `url` lines are
  // how a caller learns it.
  std::string listen_text = "0";
  MadeUp state;
  bool times = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that lacks its value fails this test and falls through to the unknown option
    // error.
    if (arg == "--web" && i + 1 < argc) {
      listen_text = argv[++i];
    } else if (arg == "--size" && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%dx%d", &state.width, &state.height) != 2) {
        throw PanelError("--size", "expected WxH");
      }
    } else if (arg == "--times") {
      times = true;
    } else {
      throw PanelError(arg, "unknown option");
    }
  }
  web::Server server(web::parse_listen(listen_text), "made-up gauge - web driver");
  for (const std::string& url : server.urls()) {
    say("url " + url);
  }
  server.show_gauge("madeUpGauge", DESIGN_WIDTH, DESIGN_HEIGHT);
  show_state(server, state);
  server.log("view: madeUpGauge from the web driver, " + std::to_string(state.width) + " x " +
             std::to_string(state.height) + " at 18 per second");
  int number = 0;
  Picture shown = draw(number, state.width, state.height);
  // Shown before `ready` is printed, so whoever waits for that line finds a picture.
  server.show_frame(shown.width, shown.height, shown.pixels.data());
  say("ready");

  Commands commands;
  double rate = 0;
  int step = 2;
  std::size_t marked = 0;
  LARGE_INTEGER frequency{}, next{};
  QueryPerformanceFrequency(&frequency);
  bool running = true;
  while (running) {
    DWORD wait = INFINITE;
    if (rate > 0) {
      LARGE_INTEGER now{};
      QueryPerformanceCounter(&now);
      const double left_ms = 1000.0 * static_cast<double>(next.QuadPart - now.QuadPart) /
                             static_cast<double>(frequency.QuadPart);
      // The fraction is dropped, so the wait can end a little early: 55.6 ms becomes 55. The loop
      // then comes round again, with a wait of 0 at the last, until the picture is due.
      wait = left_ms <= 0 ? 0 : static_cast<DWORD>(left_ms);
    }
    const HANDLE waits[2] = {server.wake(), commands.ready()};
    // The result is not needed: whichever handle or timeout ended the wait, both queues are
    // emptied and the clock is checked below.
    WaitForMultipleObjects(2, waits, FALSE, wait);
    for (const web::Input& input : server.take_input()) {
      // Printed before the record is acted on, so one that is refused further down still shows in
      // the output.
      say(describe(input) + (times ? " at " + fixed(wall_ms(), 3) : ""));
      switch (input.kind) {
        case web::Wire::press:
        case web::Wire::drag: {
          // The top of the gauge is full throttle and the bottom is 0: at height 286, y 145 gives
          // 16383 - 145 * 16383 / 286 = 8077. A drag can leave the gauge: y -5 comes to 16669 and
          // is held at 16383.
          state.last_sent =
              std::clamp(16383 - input.y * 16383 / std::max(1, state.height), 0, 16383);
          ++state.sent;
          server.log("event 0x1011E " + std::to_string(state.last_sent));
          show_state(server, state);
          show_pointer(server, state, input.x, input.y);
          break;
        }
        case web::Wire::pointer:
          show_pointer(server, state, input.x, input.y);
          break;
        case web::Wire::leave:
          server.show_pointer("pointer: outside the gauge", "");
          break;
        case web::Wire::set:
        case web::Wire::set_text: {
          double value = input.value;
          if (input.kind == web::Wire::set_text) {
            char* end = nullptr;
            value = std::strtod(input.text.c_str(), &end);
            // The text must be a number to its last character: "80x" stops at the x and is
            // refused. The break leaves the switch, so nothing is stored or logged.
            if (end == input.text.c_str() || *end != '\0') {
              server.show_message("refused: \"" + input.text + "\" is not a number; not set");
              break;
            }
          }
          for (int i = 0; i < 5; ++i) {
            if (TOKENS[i] == input.token) {
              state.values[i] = value;
            }
          }
          server.log("set " + std::to_string(input.token) + " " + fixed(value, 0));
          show_state(server, state);
          break;
        }
        case web::Wire::key:
          switch (input.key) {
            case web::Key::pause:
              state.paused = !state.paused;
              server.show_message(state.paused ? "paused: Right steps one refresh, Space goes on"
                                               : "");
              server.log(state.paused ? "paused" : "going on");
              break;
            case web::Key::help:
              state.legend = !state.legend;
              break;
            case web::Key::overlay:
              state.overlay = !state.overlay;
              server.log(state.overlay ? "mouse rectangles shown" : "mouse rectangles hidden");
              break;
            case web::Key::engine_1:
            case web::Key::engine_2:
            case web::Key::engine_3:
            case web::Key::engine_4:
              // Relies on the four engine keys being consecutive in web::Key: engine_3 is 2 past
              // engine_1, which gives 3.
              state.engine =
                  static_cast<unsigned>(input.key) - static_cast<unsigned>(web::Key::engine_1) + 1;
              break;
            default:
              server.log(std::string("key ") + web::key_name(input.key)->name);
              break;
          }
          show_state(server, state);
          break;
        case web::Wire::fit:
          state.width = std::clamp(input.x, 1, 4096);
          state.height = std::clamp(input.y, 1, 4096);
          // Draws the made-up picture at the new size, so a PNG on show is replaced by it.
          shown = draw(number, state.width, state.height);
          server.show_frame(shown.width, shown.height, shown.pixels.data());
          show_state(server, state);
          break;
        default:
          break;
      }
    }
    for (const std::string& line : commands.take()) {
      const std::string word = line.substr(0, line.find(' '));
      // Only the first space splits the line, so file names and message texts may contain spaces.
      const std::string rest =
          line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
      if (word == "animate") {
        // atof stops at the first character that is no number, so "18 all" gives 18; text without
        // a number gives 0, which holds the picture.
        rate = std::atof(rest.c_str());
        // A step of 2 keeps the number odd or even, so the band of colours stays or stays away. A
        // step of 1 makes it come and go with every picture.
        step = rest.find(" all") != std::string::npos ? 1 : 2;
        // Due at once: the check at the end of this same turn draws the first picture.
        QueryPerformanceCounter(&next);
      } else if (word == "picture") {
        number = std::atoi(rest.c_str());
        shown = draw(number, state.width, state.height);
        server.show_frame(shown.width, shown.height, shown.pixels.data());
      } else if (word == "png") {
        std::string error;
        const auto bytes = read_file(rest, 64u << 20, error);
        const auto decoded = bytes ? decode_png(*bytes) : std::nullopt;
        if (!decoded) {
          // An unread file and an undecodable one both end here; `bytes` tells which, and `error`
          // has the reading failure.
          say("refused " + rest + ": " + (bytes ? "not a PNG" : error));
          continue;
        }
        shown = Picture{decoded->width, decoded->height, decoded->pixels};
        // The state takes the PNG's size, so the pointer boxes and the next drawn picture fit it.
        state.width = shown.width;
        state.height = shown.height;
        server.show_frame(shown.width, shown.height, shown.pixels.data());
      } else if (word == "raw") {
        std::ofstream out(rest, std::ios::binary);
        // The pixels go out as they lie in memory, with no header, so a reader needs the width and
        // height printed below.
        out.write(reinterpret_cast<const char*>(shown.pixels.data()),
                  static_cast<std::streamsize>(shown.pixels.size() * sizeof(dib::Colour)));
        say("wrote " + rest + " " + std::to_string(shown.width) + " " +
            std::to_string(shown.height));
      } else if (word == "crash") {
        if (rest == "off") {
          server.show_crash(std::nullopt);
        } else {
          server.show_crash(web::Crash{
              "made-up.gau: the module crashed in update (exception 0xC0000005 at 0x6F581770)",
              "out/view/crash-1.panel",
              "panel play made-up.gau out/view/crash-1.panel -o out/view/crash-1",
              "# Recorded by panel view on made-up.gau; replay with panel play.\nsize 170 286\n"
              "update 110\npress 100 145\nexpect event 0x1011E 8076\n"});
          server.log("gauge ended: made-up.gau: the module crashed in update");
        }
      } else if (word == "message") {
        server.show_message(rest);
      } else if (word == "log") {
        server.log(rest);
      } else if (word == "overlay") {
        state.overlay = rest == "on";
        show_state(server, state);
      } else if (word == "mark") {
        marked = server.statistics().drawn_ms.size();
      } else if (word == "stats") {
        web::FrameStatistics stats = server.statistics();
        // Drops the drawn times from before the mark: marked at 40 with 100 now, 60 remain. The
        // other counts still run from the start.
        stats.drawn_ms.erase(stats.drawn_ms.begin(),
                             stats.drawn_ms.begin() + static_cast<std::ptrdiff_t>(
                                                          std::min(marked, stats.drawn_ms.size())));
        say("stats pictures " + std::to_string(stats.pictures) + " sent " +
            std::to_string(stats.sent) + " whole " + std::to_string(stats.whole) + " bytes " +
            std::to_string(stats.bytes) + " drawn " + std::to_string(stats.drawn_ms.size()) +
            " p50 " + fixed(percentile(stats.drawn_ms, 0.5), 2) + " p95 " +
            fixed(percentile(stats.drawn_ms, 0.95), 2));
      } else if (word == "stop") {
        server.stop();
        say("stopped");
      } else if (word == "quit") {
        // The remaining commands of this batch are still carried out before the loop ends.
        running = false;
      } else if (!word.empty()) {
        say("unknown command " + word);
      }
    }
    if (rate > 0) {
      LARGE_INTEGER now{};
      QueryPerformanceCounter(&now);
      if (now.QuadPart >= next.QuadPart) {
        // While paused nothing is drawn, but the due time below still moves on, so going on does
        // not release a backlog.
        if (!state.paused) {
          number += step;
          shown = draw(number, state.width, state.height);
          server.show_frame(shown.width, shown.height, shown.pixels.data());
        }
        // Counted from the time the picture was due, not from now, so small delays do not add up.
        // At 10 MHz and 18 a second a step is 555555 ticks.
        next.QuadPart += static_cast<LONGLONG>(static_cast<double>(frequency.QuadPart) / rate);
        if (next.QuadPart < now.QuadPart) {
          next = now;  // behind: the next picture now, not a burst to catch up
        }
      }
    }
  }
  // After a `stop` command this is a second call, so stop() has to accept that.
  server.stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Text mode would turn each newline into CR LF, and readers of the output would see a stray
  // carriage return.
  _setmode(_fileno(stdout), _O_BINARY);
  try {
    return run(argc, argv);
  } catch (const PanelError& error) {
    std::fprintf(stderr, "web_driver: %s: %s\n", error.where.c_str(), error.what());
    return 2;
  }
}
