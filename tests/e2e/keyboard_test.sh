#!/usr/bin/env bash
# The real program under a window manager Debian ships (openbox), used from the keyboard alone: as
# the window opens, one key, sent through XTest as a keyboard sends it, presses the start button,
# and the camera opens. No pointer moves, no Tab comes first.
# Usage: keyboard_test.sh KEY (an X key name: space, Return, KP_Enter), with the tools named in
# lib.sh in the environment.
set -euo pipefail
key=$1
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

e2e_start_xvfb
e2e_start_window_manager openbox --sm-disable || e2e_fail "openbox did not start"
e2e_start_on_fake_camera FAKECAM_FPS=30 || e2e_fail "the window did not appear"
e2e_wait_until 10 e2e_window_active "$e2e_window" ||
  e2e_fail "the window manager did not give the new window the focus"

opened() {
  [ "$(e2e_camera_events open)" -ge 1 ]
}
! opened || e2e_fail "the camera opened before any key"
xdotool key "$key"
e2e_wait_until 10 opened || e2e_fail "$key did not press the start button"
e2e_wait_until 10 e2e_camera_streaming || e2e_fail "the camera opened but sent no frames"

e2e_close_and_expect_clean_exit
e2e_expect_camera_closed_once
echo "PASS: $key pressed the start button as the window opened under openbox"
