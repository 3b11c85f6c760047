# Shared by the view tests: a headless X server on a free display, a copy of
# the project's Wine prefix of its own (one desktop per display), the view
# run in the background with its log followed, real input through xdotool
# and captures of the panel window's client area through xwd.
# Each step polls for what it waits on, with a limit that has room.
set -uo pipefail

view_source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
source "$view_source_dir/tests/support/check-lib.sh"
panel=$view_source_dir/scripts/panel
convert=$(command -v convert-im6.q16 || command -v convert)
compare=$(command -v compare-im6.q16 || command -v compare)
work=$(mktemp -d)
view_pid=""
xvfb_pid=""
window_id=""

own_prefix=
view_cleanup() {
  if [ -n "$view_pid" ] && kill -0 "$view_pid" 2>/dev/null; then
    kill "$view_pid" 2>/dev/null
  fi
  # Only the server of this test's own prefix copy.
  [ -n "$own_prefix" ] && WINEPREFIX=$own_prefix wineserver -k 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  [ -n "${KEEP_WORK:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap view_cleanup EXIT

# give_up MESSAGE: a test that cannot go on says why, shows the view's last
# lines and ends with its tally.
give_up() {
  fail "$*"
  for log in "$work"/view*.out "$work"/view*.err; do
    [ -f "$log" ] && { echo "--- $log"; tail -n 30 "$log"; }
  done
  finish_checks
}

# The X server and the prefix copy, for the whole test.
start_display() {
  : >"$work/display"
  Xvfb -displayfd 3 -screen 0 "${1:-1600x1200x24}" -nolisten tcp -noreset 3>"$work/display" \
    >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  until_true 30 grep -q '[0-9]' "$work/display" || give_up "Xvfb did not start: $(cat "$work/xvfb.log")"
  export DISPLAY=:$(tr -dc '0-9' <"$work/display")
  "$view_source_dir/cmake/wine-run" --copy-prefix "$work/prefix" || give_up "cannot copy the Wine prefix"
  own_prefix=$work/prefix
  export PANEL_WINEPREFIX=$own_prefix
}

# view_start LOGNAME ARGS...: the view in the background, logs in $work.
view_start() {
  view_log=$work/$1.out
  view_err=$work/$1.err
  shift
  (cd "$work" && exec "$panel" view "$@" >"$view_log" 2>"$view_err") &
  view_pid=$!
  until_true 60 eval 'grep -q "^client origin" "$view_log" || ! kill -0 "$view_pid" 2>/dev/null'
  grep -q '^client origin' "$view_log" || give_up "the view did not report its window"
  until_true 30 find_window || give_up "no X window titled \"$window_title\""
  read_origin
}

window_title="queltTovrThrottles - panel view"
find_window() {
  window_id=$(xdotool search --name "^${window_title}\$" 2>/dev/null | head -n 1)
  [ -n "$window_id" ]
}

# The client area's place and size, from the view's last report of it.
read_origin() {
  read -r origin_x origin_y client_w client_h < <(grep '^client origin' "$view_log" | tail -n 1 |
    awk '{print $3, $4, $6, $7}')
}

# line_seen REGEX: the view's standard output has such a line.
line_seen() { grep -qE -- "$1" "$view_log"; }
wait_line() { until_true "${2:-20}" line_seen "$1"; }
count_lines() { grep -cE -- "$1" "$view_log"; }

# click_field ENGINE: a click on its value field (where the view's `field N
# at X Y` line puts it), then, with PANEL_VIEW_REPORT_CONTROLS set, its
# text selected before any key is sent.
click_field() {
  local selected="^field $1 selected\$" before x y
  read -r x y < <(grep "^field $1 at " "$view_log" | awk '{print $4, $5}')
  before=$(count_lines "$selected")
  xdotool mousemove "$x" "$y" click 1
  until_true 30 eval '[ "$(count_lines "$selected")" -gt "$before" ]' ||
    fail "a click on field $1 did not select its text"
  # Under Wine a field left at once after its click may not take the next
  # click; this pause keeps the two apart.
  sleep 0.3
}

# Real input, in displayed pixels of the panel window's client area.
pointer_to() { xdotool mousemove $((origin_x + $1)) $((origin_y + $2)); }
press_at() {
  pointer_to "$1" "$2"
  xdotool mousedown 1
}
release_at() {
  pointer_to "$1" "$2"
  xdotool mouseup 1
}
key() { xdotool key --window "$window_id" "$@" 2>/dev/null; }

# capture OUT.png: the client area as the X server shows it.
capture() {
  xwd -silent -id "$window_id" >"$work/capture.xwd" 2>/dev/null &&
    "$convert" "xwd:$work/capture.xwd" -alpha off "png24:$1" 2>/dev/null
}
# differing A.png B.png: how many pixels differ (nothing when the sizes do).
differing() {
  "$compare" -metric AE "$1" "$2" null: 2>&1 | tr -dc '0-9'
}
capture_equals() {
  capture "$work/now.png" && [ "$(differing "$work/now.png" "$1")" = 0 ]
}
wait_capture_equals() { until_true "${2:-20}" capture_equals "$1"; }

# render OUT.png ARGS...: what render draws, with no display, in the shared
# prefix: a desktop started without a display in the copy would leave the
# view none to open its windows on.
render() {
  local out=$1
  shift
  env -u DISPLAY PANEL_WINEPREFIX="$view_source_dir/build/wineprefix" "$panel" render "$gau" "$@" \
    -o "$out" >/dev/null
}

# view_quit: Esc, then the view's exit status in view_status.
view_quit() {
  key Escape
  if until_true 30 eval '! kill -0 "$view_pid" 2>/dev/null'; then
    wait "$view_pid"
    view_status=$?
  else
    view_status=timeout
  fi
  view_pid=""
  if [ "$view_status" != 0 ]; then
    echo "--- the view's last lines (exit $view_status)"
    tail -n 3 "$view_log" "$view_err"
  fi
}
