// The view's keys, one table: what each does and how a recording keeps it.
// `panel help view`, the simulator window's F1 legend and the README's list
// are made from it, and the view acts on a key by its row.
#pragma once

#include <string>
#include <string_view>
#include <vector>

enum class ViewAction {
  pick_engine,
  throttle_up,
  throttle_down,
  throttle_max,
  throttle_min,
  pause,
  step,
  faster,
  slower,
  kill,
  install,
  legend,
  picture,
  overlay,
  reload,
  quit,
};

struct ViewKey {
  std::vector<unsigned> codes;  // Windows virtual-key codes
  std::string_view name;        // "Space"
  std::string_view does;
  std::string_view recorded;  // how a recording keeps it; empty: not at all
  ViewAction action;
};

const std::vector<ViewKey>& view_keys();
const ViewKey* view_key(unsigned code);
// The table as `panel help view` and the F1 legend show it.
std::string view_keys_text();
