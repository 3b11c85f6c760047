// Parsing of the panel's command-line values and script arguments. Each
// parser returns nothing for a malformed value; callers say where it was.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "panel/host/elements.h"

std::optional<long long> parse_integer(const std::string& text);  // decimal or 0x hex, signed
std::optional<double> parse_number(const std::string& text);
std::optional<DisplaySize> parse_size(const std::string& text);  // WxH, 1 ... 8192 each
// "1=16383,2=8076": engine (1-4) to a 32-bit signed throttle lever position.
std::optional<std::map<unsigned, SINT32>> parse_throttles(const std::string& text);
std::optional<Backdrop> parse_backdrop(const std::string& text);  // grey or checker
