#!/usr/bin/env bash
# The real program, copied with its camera module as a user's installation may have it: moved
# aside, cut short, or needing a library that is not installed. Each press shows an error box (what
# it says, camera_module_test shows) and opens no camera; the box goes with Return, the window
# stays usable, the next press says the same, and closing the window ends the program with exit
# code 0, having written nothing.
# Usage: module_test.sh missing|cut_short|needing_a_missing_library, with the tools named in lib.sh
# in the environment, and E2E_CAMERA_MODULE and E2E_MODULE_NEEDING_A_LIBRARY.
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

# The copy has its module where the program looks for it, seen from its executable, as the build
# has it.
copy=$e2e_scratch/copy
module=$copy/bin/$(realpath --relative-to "$(dirname "$E2E_CAMVIEW")" "$E2E_CAMERA_MODULE")
mkdir -p "$copy/bin" "$(dirname "$module")"
cp "$E2E_CAMVIEW" "$copy/bin/"
case $1 in
  missing) ;;
  cut_short) head -c 12000 "$E2E_CAMERA_MODULE" >"$module" ;;
  needing_a_missing_library) cp "$E2E_MODULE_NEEDING_A_LIBRARY" "$module" ;;
  *) e2e_fail "no such case: $1" ;;
esac
E2E_CAMVIEW=$copy/bin/camview

box_shown() { [ -n "$(e2e_error_boxes)" ]; }
e2e_start_xvfb
e2e_start_on_fake_camera FAKECAM_FPS=30 || e2e_fail "the window did not appear"
for press in first second; do
  e2e_press
  e2e_wait_until 10 box_shown || e2e_fail "no error box after the $press press"
  box=$(e2e_error_boxes)
  e2e_dismiss_box "$box"
  e2e_wait_until 10 e2e_window_gone "$box" || e2e_fail "the error box stayed after Return"
done
[ "$(e2e_camera_events open)" -eq 0 ] || e2e_fail "a camera was opened"
e2e_close_and_expect_clean_exit
echo "PASS: camera module $1: each press showed an error box, and the window stayed usable"
