// What a worker's answer must come with before the supervisor takes it as
// the run's verdict: the results of every step of the script that makes
// one, in the script's order, and outputs that are what the command makes.
// A worker's answer without them is a broken channel, whoever sent it.
#pragma once

#include <optional>
#include <string>

#include "panel/protocol/results.h"
#include "panel/supervisor/staged_outputs.h"
#include "panel/supervisor/supervisor.h"

// The first result of the script's the worker's answer of `status` came
// without, or out of order with; nothing when all are there.
std::optional<std::string> missing_evidence(const WorkerRun& run,
                                            const protocol::PlayResults& results, int status);

// The first output the run would keep that is not what the command makes:
// not a whole PNG (a GIF for play's animation) of the size its record gives,
// or one no record speaks of.
std::optional<std::string> unsound_output(const WorkerRun& run,
                                          const protocol::PlayResults& results,
                                          const StagedOutputs& outputs);
