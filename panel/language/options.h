// Parsing of the panel's command-line values and script arguments. Each
// parser returns nothing for a malformed value; callers say where it was.
// Plain C++ with no Windows call, so it builds natively for the fuzzer.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "host/host_abi.h"
#include "panel/files/frame.h"
#include "panel/language/arguments.h"

std::optional<long long> parse_integer(const std::string& text);  // decimal or 0x hex, signed
std::optional<double> parse_number(const std::string& text);
std::optional<DisplaySize> parse_size(const std::string& text);  // WxH, 1 ... DISPLAY_SIZE_MAX each
// "1=16383,2=8076": engine (1-4) to a throttle lever position in the range
// the simulator reports, limits::THROTTLE_MIN ... THROTTLE_MAX.
std::optional<std::map<unsigned, SINT32>> parse_throttles(const std::string& text);
std::optional<Backdrop> parse_backdrop(const std::string& text);  // grey or checker
// A variable by name (throttle-lever-3) or token (198, 0xC6).
std::optional<ID> parse_variable(const std::string& text);
// A key event by name (throttle-3-set) or id (0x1011E).
std::optional<ID> parse_event(const std::string& text);

// --size and --backdrop as every command takes them: nothing when not given;
// throws PanelError naming the option when malformed.
std::optional<DisplaySize> size_argument(const Arguments& arguments);
std::optional<Backdrop> backdrop_argument(const Arguments& arguments);
// --call-limit SECONDS, or its default.
double call_limit_argument(const Arguments& arguments);
// --run-limit SECONDS, or nothing when not given.
std::optional<double> run_limit_argument(const Arguments& arguments);
// view's --rate HZ, or the simulator's rate.
double rate_argument(const Arguments& arguments);
// test's -j N, or nothing when not given.
std::optional<unsigned> jobs_argument(const Arguments& arguments);
// Which reference pictures of expect image a run writes: none (no
// --update-references), those not there yet (--update-references=missing),
// or those and every one that differs (--update-references alone). Throws
// PanelError for another value.
enum class ReferenceUpdates { none, missing, missing_and_differing };
ReferenceUpdates update_references_argument(const Arguments& arguments);
