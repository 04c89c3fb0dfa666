#!/usr/bin/env bash
# The real program on a real V4L2 driver: vivid, the kernel's virtual video test driver, as
# /dev/video2. Runs as root inside a guest of Debian's kernel (scripts/in-vm), never on this
# machine's kernel: it loads and unloads the driver.
#
# The cases, by CASE:
#   picture    the picture is vivid's own frame, pixel for pixel (OpenCV asks vivid for BGR24),
#              then follows it when vivid's pattern moves; closing the window ends the program
#              with exit code 0 and lets the camera go: no process holds it, the driver unloads.
#   disconnect vivid's disconnect while streaming, as a USB camera pulled out: the last picture
#              stays, nothing is said, the window idles, and the program lets go of the device
#              (it holds neither a descriptor nor a mapping of it). vivid brings the device back
#              as its last user lets go (the test holds it meanwhile), and the live picture comes
#              back without a press.
#   fatal_streaming_error
#              the driver's queue breaks for good while streaming (vivid's
#              inject_fatal_streaming_error): only a new start of the stream brings frames back,
#              and the picture moves again.
#   streamon_refused_once, reqbufs_refused_once, qbuf_refused_once
#              the driver turns down the first VIDIOC_STREAMON, VIDIOC_REQBUFS or VIDIOC_QBUF
#              after the press (vivid's inject_vidioc_*_error).
#   half_the_buffers_dropped
#              vivid drops half its buffers (percentage_of_dropped_buffers=50): frames come
#              unevenly, at half the rate.
#   error_flagged_buffer
#              one buffer comes back flagged V4L2_BUF_FLAG_ERROR (inject_v4l2_buf_flag_error).
#              OpenCV does not look at the flag: the frame in it is shown as any other, and the
#              picture goes on.
# In every case the program says nothing on stdout or stderr, its window answers, and it closes
# with exit code 0.
# Usage: scripts/in-vm bash vivid_test.sh CASE, with the tools named in lib.sh in the environment.
set -euo pipefail
case=$1
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

device=/dev/video2
e2e_require_guest "$device"
# The size OpenCV asks for when a program names none.
size=640x480
# Under emulation the program takes about ten times as long as on the machine itself, and twice
# that again under the sanitizers: the waits are sized for that on a busy machine (a press before
# the camera module has loaded waits for it), and still end a hang.
wait_s=120
[ -z "${E2E_SANITIZED-}" ] || wait_s=240

# vivid as the only video driver: /dev/video0 and video1 its other inputs, video2 a webcam.
load_vivid() {
  e2e_load_module vivid n_devs=1 vid_cap_nr=2 node_types=0x1
  e2e_wait_until 10 test -c "$device" || e2e_fail "vivid gave no $device"
  v4l2-ctl -d "$device" -D | grep -q 'Driver name *: vivid' || e2e_fail "$device is not vivid's"
  # A still frame: no text (it carries a clock and counters) and no movement.
  set_controls osd_text_mode=2 horizontal_movement=3
  # The kernel logs the device's requests by name, with the error of those refused: 1 all but
  # the queueing and taking of buffers, 9 those too.
  echo "$ioctl_log" >"/sys/class/video4linux/$(basename "$device")/dev_debug"
}

# The kernel's log lines of the device's requests, whole. The kernel writes each in pieces (the
# device's name, the request, the error): a message from elsewhere that comes between them cuts
# the line, and the rest turns up as lines of their own further on. Those are joined again here.
device_requests() {
  dmesg | sed 's/^\[[ 0-9.]*\] *//' | awk -v start="$(basename "$device"):" '
    index($0, start) == 1 { if (line != "") print line; line = $0; next }
    line != "" && /^(VIDIOC_[A-Z_0-9]+)?(: error -?[0-9]+)?$/ { line = line $0 }
    END { if (line != "") print line }' | sed 's/: */: /g'
}

# On a failure, what the program last asked of the device, by the kernel's log.
e2e_failure_context() {
  echo "--- the kernel's log of $device, last lines:"
  device_requests | tail -n 25
}

# How many of the kernel's log lines of requests to the device read so: REQUEST alone for one
# that succeeded, "REQUEST: error N" for one refused.
requests_logged() {
  { device_requests | grep -cxF "$(basename "$device"): $1" || true; }
}

# Whether the kernel has logged the request given at least COUNT more times than BEFORE.
# Arguments: REQUEST BEFORE COUNT.
logged_more() {
  [ "$(requests_logged "$1")" -ge $(($2 + $3)) ]
}

# Sets vivid's controls, NAME=VALUE each.
set_controls() {
  local IFS=,
  v4l2-ctl -d "$device" -c "$*" || e2e_fail "could not set $*"
}

# vivid's frame as it is, grabbed through its own streaming I/O in the format the program gets,
# into the file given.
grab_frame() {
  local width=${size%x*} height=${size#*x}
  v4l2-ctl -d "$device" --set-fmt-video="width=$width,height=$height,pixelformat=BGR3" \
    --stream-mmap --stream-skip=2 --stream-count=1 --stream-to="$1" >/dev/null 2>&1 ||
    e2e_fail "could not grab a frame from vivid"
}

# The picture is vivid's still frame, the file given, within the waiting time.
expect_frame() {
  e2e_expect_raw_frame "$1" "$size" "$wait_s" "$2"
}
# With vivid's pattern moving, the picture moves too.
expect_live_picture() {
  e2e_expect_picture_moves "$wait_s" "$1"
}
# The program takes the camera: its format, as vivid reports it, is the one grabbed.
expect_streaming_bgr24() {
  local format
  format=$(v4l2-ctl -d "$device" --get-fmt-video)
  grep -q "Pixel Format *: 'BGR3'" <<<"$format" ||
    e2e_fail "the program does not take BGR24 from vivid: $format"
}

# What is done to the driver before the press (refusals of a request the press makes) or while
# the picture shows (faults of the running stream), and the request the kernel must have logged
# refused: vivid refuses each with EINVAL.
before_press=()
while_streaming=()
refused=
ioctl_log=1
case $case in
  picture | disconnect) ;;
  fatal_streaming_error) while_streaming=(inject_fatal_streaming_error=1) ;;
  streamon_refused_once) before_press=(inject_vidioc_streamon_error=1) refused=VIDIOC_STREAMON ;;
  reqbufs_refused_once) before_press=(inject_vidioc_reqbufs_error=1) refused=VIDIOC_REQBUFS ;;
  qbuf_refused_once) before_press=(inject_vidioc_qbuf_error=1) refused=VIDIOC_QBUF ioctl_log=9 ;;
  half_the_buffers_dropped) before_press=(percentage_of_dropped_buffers=50) ;;
  error_flagged_buffer) while_streaming=(inject_v4l2_buf_flag_error=1) ioctl_log=9 ;;
  *)
    echo "no such case: $case" >&2
    exit 2
    ;;
esac

load_vivid
frame=$e2e_scratch/vivid.bgr
grab_frame "$frame"
e2e_step "vivid loaded, its frame grabbed"
e2e_start_xvfb
e2e_step "Xvfb started"
e2e_start_on_driver
e2e_step "the program's window up"

[ ${#before_press[@]} -eq 0 ] || set_controls "${before_press[@]}"
e2e_press
expect_frame "$frame" "the picture is not vivid's frame within $wait_s s of the press"
expect_streaming_bgr24
e2e_step "vivid's frame shown after the press"
report="vivid's frame shown pixel for pixel"
if [ -n "$refused" ]; then
  # At least once: after a wait for a frame that timed out, OpenCV queues again a buffer that is
  # queued already, and the kernel refuses that too.
  [ "$(requests_logged "$refused: error -22")" -ge 1 ] ||
    e2e_fail "the kernel did not log $refused refused; its refusals:" \
      "$(device_requests | grep -F ': error' | tail -n 10)"
  report+=" after $refused was refused"
fi

case $case in
  picture)
    set_controls horizontal_movement=5
    expect_live_picture "the picture did not follow vivid's moving pattern"
    e2e_step "the case's checks"
    e2e_close_on_driver_and_expect_clean_exit
    e2e_step "closed"
    holders=$(e2e_device_holders "$device")
    [ -z "$holders" ] || e2e_fail "processes $holders still hold $device after the close"
    e2e_unload_module vivid || e2e_fail "vivid could not be unloaded after the close"
    report+=", then moving; closed with exit 0, the driver unloaded"
    ;;
  disconnect)
    [ -n "$(e2e_program_hold "$device")" ] ||
      e2e_fail "the program holds nothing of $device while it streams"
    # vivid brings a disconnected device back by itself as soon as its last user lets go of it,
    # and the program would take it up again at once: the test holds the device too, so that the
    # program's letting go can be seen, and lets go last.
    exec {held}<"$device"
    # The program lets go while its window stays open. How soon is the simulated camera's to
    # judge, on the machine itself: under emulation the program runs ten times slower, and slower
    # again on a busy machine (1 s and more seen), so here it has 10 s, as on uvcvideo. The time
    # counts from the disconnect, made as v4l2-ctl ends.
    set_controls disconnect=1
    e2e_expect_let_go "$device" 10 "$(e2e_clock_us)"
    kept=$(e2e_shot kept)
    "$E2E_PICTURE_CHECK" raw "$kept" "$e2e_picture_area" "$size" "$frame" "$e2e_button_area" ||
      e2e_fail "the last picture did not stay after the disconnect"
    # A safety limit, not a measure of speed: a program that spins takes about a whole core. The
    # idle program's timer ticks cost about ten times as much under emulation as on the machine,
    # and more when the machine is busy (10.4 % of a core seen): half a core tells the two apart.
    share=$(e2e_core_share_over "$e2e_program_pid" 2)
    [ "$share" -lt 5000 ] ||
      e2e_fail "the program took $(e2e_format_share "$share") % of a core over 2 s after the" \
        "disconnect"
    cmp -s "$kept" "$(e2e_shot still)" || e2e_fail "the picture changed after the disconnect"
    e2e_expect_answers "while the device was gone"
    # The last user gone, vivid registers the device again ("reconnect"): the camera is back.
    starts_before=$(requests_logged VIDIOC_STREAMON)
    exec {held}<&-
    back_us=$(e2e_clock_us)
    dmesg | grep -q 'vivid-000: reconnect' || e2e_fail "vivid did not bring the device back"
    expect_frame "$frame" "no picture within $wait_s s of vivid's reconnect, without a press"
    back_ms=$((($(e2e_clock_us) - back_us) / 1000))
    logged_more VIDIOC_STREAMON "$starts_before" 1 ||
      e2e_fail "the picture came back without a new stream"
    set_controls horizontal_movement=5
    expect_live_picture "the picture did not move after vivid brought the device back"
    e2e_step "the case's checks"
    e2e_close_on_driver_and_expect_clean_exit
    e2e_unload_module vivid || e2e_fail "vivid could not be unloaded after the close"
    report+="; let go $e2e_let_go_ms ms after the disconnect, at $(e2e_format_share "$share") % of a"
    report+=" core; back (vivid's reconnect), live again without a press, the picture back"
    report+=" $back_ms ms after it; closed, the driver unloaded"
    ;;
  *)
    set_controls horizontal_movement=5
    expect_live_picture "the picture did not follow vivid's moving pattern"
    report+=", then moving"
    if [ ${#while_streaming[@]} -gt 0 ]; then
      starts_before=$(requests_logged VIDIOC_STREAMON)
      taken_before=$(requests_logged VIDIOC_DQBUF)
      set_controls "${while_streaming[@]}"
      # Frames the driver finished before the fault are still taken: past them, only a stream
      # that goes on (or was started anew) moves the picture. A queue broken for good gives no
      # frame until the stream is started anew (the kernel logs the new start); a flagged buffer
      # is past once the program has taken the buffers queued with it.
      if [ "$case" = fatal_streaming_error ]; then
        e2e_wait_until "$wait_s" logged_more VIDIOC_STREAMON "$starts_before" 1 ||
          e2e_fail "the stream was not started anew after the fatal error"
        report+=", the stream started anew"
      else
        e2e_wait_until "$wait_s" logged_more VIDIOC_DQBUF "$taken_before" 5 ||
          e2e_fail "the program took no more buffers after ${while_streaming[*]}"
      fi
      expect_live_picture "the picture stopped after ${while_streaming[*]}"
      report+=", moving on after ${while_streaming[*]}"
    fi
    e2e_expect_answers "after ${before_press[*]}${while_streaming[*]}"
    e2e_step "the case's checks"
    e2e_close_on_driver_and_expect_clean_exit
    ;;
esac
e2e_step "the rest, and the close"
echo "PASS: $case: $report; nothing said, exit code 0"
