/*
 * Holds one constant table in which each row joins key codes to a name, help texts and a
 * ViewAction. The lookup by code and the printed key list both read that table, so a changed row
 * changes both together. Texts that quote a limit are built at start-up, above the table, because
 * the rows only hold views of them. The order of the rows is the order in which the list prints
 * them.
 */
#include "panel/view/view_keys.h"

#include <string>

#include "panel/simulator/limits.h"

namespace {

// Virtual-key codes, as Windows numbers them.
constexpr unsigned KEY_1 = '1', KEY_4 = '4', NUMPAD_1 = 0x61, NUMPAD_4 = 0x64;
constexpr unsigned UP = 0x26, DOWN = 0x28, HOME = 0x24, END = 0x23, RIGHT = 0x27, SPACE = 0x20;
constexpr unsigned PLUS = 0xBB, MINUS = 0xBD, ADD = 0x6B, SUBTRACT = 0x6D;
constexpr unsigned F1 = 0x70, F2 = 0x71, F3 = 0x72, F5 = 0x74, ESCAPE = 0x1B;

// Has to live as long as the table and stand above it: the row keeps a string_view of this text,
// and objects in one file are initialised from top to bottom. The cast to int keeps decimals out
// of the text.
const std::string throttle_max_does =
    "its throttle lever position " + std::to_string(static_cast<int>(limits::THROTTLE_MAX));
const std::string throttle_min_does =
    "its throttle lever position " + std::to_string(static_cast<int>(limits::THROTTLE_MIN));

const std::string throttle_up_does =
    "its throttle lever position + " + std::to_string(static_cast<int>(limits::THROTTLE_KEY_STEP));
const std::string throttle_down_does =
    "its throttle lever position - " + std::to_string(static_cast<int>(limits::THROTTLE_KEY_STEP));
const std::string faster_does =
    "more refreshes a second (up to " + std::to_string(limits::VIEW_RATE_MAX) + ")";
const std::string slower_does =
    "fewer refreshes a second (down to " + std::to_string(limits::VIEW_RATE_MIN) + ")";

// Codes are virtual keys, not characters: 0x62 is 2 on the number pad, not the letter b. No code
// may stand in two rows, since the lookup stops at the first match. The pick_engine row has eight
// codes for four engines, so the engine has to be worked out from the code itself.
const std::vector<ViewKey> table = {
    {{KEY_1, '2', '3', KEY_4, NUMPAD_1, 0x62, 0x63, NUMPAD_4},
     "1 ... 4",
     "pick an engine (the > in the simulator window)",
     "",
     ViewAction::pick_engine},
    {{UP}, "Up", throttle_up_does, "set", ViewAction::throttle_up},
    {{DOWN}, "Down", throttle_down_does, "set", ViewAction::throttle_down},
    {{HOME}, "Home", throttle_max_does, "set", ViewAction::throttle_max},
    {{END}, "End", throttle_min_does, "set", ViewAction::throttle_min},
    {{SPACE},
     "Space",
     "pause the refreshes, or go on",
     "update N: the refreshes that ran",
     ViewAction::pause},
    {{RIGHT}, "Right", "one refresh, while paused", "update", ViewAction::step},
    {{PLUS, ADD}, "+", faster_does, "", ViewAction::faster},
    {{MINUS, SUBTRACT}, "-", slower_does, "", ViewAction::slower},
    {{'K'}, "K", "kill the gauge (the panel window says so until I)", "kill", ViewAction::kill},
    {{'I'},
     "I",
     "install the gauge again, killing it first if installed",
     "install",
     ViewAction::install},
    {{F1}, "F1", "show or hide this list in the simulator window", "", ViewAction::legend},
    {{F2},
     "F2",
     "write the current frame to panel-view-N.png in the pictures folder",
     "snap",
     ViewAction::picture},
    {{F3},
     "F3",
     "show or hide the mouse rectangles over the gauge (never in pictures)",
     "",
     ViewAction::overlay},
    {{F5}, "F5", "reload the module now", "", ViewAction::reload},
    {{ESCAPE},
     "Esc",
     "quit at once: kill the gauge, deinitialise and free the module; exit 0, or 2 if the "
     "gauge's worker had ended",
     "the closing expectations",
     ViewAction::quit},
};

}  // namespace

const std::vector<ViewKey>& view_keys() { return table; }

// Returns a pointer into the constant table, which the caller must not free, or null when no row
// has the code.
const ViewKey* view_key(unsigned code) {
  for (const ViewKey& key : table) {
    for (const unsigned known : key.codes) {
      if (known == code) {
        return &key;
      }
    }
  }
  return nullptr;
}

std::string view_keys_text() {
  std::string text = "keys, in either window (recorded as):\n";
  for (const ViewKey& key : table) {
    std::string left = "  " + std::string(key.name);
    // Pads the name to column 11: "  Up" is 4 characters and gets 7 spaces. A name too long for
    // the column still gets one space, so it never runs into its description.
    left.append(left.size() < 11 ? 11 - left.size() : 1, ' ');
    text += left + std::string(key.does) +
            (key.recorded.empty() ? "" : " (" + std::string(key.recorded) + ")") + "\n";
  }
  return text;
}
