#!/usr/bin/env bash
# The real program pressed 50 times while the camera streams: each press closes the camera and
# opens it anew, and neither open descriptors nor resident memory grow from the 10th press to the
# 50th. Memory is the least resident size over ten presses at each end: one reading may land while
# a frame's buffers are held twice, which a leak does not explain but the least of ten would show.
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
for press in $(seq 50); do
  e2e_press
  e2e_wait_until 10 streaming_after_opens "$press" ||
    e2e_fail "press $press did not restart the camera"
  resident=$(e2e_program_memory_kib VmRSS)
  if [ "$press" -ge 6 ] && [ "$press" -le 15 ]; then
    [ "$press" -eq 10 ] && descriptors_at_10=$(e2e_program_descriptors)
    [ "${resident_at_10:-$resident}" -lt "$resident" ] || resident_at_10=$resident
  elif [ "$press" -ge 41 ]; then
    [ "${resident_at_50:-$resident}" -lt "$resident" ] || resident_at_50=$resident
  fi
done
descriptors_at_50=$(e2e_program_descriptors)

# Opens and closes take turns: the camera is closed before it is opened again.
awk '$0 == "open" && held { exit 1 } $0 == "open" { held = 1 } $0 == "close" { held = 0 }' \
  "$e2e_camera_log" || e2e_fail "a press opened the camera while it was still open"
[ "$descriptors_at_50" -eq "$descriptors_at_10" ] ||
  e2e_fail "open descriptors went from $descriptors_at_10 after the 10th press" \
    "to $descriptors_at_50 after the 50th"
growth=$((resident_at_50 - resident_at_10))
[ -n "${E2E_SANITIZED:-}" ] || [ "$growth" -lt 2048 ] ||
  e2e_fail "resident memory grew by $growth KiB from the 10th press to the 50th"

e2e_close_and_expect_clean_exit
[ "$(e2e_camera_events close)" -eq 50 ] ||
  e2e_fail "the camera was not closed after each of the 50 opens"
echo "PASS: 50 presses; after the 10th and the 50th: descriptors $descriptors_at_10 and" \
  "$descriptors_at_50, resident memory $resident_at_10 KiB and $resident_at_50 KiB" \
  "${E2E_SANITIZED:+(not judged: sanitized)}"
