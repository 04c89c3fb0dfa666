#!/usr/bin/env bash
# The real program when the camera is unplugged while it streams: the program lets go of the gone
# device at once, the last frame stays on the screen, the program does not spin on the gone
# camera, and the window still closes at once, with exit code 0 and nothing said.
# Usage: unplug_test.sh, with the tools named in lib.sh in the environment.
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

size=640x480
e2e_start_xvfb
e2e_start_on_fake_camera FAKECAM_SIZE=$size FAKECAM_FPS=30 FAKECAM_UNPLUG_AFTER=20 ||
  e2e_fail "the window did not appear"
e2e_press

e2e_wait_until 10 e2e_camera_unplugged ||
  e2e_fail "the camera was not unplugged within 10 s of the press"
last=$(e2e_last_camera_frame)

# The kernel frees an unplugged camera's node number only once the last descriptor of it is closed
# and the last mapping of its buffers unmapped; a camera plugged back in before then is given
# another number, and the program's next press finds no /dev/video2. A hand takes longer than a
# second to plug a cable back in; the program sees the camera gone at its next frame tick.
e2e_wait_until 1 e2e_camera_let_go 2 ||
  e2e_fail "a second after the unplug the program still held the gone camera" \
    "(a descriptor of it open, or its buffers mapped)"
! e2e_process_holds_camera "$e2e_program_pid" ||
  e2e_fail "the camera's log says it was let go, but the program's descriptors or mappings" \
    "still hold it"

last_frame_shown() {
  local shown
  shown=$(e2e_shown_frame "$(e2e_shot frozen)" $size BGR24) ||
    e2e_fail "after the unplug the picture is not a frame of the camera"
  [ "$shown" -eq "$last" ]
}
e2e_wait_until 10 last_frame_shown || e2e_fail "the picture is not the camera's last frame, $last"

# A safety limit, not a measure of speed: a program that spins takes about a whole core.
share=$(e2e_core_share_over "$e2e_program_pid" 2)
[ "$share" -lt 1000 ] ||
  e2e_fail "the program took $(e2e_format_share "$share") % of a core over 2 s after the unplug"
cmp -s "$e2e_scratch/frozen.ppm" "$(e2e_shot still)" ||
  e2e_fail "the picture changed after the unplug"

e2e_close_and_expect_clean_exit
echo "PASS: the gone camera let go, frame $last stays after the unplug;" \
  "$(e2e_format_share "$share") % of a core over the next 2 s"
