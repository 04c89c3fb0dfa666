#!/usr/bin/env bash
# The real program in a real X server with no window manager, the camera absent: one window titled
# Form1 at the layout's outer size, with its icon; a press says nothing; closing the window as a
# window manager would ends the program with exit code 0, having written nothing.
# Usage: window_test.sh, with the tools named in lib.sh in the environment.
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

e2e_start_xvfb
e2e_start_on_fake_camera FAKECAM_ABSENT=1 || e2e_fail "the window did not appear"

count=$(e2e_count_windows Form1)
[ "$count" -eq 1 ] || e2e_fail "$count windows are titled Form1"
size=$(xwininfo -id "$e2e_window" |
  awk '/^ *Width:/ { w = $2 } /^ *Height:/ { h = $2 } END { print w "x" h }')
[ "$size" = "$e2e_window_size" ] || e2e_fail "the window's outer size is $size, not $e2e_window_size"
xprop -id "$e2e_window" _NET_WM_ICON | grep -q 'Icon (32 x 32)' ||
  e2e_fail "the window has no 32x32 icon"

e2e_press
sleep 0.5 # settle time for the press to be handled, not a measurement
e2e_program_running || e2e_fail "the program ended after the press"
[ -z "$(e2e_program_output)" ] || e2e_fail "the press wrote output"

e2e_close_and_expect_clean_exit
echo "PASS: one window, $e2e_window_size, a silent press, exit code 0 on close"
