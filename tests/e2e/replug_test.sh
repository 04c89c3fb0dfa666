#!/usr/bin/env bash
# The real program when an unplugged camera is plugged back in: once the user has pressed the start
# button, the program takes the camera up again by itself, without a press, and the live picture
# comes back, the picture area sized to the camera as a press would size it. The kernel gives the
# camera back its number, /dev/video2, only where the program has let go of the unplugged device by
# then (see unplug_test.sh); where it still holds it, the camera comes back as /dev/video3.
# Usage: replug_test.sh CASE, with the tools named in lib.sh in the environment. CASE:
#   same_camera                  the camera comes back as it was
#   other_size                   it comes back streaming 320x240, not 640x480
#   busy_then_free               it comes back held by another program (opening it answers
#                                EBUSY) for a while, then free
#   unreadable_then_readable     its node comes back before udev has given it its group and mode
#                                (opening it answers EACCES) for a while, then readable
#   untouched_before_the_press   no press: the camera is there, and the program leaves it alone
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

case=${1:?usage: replug_test.sh CASE}
size=640x480 back_size=640x480 settings=() refusal=
refusing=$e2e_scratch/refusing
case $case in
  same_camera) ;;
  other_size)
    back_size=320x240
    settings=("FAKECAM_REPLUG_SIZE=$back_size")
    ;;
  busy_then_free)
    settings=(FAKECAM_BUSY_FILE="$refusing")
    refusal="fault OPEN EBUSY"
    ;;
  unreadable_then_readable)
    settings=(FAKECAM_UNREADABLE_FILE="$refusing")
    refusal="fault OPEN EACCES"
    ;;
  untouched_before_the_press) ;;
  *) e2e_fail "no case $case" ;;
esac

replugged=$e2e_scratch/replugged
# Each stream, the first and the one after the replug, lasts 60 frames: 2 s.
e2e_start_xvfb
e2e_start_on_fake_camera FAKECAM_SIZE=$size FAKECAM_FPS=30 FAKECAM_UNPLUG_AFTER=60 \
  FAKECAM_REPLUG_FILE="$replugged" "${settings[@]}" || e2e_fail "the window did not appear"

if [ "$case" = untouched_before_the_press ]; then
  sleep 2 # settle time in which a program that looked for the camera by itself would open it
  [ "$(e2e_camera_events open)" -eq 0 ] || e2e_fail "the camera was opened before any press"
  ! e2e_process_holds_camera "$e2e_program_pid" || e2e_fail "the program holds the camera"
  [ ! -s "$e2e_camera_log" ] || e2e_fail "the program asked the camera something before a press"
  e2e_close_and_expect_clean_exit
  echo "PASS: no press, the camera left alone"
  exit 0
fi
e2e_press

e2e_wait_until 10 e2e_camera_unplugged ||
  e2e_fail "the camera was not unplugged within 10 s of the press"
frozen=$(e2e_last_camera_frame)
# Succeeds when the picture is a frame of the camera, at the given frame size, whose number
# compares to the given one as asked: shows 640x480 -eq 5.
shown=
shows() {
  shown=$(e2e_shown_frame "$(e2e_shot shot)" "$1" BGR24) ||
    e2e_fail "the picture is not a $1 frame of the camera"
  test "$shown" "$2" "$3"
}
e2e_wait_until 10 shows $size -eq "$frozen" ||
  e2e_fail "the picture is not the camera's last frame, $frozen"

# Plugged back in once the program has let go of the gone camera, or a second on where it has
# not: no hand is quicker.
e2e_wait_until 1 e2e_camera_let_go 2 || true
if [ -n "$refusal" ]; then
  touch "$refusing"
fi
touch "$replugged"
came_back() {
  [ -n "$(e2e_camera_replug_numbers)" ]
}
e2e_wait_until 10 came_back || e2e_fail "the program did not look for the camera after the unplug"
number=$(e2e_camera_replug_numbers)
[ "$number" = 2 ] ||
  e2e_fail "the camera came back as /dev/video$number: the program still held the unplugged" \
    "/dev/video2 when it was plugged back in"

if [ -n "$refusal" ]; then
  refused_twice() {
    [ "$(e2e_camera_events "$refusal")" -ge 2 ]
  }
  e2e_wait_until 10 refused_twice || e2e_fail "the program did not try the refusing camera again"
  # A safety limit, not a measure of speed: a program that tries in a tight loop takes about a
  # whole core.
  share=$(e2e_core_share_over "$e2e_program_pid" 2)
  [ "$share" -lt 1000 ] ||
    e2e_fail "the program took $(e2e_format_share "$share") % of a core over 2 s while the" \
      "camera refused to open"
  shows $size -eq "$frozen" || e2e_fail "the picture changed while the camera refused to open"
  [ "$(e2e_camera_events open)" -eq 1 ] || e2e_fail "a camera that refused to open was opened"
  rm "$refusing"
fi

reopened() {
  [ "$(e2e_camera_events open)" -eq 2 ]
}
e2e_wait_until 10 reopened || e2e_fail "the program did not open the camera that came back"
# The new stream counts its frames from the start again, up to its own last frame.
e2e_wait_until 10 shows $back_size -lt "$frozen" ||
  e2e_fail "the picture stayed at frame $frozen after the replug, or is not $back_size"
live=$shown
e2e_wait_until 10 shows $back_size -gt "$live" ||
  e2e_fail "the picture stopped at frame $live after the replug"

e2e_close_and_expect_clean_exit
misuse=$(e2e_camera_misuse)
[ -z "$misuse" ] || e2e_fail "$misuse"
echo "PASS: frame $frozen stayed after the unplug; after the replug, without a press," \
  "frames $live and then $shown at $back_size"
