#!/usr/bin/env bash
# The real program on the simulated camera sending one pixel format. Where OpenCV reads the
# format alike in every version, a press on the start button shows the camera's frames at their
# place, each pixel as the camera sent it (within the conversion's tolerance; grey where the
# camera sends grey levels), and the picture keeps moving on to later frames. Where OpenCV's own
# limits stand in the way (OpenCV 4.6 swaps red and blue for NV12 and ignores rows padded past
# their pixels; no version opens RGB565), the press opens the camera, and the viewer stays silent
# and usable: the next press opens it again, the window closes cleanly.
# Usage: picture_test.sh FORMAT WIDTHxHEIGHT [PADDING], PADDING the bytes past each row's pixels,
# with the tools named in lib.sh in the environment.
set -euo pipefail
format=$1
size=$2
padding=${3:-0}
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

# What the viewer shows: the camera's frames, or whatever OpenCV makes of them.
case $format/$padding in
  BGR24/0 | YUYV/0 | UYVY/0 | GREY/0 | Y16/0 | YU12/0) shows=frames ;;
  NV12/0 | RGB565/0 | */[1-9]*) shows=opencv ;;
  *)
    echo "no such format: $format" >&2
    exit 2
    ;;
esac

e2e_start_xvfb
e2e_start_on_fake_camera FAKECAM_FORMAT="$format" FAKECAM_SIZE="$size" FAKECAM_FPS=30 \
  FAKECAM_PADDING="$padding" ||
  e2e_fail "the window did not appear"
picture_empty() {
  e2e_picture_empty "$(e2e_shot poll)"
}
picture_shown() {
  ! picture_empty
}
# The camera was opened at least $1 times.
opened_times() {
  [ "$(e2e_camera_events open)" -ge "$1" ]
}
# Before the window's first paint the screenshot holds whatever the X server had there.
e2e_wait_until 10 picture_empty || e2e_fail "the picture area is not blank before the press"

if [ $shows = opencv ]; then
  e2e_press
  e2e_wait_until 10 opened_times 1 || e2e_fail "the press did not open the camera"
  sleep 1
  e2e_press
  e2e_wait_until 10 opened_times 2 || e2e_fail "the second press did not open the camera again"
  sleep 1
  e2e_close_and_expect_clean_exit
  echo "PASS: $format $size, rows padded by $padding: silent and usable," \
    "$(e2e_frames_in_log "$e2e_camera_log") frames sent"
  exit 0
fi

e2e_press
# Whatever shows first must already be a whole frame.
e2e_wait_until 10 picture_shown || e2e_fail "no picture within 10 s of the press"
first=$(e2e_shown_frame "$(e2e_shot first)" "$size" "$format") ||
  e2e_fail "the first picture is not a frame of the camera"

later=$first
later_frame_shown() {
  later=$(e2e_shown_frame "$(e2e_shot later)" "$size" "$format") ||
    e2e_fail "a later picture is not a frame of the camera"
  [ "$later" -gt "$first" ]
}
e2e_wait_until 10 later_frame_shown || e2e_fail "the picture stayed at frame $first"

e2e_close_and_expect_clean_exit
echo "PASS: $format $size: frames $first and then $later shown at their place"
