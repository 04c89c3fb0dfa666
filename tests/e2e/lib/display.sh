# shellcheck shell=bash disable=SC2154,SC2034 # lib.sh and its parts share their variables
# The display: the X server, the program's windows and error boxes, the pointer. Part of lib.sh.

# Starts Xvfb on a display number that it picks free itself, and points DISPLAY at it.
e2e_start_xvfb() {
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 \
    3>"$e2e_scratch/display" >"$e2e_scratch/xvfb.log" 2>&1 &
  e2e_display_pid=$!
  local _
  for _ in $(seq 200); do
    if grep -qx '[0-9]\+' "$e2e_scratch/display"; then
      DISPLAY=":$(cat "$e2e_scratch/display")"
      export DISPLAY
      return 0
    fi
    kill -0 "$e2e_display_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "Xvfb did not start:" >&2
  cat "$e2e_scratch/xvfb.log" >&2
  return 1
}

# Prints the id of the first visible window with exactly this title, once there is one.
e2e_wait_for_window() {
  local ids
  ids=$(timeout 30 xdotool search --sync --onlyvisible --name "^$1\$") || {
    echo "no window titled '$1' appeared" >&2
    return 1
  }
  head -n 1 <<<"$ids"
}

# How many windows, shown or not, carry exactly this title.
e2e_count_windows() {
  { xdotool search --name "^$1\$" || true; } | wc -l
}

# Asks the window to close as a window manager's close button does. Needs E2E_XCLOSE, the path
# of the xclose tool built beside the tests.
e2e_close_window() {
  "${E2E_XCLOSE:?the path of xclose}" "$1"
}

# The ids of the error boxes on the screen: the program's message boxes carry its name as title.
e2e_error_boxes() {
  xdotool search --onlyvisible --name "^$(basename "${E2E_CAMVIEW:?the program}")\$" || true
}

# Answers an error box as a user would, with Return, pressed again while the box stays, for up to
# 10 s: Qt hands a key to the window that has the focus, and a box just shown may not have it
# yet, as a user sees and presses again. The box is gone with the key's press, so the release that
# follows finds no window and xdotool complains; it is told to keep quiet.
e2e_dismiss_box() {
  local _
  for _ in $(seq 20); do
    xdotool key --window "$1" Return 2>/dev/null || true
    sleep 0.5
    e2e_window_gone "$1" && return 0
  done
  return 0
}

# 8 bits a sample, as the screen has them; ImageMagick would otherwise write 16 to some formats.
e2e_screenshot() {
  import -window "$1" -depth 8 "$2"
}

# Gone from the screen, the program's window or the one given: hidden, or destroyed.
e2e_window_gone() {
  ! xwininfo -id "${1:-$e2e_window}" 2>/dev/null | grep -q IsViewable
}

# Where the window's layout (app/Unit1.json) puts the picture area and the start button, as
# X,Y,WxH in the window (e2e_picture_area, e2e_button_area), and the window's outer size, WxH
# (e2e_window_size); read from the layout itself.
{
  read -r e2e_picture_area
  read -r e2e_button_area
  # shellcheck disable=SC2034 # for the scripts that source this
  read -r e2e_window_size
} < <(cmake -P "$(dirname "${BASH_SOURCE[0]}")/../../../app/LayoutGeometry.cmake")
e2e_window=

# Rests the pointer on the middle of the start button.
e2e_point_at_button() {
  local x y width height
  IFS=',x' read -r x y width height <<<"$e2e_button_area"
  xdotool mousemove --window "$e2e_window" $((x + width / 2)) $((y + height / 2))
}

e2e_press() {
  e2e_point_at_button
  xdotool click 1
}
