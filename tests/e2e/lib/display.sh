# shellcheck shell=bash disable=SC2154,SC2034 # lib.sh and its parts share their variables
# The display: the X server, a window manager, the program's windows and error boxes, the pointer.
# Part of lib.sh.

# Starts Xvfb on a display number that it picks free itself, and points DISPLAY at it. It does
# not reset when its last client leaves (-noreset): a client coming just then, such as a window
# manager after the check below, would find it refusing connections.
e2e_start_xvfb() {
  # Made here, not by the background job's redirection, which may come after the first read.
  : >"$e2e_scratch/display"
  Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1280x1024x24 \
    3>"$e2e_scratch/display" >"$e2e_scratch/xvfb.log" 2>&1 &
  e2e_display_pid=$!
  local _ number
  for _ in $(seq 200); do
    # The number, its line ended (read fails on a line not yet written whole), once the server
    # has made its socket; a client that comes at once may still find it not answering (openbox
    # gives up at the first refusal), so the server must answer one first.
    if read -r number <"$e2e_scratch/display" && [[ $number =~ ^[0-9]+$ ]]; then
      export DISPLAY=":$number"
      e2e_wait_until 10 e2e_display_answers && return 0
      break
    fi
    kill -0 "$e2e_display_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "Xvfb did not start:" >&2
  cat "$e2e_scratch/xvfb.log" >&2
  return 1
}

# Whether the X server of DISPLAY answers a client.
e2e_display_answers() {
  xprop -root _NET_SUPPORTING_WM_CHECK >/dev/null 2>&1
}

# Starts a window manager on the X server, the command given (openbox, say), and waits up to 10 s
# until it manages the screen, as its mark on the root window shows; its process id goes to
# e2e_window_manager_pid.
e2e_start_window_manager() {
  "$@" >"$e2e_scratch/window-manager.log" 2>&1 &
  e2e_window_manager_pid=$!
  e2e_wait_until 10 e2e_window_manager_running || {
    echo "the window manager $1 did not start:" >&2
    cat "$e2e_scratch/window-manager.log" >&2
    return 1
  }
}

# Whether a window manager that follows the freedesktop.org window manager hints runs.
e2e_window_manager_running() {
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'
}

# Ends the window manager of the given process id.
e2e_stop_window_manager() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# The window that has the keyboard focus, by the window manager: the given one.
e2e_window_active() {
  [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]
}

# Gives the window the keyboard focus, as a click in it does where no window manager runs.
e2e_focus_window() {
  xdotool windowfocus --sync "$1"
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

# Succeeds when the window's program answers a ping within MS milliseconds, as a window manager
# asks: its event loop runs, and has handled every event the window was sent before. Arguments:
# WINDOW MS. Needs E2E_XPING, the path of the xping tool built beside the tests.
e2e_window_answers() {
  "${E2E_XPING:?the path of xping}" "$1" "$2" 2>/dev/null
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

# Answers an error box as a user would, with Return from the keyboard (XTest), to the box given
# the focus. A key sent to the box's window alone (XSendEvent) is not what a keyboard sends: Qt
# hands it to the window it last saw take the focus, which may still be the one under the box.
e2e_dismiss_box() {
  xdotool windowfocus --sync "$1" key Return 2>/dev/null || true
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
