// What a worker is to do, sent as the first message on its request pipe:
// the worker's command line carries only its handles. Its modes:
//   command  one command's part in the worker (check, render, play), from
//            its arguments as the user's side parsed them; then its answer
//   serve    the view's gauge: the module loaded (and, when `check_first`,
//            check's life run on it first), then request after request
//   plays    a suite's scripts, one `PlayRequest` after another, while each
//            passes and leaves the process as it found it
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "panel/language/arguments.h"
#include "panel/protocol/messages.h"

namespace protocol {

enum class WorkerMode : std::uint8_t { command, serve, plays };

struct WorkerStart {
  static constexpr Message type = Message::start;
  WorkerMode mode = WorkerMode::command;
  // command: the command line; serve: the view's, its file the copy to load
  Arguments arguments;
  bool check_first = false;  // serve: run check's life before serving
  static constexpr auto fields = [](auto& self) {
    return std::tie(self.mode, self.arguments, self.check_first);
  };
  bool operator==(const WorkerStart&) const = default;
};

// One script for a worker of mode plays: the marker its module text ends
// with, the play's command line, and the script's text as the supervisor
// read it (the worker plays it, not the file as it may be by then).
struct PlayRequest {
  static constexpr Message type = Message::play;
  std::string marker;
  Arguments arguments;
  std::string script_text;
  static constexpr auto fields = [](auto& self) {
    return std::tie(self.marker, self.arguments, self.script_text);
  };
  bool operator==(const PlayRequest&) const = default;
};

}  // namespace protocol
