// What each side of the channel reads: every message a worker sends, and
// every one the supervisor sends a worker, each as its record. A message
// of a type the set does not hold, or one its bytes do not make whole, is
// a broken channel, never skipped.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "panel/protocol/gauge_service.h"
#include "panel/protocol/messages.h"
#include "panel/protocol/results.h"
#include "panel/protocol/worker_start.h"

namespace protocol {

template <typename... Records>
struct MessageSet {
  using Any = std::variant<Records...>;
  template <typename R>
  static constexpr bool holds = (std::is_same_v<R, Records> || ...);

  // The packet as the record of its type; else what is wrong with it, as
  // the end of a line: "a message of a type it has no use for (77)".
  static std::variant<Any, std::string> decode(const Packet& packet) {
    std::variant<Any, std::string> result =
        "a message of a type it has no use for (" +
        std::to_string(static_cast<std::uint32_t>(packet.type)) + ")";
    const auto try_one = [&]<typename R>(R*) {
      if (packet.type == R::type) {
        if (auto record = protocol::decode<R>(packet.bytes)) {
          result = Any(std::in_place_type<R>, std::move(*record));
        } else {
          result = "a message it cannot read (type " +
                   std::to_string(static_cast<std::uint32_t>(packet.type)) + ", " +
                   std::to_string(packet.bytes.size()) + " bytes)";
        }
      }
    };
    (try_one(static_cast<Records*>(nullptr)), ...);
    return result;
  }
};

using FromWorker =
    MessageSet<Report, Note, Progress, OutputOpen, OutputData, OutputClose, OutputFolder,
               OutputClear, Finished, GaugeLoaded, GaugeState, StepResult, PictureWritten,
               ImageCompared, EventSent, Timeline, PlayTotals>;

using FromSupervisor = MessageSet<WorkerStart, PlayRequest, RequestRecord>;

}  // namespace protocol
