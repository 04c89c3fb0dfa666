#!/usr/bin/env bash
# The real program pressed 50 times while the camera streams: each press closes the camera and opens
# it anew, and neither open descriptors nor resident memory grow from the 10th press to the 50th,
# nor do the camera's buffers stay mapped once it is closed. Descriptors are counted apart from
# those of Qt's pooled threads, which come and go with Qt's paints and its 30 s wait. Memory is the
# resident size apart from the camera's buffers, whose pages a reading finds resident as far as
# frames have passed through them since the last open: none of what they hold is the program's to
# keep or to lose. Even so a reading taken in the moments after an open, before the first frame's
# pictures are there, finds the program lighter, and one taken while a frame is held twice finds it
# heavier: what is judged is the middle reading of ten presses at each end, which a few such
# readings at either end do not move, and which a leak moves as much as any reading.
# In a sanitized build (E2E_SANITIZED=1) memory is not judged: the sanitizer's allocator keeps
# freed memory aside and grows its own records as it likes, so its resident size does not follow
# the program's; LeakSanitizer judges the program's memory there, at the close.
# Usage: presses_test.sh, with the tools named in lib.sh in the environment.
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

e2e_start_xvfb
e2e_start_on_fake_camera FAKECAM_SIZE=640x480 FAKECAM_FPS=60 || e2e_fail "the window did not appear"

# The camera has been opened this often, and has sent a frame since it was opened last.
streaming_after_opens() {
  awk -v want="$1" '$0 == "open" { opens++; framed = 0 } /^frame / { framed = 1 }
                    END { exit !(opens == want && framed) }' "$e2e_camera_log"
}
# The middle one of the ten readings given, the fifth least.
middle_reading() {
  printf '%s\n' "$@" | sort -n | sed -n 5p
}
early_readings=() late_readings=()
for press in $(seq 50); do
  e2e_press
  e2e_wait_until 10 streaming_after_opens "$press" ||
    e2e_fail "press $press did not restart the camera"
  if [ "$press" -ge 6 ] && [ "$press" -le 15 ]; then
    early_readings+=("$(e2e_program_memory_apart_from_camera_kib)")
    if [ "$press" -eq 10 ]; then
      descriptors_at_10=$(e2e_program_descriptors_apart_from_pooled_threads)
      cameras_mapped_at_10=$(e2e_cameras_mapped "$e2e_program_pid")
    fi
  elif [ "$press" -ge 41 ]; then
    late_readings+=("$(e2e_program_memory_apart_from_camera_kib)")
  fi
done
descriptors_at_50=$(e2e_program_descriptors_apart_from_pooled_threads)
cameras_mapped_at_50=$(e2e_cameras_mapped "$e2e_program_pid")
resident_at_10=$(middle_reading "${early_readings[@]}")
resident_at_50=$(middle_reading "${late_readings[@]}")

# Opens and closes take turns: the camera is closed before it is opened again.
awk '$0 == "open" && held { exit 1 } $0 == "open" { held = 1 } $0 == "close" { held = 0 }' \
  "$e2e_camera_log" || e2e_fail "a press opened the camera while it was still open"
[ "$descriptors_at_50" -eq "$descriptors_at_10" ] ||
  e2e_fail "open descriptors went from $descriptors_at_10 after the 10th press" \
    "to $descriptors_at_50 after the 50th"
[ "$cameras_mapped_at_50" -eq "$cameras_mapped_at_10" ] ||
  e2e_fail "buffers of $cameras_mapped_at_10 camera opens were mapped after the 10th press" \
    "and of $cameras_mapped_at_50 after the 50th"
# The middle readings are 35 presses apart: a leak of 30 KiB a press grows them by 1 MiB.
growth=$((resident_at_50 - resident_at_10))
[ -n "${E2E_SANITIZED:-}" ] || [ "$growth" -lt 1024 ] ||
  e2e_fail "resident memory grew by $growth KiB from the 10th press to the 50th"

e2e_close_and_expect_clean_exit
[ "$(e2e_camera_events close)" -eq 50 ] ||
  e2e_fail "the camera was not closed after each of the 50 opens"
echo "PASS: 50 presses; after the 10th and the 50th: descriptors $descriptors_at_10 and" \
  "$descriptors_at_50, resident memory $resident_at_10 KiB and $resident_at_50 KiB" \
  "${E2E_SANITIZED:+(not judged: sanitized)}"
