// `panel render FILE.gau ... -o out.png`: the gauge after N refreshes with
// the given throttle lever positions.
#include <cstdio>
#include <utility>

#include "panel/files/panel_error.h"
#include "panel/files/png.h"
#include "panel/host/panel_host.h"
#include "panel/language/arguments.h"
#include "panel/language/options.h"
#include "panel/protocol/results.h"
#include "panel/simulator/limits.h"
#include "panel/simulator/simulator_names.h"
#include "panel/worker/channel.h"
#include "panel/worker/leftovers.h"
#include "panel/worker/work.h"

// Turns one gauge file and its command-line options into a PNG. Options are parsed and
// range-checked before the module is loaded, so a bad value fails without running any of its code.
// The host then lives in an inner block: variables are set, the gauge is installed and refreshed,
// and its frame is moved out before the block ends and destroys the host. Leftover checks,
// encoding and writing follow. Failures here are thrown as PanelError, which the worker's answer()
// turns into status 2 and a line of text.
WorkResult render_in_worker(const Arguments& arguments) {
  const std::string& path = arguments.positional[0];
  const HostOptions options = host_options(arguments);
  std::map<unsigned, SINT32> throttles;
  if (arguments.has("--throttle")) {
    const auto parsed = parse_throttles(arguments.option("--throttle"));
    if (!parsed) {
      throw PanelError("--throttle \"" + arguments.option("--throttle") + "\"",
                       "expected ENGINE=VALUE[,ENGINE=VALUE...], engines 1 to " +
                           std::to_string(simulator::ENGINE_COUNT) + ", values from " +
                           limits::throttle_range_text());
    }
    throttles = *parsed;
  }
  // Stays empty when the option is absent, so an explicit 0 is still set below.
  std::optional<long long> icon;
  if (arguments.has("--icon")) {
    icon = parse_integer(arguments.option("--icon"));
    // Checked while still a long long: 2147483648 is refused here rather than wrapping.
    if (!icon || *icon < INT32_MIN || *icon > INT32_MAX) {
      throw PanelError("--icon \"" + arguments.option("--icon") + "\"",
                       "expected a 32-bit integer");
    }
  }
  long long updates = limits::SETTLING_REFRESHES;
  if (arguments.has("--updates")) {
    const auto parsed = parse_integer(arguments.option("--updates"));
    if (!parsed || *parsed < 0 || *parsed > limits::REFRESH_COUNT_MAX) {
      throw PanelError("--updates \"" + arguments.option("--updates") + "\"",
                       "expected " + limits::range_text(0, limits::REFRESH_COUNT_MAX));
    }
    updates = *parsed;
  }

  // The picture is written once the module has been killed and unloaded
  // cleanly, so a module that faults on the way out leaves no file.
  Frame frame;
  const Leftovers before = Leftovers::now();
  // Kept outside the block because the host is gone when the leftovers are checked; by then it
  // only identifies the module and must not be dereferenced.
  const void* base = nullptr;
  {
    PanelHost host(path, options);
    host.refuse_unservable(path);
    base = host.module().handle;
    // Levers and icon state are set before install, so the module finds them in place from its
    // first call.
    for (const auto& [engine, value] : throttles) {
      host.variables.set(simulator::throttle_lever(engine), value);
    }
    if (icon) {
      host.variables.set(simulator::ICON_STATE, static_cast<double>(*icon));
    }
    host.install();
    if (const auto problems = host.serving_problems(); !problems.empty()) {
      throw PanelError(path, problems.front());
    }
    // Only the last pass gets true: 3 updates pass false, false, true. With 0 the loop is skipped
    // and the draw below supplies the picture.
    for (long long i = 0; i < updates; ++i) {
      host.refresh(i + 1 == updates);
    }
    if (updates == 0) {
      host.draw();
    }
    // Asked again because refreshing or drawing can raise problems that install did not.
    if (const auto problems = host.serving_problems(); !problems.empty()) {
      throw PanelError(path, problems.front());
    }
    frame = std::move(host.elements.frame);  // no second copy of a 10x picture
  }
  refuse_leftovers(before, base, path);
  // An empty frame stops here, before its pixel pointer reaches the encoder.
  if (frame.width <= 0 || frame.height <= 0) {
    throw PanelError(path, "the gauge drew no picture (" + std::to_string(frame.width) + " x " +
                               std::to_string(frame.height) + ")");
  }
  const std::vector<std::uint8_t> png = encode_png(frame.width, frame.height, frame.pixels.data());
  if (png.empty()) {
    throw PanelError(arguments.option("-o"), "cannot encode the picture");
  }
  const std::string& output = arguments.option("-o");
  worker::write_output(output, std::vector<unsigned char>(png.begin(), png.end()));
  worker::record(protocol::PictureWritten{0, static_cast<std::uint64_t>(updates),
                                          protocol::PictureKind::render, "", output, frame.width,
                                          frame.height});
  return {0, ""};
}
