#!/usr/bin/env bash
# The real program as a screen reader sees it, through AT-SPI in a private D-Bus session (the
# accessibility bus and its registry from at-spi2-core, started by the session as they are asked
# for): a frame named by the window's title, holding the picture area, an image with a name, and
# the start button, a push button named by its caption whose first action is "Press"; nothing
# unnamed between them. Pressing the button through that action opens the camera.
# Usage: accessibility_test.sh, with the tools named in lib.sh in the environment.
set -euo pipefail
# A session bus of the test's own, ended with it, so nothing on the machine's bus is touched.
if [ -z "${E2E_PRIVATE_BUS-}" ]; then
  exec env E2E_PRIVATE_BUS=1 dbus-run-session -- bash "$0" "$@" 2>&1
fi
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

# Debian's own Python, where the GObject bindings of AT-SPI are installed.
tree() {
  /usr/bin/python3 "$(dirname "$0")/atspi_tree.py" "$(basename "$E2E_CAMVIEW")" "$@"
}
button=開啟攝影機

e2e_start_xvfb
e2e_start_on_fake_camera QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 FAKECAM_FPS=30 ||
  e2e_fail "the window did not appear"

seen=$(tree) || e2e_fail "no screen reader's view of the program: $seen"
expected="application '$(basename "$E2E_CAMVIEW")'
  frame 'Form1'
    image 'Camera picture'
    push-button '$button' actions: Press,SetFocus"
[ "$seen" = "$expected" ] || e2e_fail "the screen reader sees:
$seen
where it should see:
$expected"

opened() {
  [ "$(e2e_camera_events open)" -ge 1 ]
}
! opened || e2e_fail "the camera opened before the button was pressed"
tree press "$button" || e2e_fail "the button's action could not be done"
e2e_wait_until 10 opened || e2e_fail "the button's action did not open the camera"
e2e_wait_until 10 e2e_camera_streaming || e2e_fail "the camera opened but sent no frames"

e2e_close_and_expect_clean_exit
e2e_expect_camera_closed_once
echo "PASS: a frame, an image and a push button, named; the button's action opened the camera"
