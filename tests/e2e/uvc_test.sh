#!/usr/bin/env bash
# The real program on the kernel's own webcam driver: uvcvideo, in front of a UVC camera emulated
# over USB/IP (tools/uvccam through gadgetfs on usbip-vudc, attached over vhci-hcd on the guest's
# loopback), as /dev/video2. Runs as root inside a guest of Debian's kernel (scripts/in-vm), never
# on this machine's kernel: it loads the drivers and plugs the camera in and out.
#
# The cases, by CASE (FORMAT is YUYV or MJPEG, the camera's one format; SIZE its one frame size):
#   picture FORMAT SIZE
#              the picture is the camera's pattern, exactly as OpenCV converts YUYV, within JPEG's
#              error for Motion-JPEG, and moves; the frames the camera delivered a second while
#              the program showed them are measured and printed; closing the window ends the
#              program with exit code 0.
#   damaged_MJPEG, truncated_MJPEG
#              every second frame loses half a restart interval of its coded data, or is cut to
#              half its bytes: uvcvideo hands them out as the camera sent them, the program keeps
#              them off the screen: every picture seen is a whole frame of the pattern.
#   stray_bytes_MJPEG
#              every frame has stray bytes before its end marker: shown, whole, moving.
#   error_bit_YUYV, frame_id_toggle_YUYV
#              every second frame grey with the error bit in its last payload, or cut half way by
#              the next frame's toggled frame ID: uvcvideo flags both; with its default (nodrop=0)
#              it drops flagged frames, so the program never sees one: every picture seen is a
#              whole frame of the pattern.
#   error_bit_YUYV_nodrop
#              the same error bit, uvcvideo loaded with nodrop=1: it hands the flagged frames out
#              (V4L2_BUF_FLAG_ERROR), OpenCV does not look at the flag, and the program shows them:
#              the grey frame comes on the screen between frames of the pattern.
#   unplug_replug
#              the cable pulled while streaming (usbip detach): the last picture stays, the window
#              answers, and the program lets go of the device, so that plugged back in (usbip
#              attach) the camera is /dev/video2 again, and live again without a press.
#   reset      the cable pulled and plugged back in at once while streaming, as the kernel
#              resets a camera that stopped answering (uvcvideo unregisters it and registers it
#              anew): the picture comes back without a press.
# In every case the program says nothing on stdout or stderr and closes with exit code 0.
# Usage: scripts/in-vm bash uvc_test.sh CASE [FORMAT SIZE], with the tools named in lib.sh and
# E2E_UVCCAM (the camera) in the environment.
set -euo pipefail
case=$1
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

device=/dev/video2
e2e_require_guest "$device"
gadget=/dev/gadget
camera_log=$e2e_scratch/uvccam.log
# Under emulation the program and the camera take about ten times as long as on the machine
# itself: the waits are sized for that on a busy machine, and still end a hang.
wait_s=90
camera_pid=

e2e_failure_context() {
  if [ -n "$camera_pid" ] && ! kill -0 "$camera_pid" 2>/dev/null; then
    echo "--- the UVC camera has ended:"
    cat "$e2e_scratch/uvccam.out"
  fi
  echo "--- the UVC camera's log, last lines:"
  tail -n 20 "$camera_log" 2>/dev/null || true
  echo "--- the kernel's last lines:"
  dmesg | tail -n 20
}

# The drivers: vivid first with a capture and an output node, /dev/video0 and video1, so that
# uvcvideo's capture node is video2 (and its metadata node video3); the device controller that
# exports a gadget over USB/IP, gadgetfs on it, the USB/IP host controller and uvcvideo. No udev
# runs in the guest to load a driver when a device comes.
load_drivers() {
  local module
  e2e_load_module vivid n_devs=1 node_types=0x101
  for module in usbip-vudc gadgetfs vhci-hcd; do
    e2e_load_module "$module"
  done
  e2e_load_module uvcvideo "$@"
  echo "uvcvideo nodrop=$(cat /sys/module/uvcvideo/parameters/nodrop)" >>"$camera_log"
  mkdir -p "$gadget"
  mount -t gadgetfs gadgetfs "$gadget" || e2e_fail "could not mount gadgetfs"
}

# As the row ends: the cable pulled, the camera and usbipd ended, gadgetfs unmounted, so that the
# drivers unload.
e2e_guest_teardown() {
  e2e_teardown_step 20 "the cable's pull" usbip detach -p 0 || true
  if [ -n "$camera_pid" ]; then
    kill "$camera_pid" 2>/dev/null || true
    if e2e_wait_until 20 ended "$camera_pid"; then
      wait "$camera_pid" 2>/dev/null || true
    else
      e2e_guest_stuck_in "the camera's end" 20
    fi
  fi
  pkill -x usbipd 2>/dev/null || true
  e2e_wait_until 10 not_running usbipd || true
  ! mountpoint -q "$gadget" || e2e_teardown_step 20 "gadgetfs's unmount" umount "$gadget" || true
}
not_running() {
  ! pgrep -x "$1" >/dev/null
}
# The process has ended, waited for or not (a zombie).
ended() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  [[ ${stat##*) } == Z* ]]
}

# The camera, with the arguments given, exported; usbipd serves the device controller's gadget.
start_camera() {
  "${E2E_UVCCAM:?the UVC camera}" --gadget "$gadget" --log "$camera_log" "$@" \
    >"$e2e_scratch/uvccam.out" 2>&1 &
  camera_pid=$!
  e2e_wait_until 30 grep -qs '^ready' "$camera_log" || e2e_fail "the camera did not start"
  usbipd --device -D || e2e_fail "usbipd did not start"
}

# The cable plugged in: attached over the loopback, found by uvcvideo as /dev/video2. The first
# attach after a detach breaks off at once: usbip-vudc answers a request of the connection before
# (vhci_hcd: "cannot find a urb of seqnum ..."), and the host side lets the port go. A cable
# plugged in again then works. So the camera is attached again whenever no port is in use, until
# the node comes; an attach while one is (usbip's list of ports can miss one being set up) is
# turned down, and changes nothing.
# gadgetfs takes a control request's data for the host before this camera has read it, so the
# host may send its next request before then; gadgetfs then gives up the one before, and the
# camera cannot answer the next. When that happens as uvcvideo sets the camera up, uvcvideo gives
# the device up ("Failed to initialize the device"). A real camera that fails so is plugged in
# again, and so is this one.
plug_in() {
  local deadline=$((SECONDS + 120)) attaches=0 failures seen
  failures=$(initialization_failures)
  until uvcvideo_node; do
    [ "$SECONDS" -lt "$deadline" ] ||
      e2e_fail "uvcvideo gave no $device within 120 s ($attaches attaches)"
    seen=$(initialization_failures)
    if [ "$seen" -gt "$failures" ]; then
      failures=$seen
      usbip detach -p 0 >/dev/null 2>&1 || true
      echo "uvcvideo failed to set the camera up: plugged in again" >>"$camera_log"
    elif ! usbip port 2>/dev/null | grep -q '^Port'; then
      usbip attach -r 127.0.0.1 -b usbip-vudc.0 >/dev/null 2>&1 || true
      attaches=$((attaches + 1))
    fi
    sleep 1
  done
}
initialization_failures() {
  dmesg | grep -c 'uvcvideo.*Failed to initialize the device' || true
}
uvcvideo_node() {
  [ -c "$device" ] && v4l2-ctl -d "$device" -D 2>/dev/null | grep -q 'Driver name *: uvcvideo'
}

# Prints the frame number the screenshot given shows; fails, saying why, unless its picture area
# is that frame of the camera's pattern.
shown_frame() {
  e2e_shown_frame "$1" "$size" "$format"
}
expect_pattern() {
  e2e_expect_pattern "$size" "$format" "$wait_s" "$1"
}
expect_only_whole_frames() {
  e2e_expect_only_whole_frames "$1" "$size" "$format" "$wait_s"
}

frames_sent() {
  { grep -s '^frame ' "$camera_log" || true; } | wc -l
}

# Frames a second the camera delivered since the frame count and clock given, with two decimals.
# Arguments: FRAMES_BEFORE CLOCK_US_BEFORE.
delivery_rate() {
  local hundredths=$((($(frames_sent) - $1) * 100000000 / ($(e2e_clock_us) - $2)))
  printf '%d.%02d\n' $((hundredths / 100)) $((hundredths % 100))
}

format=YUYV
size=640x480
camera_options=()
case $case in
  picture)
    format=$2 size=$3
    ;;
  damaged_MJPEG) format=MJPEG camera_options=(--fault damaged:2) ;;
  truncated_MJPEG) format=MJPEG camera_options=(--fault truncated:2) ;;
  stray_bytes_MJPEG) format=MJPEG camera_options=(--fault stray:1) ;;
  error_bit_YUYV | error_bit_YUYV_nodrop) camera_options=(--fault error:2) ;;
  frame_id_toggle_YUYV) camera_options=(--fault toggled:2) ;;
  unplug_replug | reset) ;;
  *)
    echo "no such case: $case" >&2
    exit 2
    ;;
esac

driver_options=()
[ "$case" != error_bit_YUYV_nodrop ] || driver_options=(nodrop=1)
load_drivers "${driver_options[@]}"
e2e_step "drivers loaded"
start_camera --formats "$format" --sizes "$size" "${camera_options[@]}"
plug_in
e2e_step "the camera plugged in"
e2e_start_xvfb
e2e_step "Xvfb started"
e2e_start_on_driver
e2e_step "the program's window up"
e2e_press
expect_pattern "the picture is not the camera's pattern within $wait_s s of the press"
e2e_step "the pattern shown after the press"
report="the camera's $format $size pattern shown"

case $case in
  picture)
    frames_before=$(frames_sent) start_us=$(e2e_clock_us)
    looks=$(expect_only_whole_frames 10)
    rate=$(delivery_rate "$frames_before" "$start_us")
    report+=", moving ($looks looks); $rate frames a second delivered under the emulation"
    ;;
  damaged_MJPEG | truncated_MJPEG | error_bit_YUYV | frame_id_toggle_YUYV)
    looks=$(expect_only_whole_frames 4)
    spoilt=$(grep -cE '^(damaged|truncated|flagged|toggled) ' "$camera_log") || true
    [ "$spoilt" -ge 2 ] || e2e_fail "the camera spoilt only $spoilt frames"
    report+=", moving; $spoilt frames spoilt (${camera_options[*]}), none of them in $looks looks"
    report+=" ($(grep '^uvcvideo' "$camera_log"))"
    ;;
  error_bit_YUYV_nodrop)
    grey=$e2e_scratch/grey.bgr
    # The camera's grey, Y, U and V all 128, as OpenCV converts it: 130 in each channel.
    head -c $((${size%x*} * ${size#*x} * 3)) /dev/zero | tr '\0' '\202' >"$grey"
    e2e_expect_raw_frame "$grey" "$size" "$wait_s" \
      "no flagged (grey) frame shown within $wait_s s"
    expect_pattern "the picture did not come back to the pattern after a flagged frame"
    report+=", and between its frames the flagged ones, grey, as uvcvideo handed them out"
    ;;
  stray_bytes_MJPEG)
    looks=$(expect_only_whole_frames 3)
    report+=" with stray bytes in every frame, moving ($looks looks)"
    ;;
  unplug_replug)
    [ -n "$(e2e_program_hold "$device")" ] ||
      e2e_fail "the program holds nothing of $device while it streams"
    unplugged_us=$(e2e_clock_us)
    said=$(usbip detach -p 0 2>&1) || e2e_fail "usbip could not detach the camera: $said"
    e2e_expect_let_go "$device" 10 "$unplugged_us"
    kept=$(e2e_shot kept)
    shown_frame "$kept" >/dev/null || e2e_fail "the last picture did not stay after the unplug"
    e2e_expect_answers "after the unplug"
    cmp -s "$kept" "$(e2e_shot still)" || e2e_fail "the picture changed after the unplug"
    plug_in
    plugged_us=$(e2e_clock_us)
    looks=$(expect_only_whole_frames 3)
    report+="; unplugged: let go within $e2e_let_go_ms ms, the last picture kept; plugged back in"
    report+=" as $device, live again without a press ($looks looks, the picture back within"
    report+=" $((($(e2e_clock_us) - plugged_us) / 1000)) ms of the node)"
    ;;
  reset)
    said=$(usbip detach -p 0 2>&1) || e2e_fail "usbip could not detach the camera: $said"
    plug_in
    plugged_us=$(e2e_clock_us)
    looks=$(expect_only_whole_frames 3)
    report+="; pulled and plugged back in at once: live again without a press ($looks looks, the"
    report+=" picture back within $((($(e2e_clock_us) - plugged_us) / 1000)) ms of the node)"
    ;;
esac
e2e_expect_answers "at the end"
e2e_step "the case's checks"
e2e_close_on_driver_and_expect_clean_exit
e2e_step "closed"
echo "PASS: $case: $report; nothing said, exit code 0"
