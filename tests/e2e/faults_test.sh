#!/usr/bin/env bash
# The real program on a webcam with one of the faults real ones show, and the system around it
# with one of its own. Whatever happens, the program says nothing, on stdout or stderr; the
# picture comes, or comes back, wherever the camera recovers; a camera stuck for good costs the
# program little CPU time; the window still closes at once, with exit code 0, the camera closed
# as often as it was opened.
# Usage: faults_test.sh FAULT, one of the names in the table below, with the tools named in lib.sh
# in the environment.
set -euo pipefail
fault=$1
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

size=640x480
format=BGR24
# What the camera does after the press: streams (at once, or after the fault is over), or is stuck.
outcome=streams
# FAKECAM_* and other settings for the program's environment.
settings=()
# The descriptors among 1 (stdout) and 2 (stderr) the program starts without.
closed=
# For frames that do not decode whole, every how many frames one comes (frames N-1, 2N-1, ...):
# those are never shown, the last good picture stays meanwhile. Empty: every frame may be shown.
kept_back=
case $fault in
  damaged_MJPEG) format=MJPEG settings=(FAKECAM_DAMAGE=3) kept_back=3 ;;
  truncated_MJPEG) format=MJPEG settings=(FAKECAM_TRUNCATE=3) kept_back=3 ;;
  garbage_MJPEG) format=MJPEG settings=(FAKECAM_GARBAGE=3) kept_back=3 ;;
  empty_MJPEG) format=MJPEG settings=(FAKECAM_EMPTY=3) kept_back=3 ;;
  oversized_MJPEG) format=MJPEG settings=(FAKECAM_OVERSIZE=3) kept_back=3 ;;
  # Whole pictures, over which libjpeg warns of extraneous bytes.
  stray_bytes_MJPEG) format=MJPEG settings=(FAKECAM_STRAY=1) ;;
  # Started as some launchers and service managers start programs, then frames over which the
  # JPEG decoder warns.
  stderr_closed) format=MJPEG settings=(FAKECAM_DAMAGE=3) closed=2 ;;
  stdout_and_stderr_closed) format=MJPEG settings=(FAKECAM_DAMAGE=3) closed="1 2" ;;
  EINTR_on_a_buffer_queued_at_stream_start) settings=(FAKECAM_FAULTS=QBUF:EINTR:1:2) ;;
  EINTR_at_stream_on) settings=(FAKECAM_FAULTS=STREAMON:EINTR:1) ;;
  EIO_once_while_streaming) settings=(FAKECAM_FAULTS=DQBUF:EIO:1:30) ;;
  EIO_for_good_while_streaming) settings=(FAKECAM_FAULTS=DQBUF:EIO:forever:30) outcome=stuck ;;
  # The driver's queue breaks after the first buffer of every stream: each start gives a frame.
  EIO_after_the_first_frame_of_every_stream)
    settings=(FAKECAM_FAULTS=DQBUF:EIO:forever:1:stream) outcome=stuck
    ;;
  ENOSPC_at_stream_on) settings=(FAKECAM_FAULTS=STREAMON:ENOSPC:forever) outcome=stuck ;;
  EBUSY_at_the_first_open) settings=(FAKECAM_FAULTS=OPEN:EBUSY:1) ;;
  error_flagged_buffers) settings=(FAKECAM_ERROR_FLAG=3) ;;
  broken_font_configuration) settings=(FONTCONFIG_FILE="$e2e_scratch/missing-fonts.conf") ;;
  *)
    echo "no such fault: $fault" >&2
    exit 2
    ;;
esac

e2e_start_xvfb
e2e_start_on_fake_camera --closed "$closed" FAKECAM_FORMAT=$format FAKECAM_SIZE=$size FAKECAM_FPS=30 \
  "${settings[@]}" ||
  e2e_fail "the window did not appear"

# Where the program started without them, its stdout and stderr must not have become its X
# connection or its camera, which would then take whatever a library writes there.
if [ -n "$closed" ]; then
  for descriptor in $closed; do
    target=$(readlink "/proc/$e2e_program_pid/fd/$descriptor") || target=closed
    [ "$target" = /dev/null ] || e2e_fail "descriptor $descriptor is $target, not /dev/null"
  done
fi

# The faults the camera has shown so far, by its log.
fault_events() {
  grep -sc '^fault ' "$e2e_camera_log" || true
}
faulted() {
  [ "$(fault_events)" -ge 1 ]
}
# Starts of the stream the program has made, by the camera's log: those the camera turned down
# among them.
stream_starts() {
  echo $(($(e2e_camera_events streamon) + $(grep -sc '^fault STREAMON ' "$e2e_camera_log" || true)))
}
opened() {
  [ "$(e2e_camera_events open)" -ge 1 ]
}

e2e_press
if [ "$fault" = EBUSY_at_the_first_open ]; then
  # The first press finds the camera busy and changes nothing; the next one opens it.
  e2e_wait_until 10 faulted || e2e_fail "the press did not try to open the camera"
  ! opened || e2e_fail "the busy camera opened"
  e2e_picture_empty "$(e2e_shot busy)" || e2e_fail "a picture appeared though the camera was busy"
  e2e_press
fi
e2e_wait_until 10 opened || e2e_fail "the press did not open the camera"

# The number of the camera frame the picture shows, or failure where the picture is none: not yet
# one, or not a whole frame of the pattern.
shown_frame() {
  e2e_shown_frame "$(e2e_shot shot)" $size $format 2>/dev/null
}
shown=-1
shows_a_frame_after() {
  local frame
  frame=$(shown_frame) || return 1
  [ "$frame" -gt "$1" ] && shown=$frame
}

# The program's share of a core, in hundredths of a per cent. A spinning program takes about
# 10000 and one that starts the stream ten times a second about 1800; a stuck camera costs about
# what an idle window's 10 ms timer does, 100 to 300 as built and under the sanitizers. Where
# other work on the machine delays the program, a second's measure comes out high now and then;
# the least of three seconds is the program's own cost. The test tells busy from idle, with room
# for a loaded machine; scripts/restart-rate measures the cost itself.
cpu_share() {
  local least=1000000 share _
  for _ in 1 2 3; do
    share=$(e2e_core_share_over "$e2e_program_pid" 1)
    [ "$share" -lt "$least" ] && least=$share
  done
  echo "$least"
}

report=
if [ $outcome = streams ] && [[ ${settings[0]} == FAKECAM_FAULTS=* ]]; then
  # The picture comes after the fault, and keeps moving.
  e2e_wait_until 10 faulted || e2e_fail "the camera showed no fault within 10 s of the press"
  at_fault=$(e2e_last_camera_frame)
  e2e_wait_until 10 shows_a_frame_after "${at_fault:--1}" ||
    e2e_fail "no picture after the fault, at camera frame ${at_fault:-none}"
  first=$shown
  e2e_wait_until 10 shows_a_frame_after "$first" || e2e_fail "the picture stayed at frame $first"
  report="frames $first and then $shown shown after the fault at frame ${at_fault:-none}"
elif [ $outcome = streams ]; then
  e2e_wait_until 10 shows_a_frame_after -1 || e2e_fail "no picture within 10 s of the press"
  first=$shown
  e2e_wait_until 10 shows_a_frame_after "$first" || e2e_fail "the picture stayed at frame $first"
  report="frames $first and then $shown shown"
fi
if [ $outcome = streams ]; then
  # Past a few of the faults that come every few frames.
  ten_frames_sent() {
    [ "$(e2e_last_camera_frame)" -ge 10 ]
  }
  e2e_wait_until 10 ten_frames_sent || e2e_fail "the camera stopped at frame $(e2e_last_camera_frame)"
  if [ "$format" = MJPEG ]; then
    # Every picture shown is a whole frame of the camera, and none of those kept back.
    for shot in 1 2 3 4 5 6 7 8 9 10; do
      frame=$(shown_frame) || e2e_fail "shot $shot shows no whole frame of the camera"
      if [ -n "$kept_back" ] && [ $(((frame + 1) % kept_back)) -eq 0 ]; then
        e2e_fail "frame $frame, one that does not decode whole, is shown"
      fi
      sleep 0.1
    done
    report+=", ten shots each a whole frame${kept_back:+, none of those kept back}"
  fi
else
  e2e_wait_until 10 faulted || e2e_fail "the camera showed no fault within 10 s of the press"
  # The stuck camera settles into what it does for good: the wait before each new start of the
  # stream grows to a second within the first few starts.
  sleep 3
  starts_before=$(stream_starts)
  since_us=$(e2e_clock_us)
  cost=$(cpu_share)
  [ "$cost" -le 800 ] ||
    e2e_fail "the stuck camera costs the program $(e2e_format_share "$cost") % of a core"
  report="the stuck camera costs $(e2e_format_share "$cost") % of a core"
  # At most one start a second; a program delayed by other work only starts less often.
  starts=$(($(stream_starts) - starts_before))
  window_ms=$((($(e2e_clock_us) - since_us) / 1000))
  [ $((starts * 1000)) -le $((window_ms + 1000)) ] ||
    e2e_fail "the stream was started $starts times in $window_ms ms"
  report+=", $starts stream starts in $window_ms ms"
  if [ "$fault" = ENOSPC_at_stream_on ]; then
    # A press opens the camera anew and tries again.
    tries=$(fault_events)
    e2e_press
    reopened() {
      [ "$(e2e_camera_events open)" -eq 2 ] && [ "$(fault_events)" -gt "$tries" ]
    }
    e2e_wait_until 10 reopened || e2e_fail "a press did not open the camera anew and start it"
  fi
fi

e2e_close_and_expect_clean_exit
misuse=$(e2e_camera_misuse)
[ -z "$misuse" ] || e2e_fail "$misuse"
echo "PASS: $fault: nothing said, $report, the camera closed"
