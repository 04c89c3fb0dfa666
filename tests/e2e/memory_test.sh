#!/usr/bin/env bash
# The real program under an address-space limit (`ulimit -v`), stepped across the range a 4096x4096
# stream on the simulated camera needs: from what the idle window takes to what streaming takes.
# Under no limit does it crash or hang: it shows at most one error box a run, which goes with
# Return; the window then closes, and the program ends with exit code 0, having written nothing
# and having closed the camera as often as it opened it.
# Usage: memory_test.sh, with the tools named in lib.sh in the environment.
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

size=4096x4096
# Steps narrower than one frame (48 MiB here), so that at least one limit falls where the memory
# runs out in the middle of opening the camera.
steps=24

e2e_start_xvfb

# The range, from one run with no limit.
e2e_start_on_fake_camera FAKECAM_SIZE=$size FAKECAM_FPS=30 || e2e_fail "the window did not appear"
sleep 1 # time for the window to settle; not a measurement
idle_kib=$(e2e_program_memory_kib VmPeak)
e2e_press
e2e_wait_until 20 e2e_camera_streaming || e2e_fail "no picture within 20 s of the press, with no limit"
streaming_kib=$(e2e_program_memory_kib VmPeak)
e2e_close_and_expect_clean_exit
echo "address space: $idle_kib KiB idle, $streaming_kib KiB streaming $size"

summary=
for step in $(seq 0 "$steps"); do
  limit=$((idle_kib + (streaming_kib - idle_kib) * step / steps))
  : >"$e2e_camera_log"
  e2e_start_on_fake_camera --address-space "$limit" FAKECAM_SIZE=$size FAKECAM_FPS=30 ||
    e2e_fail "under $limit KiB the window did not appear"
  e2e_press
  boxes=0
  dismiss_boxes() {
    local box
    for box in $(e2e_error_boxes); do
      boxes=$((boxes + 1))
      e2e_dismiss_box "$box"
      e2e_wait_until 10 e2e_window_gone "$box" || e2e_fail "under $limit KiB an error box stayed after Return"
    done
  }
  for _ in $(seq 30); do # 3 s of streaming, or of trying to
    if ! e2e_program_running; then
      status=0
      wait "$e2e_program_pid" || status=$?
      e2e_program_pid=
      e2e_fail "under $limit KiB the program ended by itself, exit code $status"
    fi
    dismiss_boxes
    sleep 0.1
  done
  dismiss_boxes
  [ "$boxes" -le 1 ] || e2e_fail "under $limit KiB the program showed $boxes error boxes"
  e2e_close_and_expect_clean_exit
  misuse=$(e2e_camera_misuse)
  [ -z "$misuse" ] || e2e_fail "under $limit KiB $misuse"
  summary+="  $limit KiB: $boxes error box(es), $(e2e_camera_events 'frame.*') frames sent"$'\n'
done
echo "PASS: no crash at any limit; every box went with Return; the window closed with exit code 0"
printf '%s' "$summary"
