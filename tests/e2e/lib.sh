# shellcheck shell=bash
# Shared by the end-to-end tests and the scripts that run the program (screenshot, soak,
# cost-per-frame): a virtual X server of their own, with no window manager, and the program under
# test inside it, on the simulated camera. Source it; when the sourcing script ends, a trap stops
# whatever is still running and removes the scratch files.

e2e_scratch=$(mktemp -d)
e2e_display_pid= # the display server the program shows on: Xvfb, or a compositor
e2e_program_pid=

# The program points stdout and stderr at /dev/null once Qt has started, so a sanitized build
# is told to write its reports to files beginning with this path, one a process. GCC's
# UndefinedBehaviorSanitizer, a library apart from AddressSanitizer, still writes to stderr; its
# findings end the program (the tests build with -fno-sanitize-recover), which fails the test.
e2e_sanitizer_log=$e2e_scratch/sanitizer

# Every report a sanitizer has written so far, each whole; nothing when there is none.
e2e_sanitizer_reports() {
  local report
  for report in "$e2e_sanitizer_log".*; do
    [ -e "$report" ] && cat "$report"
  done
  return 0
}

# A sanitizer's report fails the test, whatever the test found by itself.
e2e_cleanup() {
  local status=$? reports
  if [ -n "$e2e_program_pid" ]; then
    kill "$e2e_program_pid" 2>/dev/null || true
    wait "$e2e_program_pid" 2>/dev/null || true
  fi
  if [ -n "$e2e_display_pid" ]; then
    kill "$e2e_display_pid" 2>/dev/null || true
    wait "$e2e_display_pid" 2>/dev/null || true
  fi
  reports=$(e2e_sanitizer_reports)
  if [ -n "$reports" ]; then
    printf 'FAIL: a sanitizer reported:\n%s\n' "$reports" >&2
    status=1
  fi
  rm -rf "$e2e_scratch"
  exit "$status"
}
trap e2e_cleanup EXIT

# Starts Xvfb on a display number that it picks free itself, and points DISPLAY at it.
e2e_start_xvfb() {
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 \
    3>"$e2e_scratch/display" >"$e2e_scratch/xvfb.log" 2>&1 &
  e2e_display_pid=$!
  local _
  for _ in $(seq 200); do
    if grep -qx '[0-9]\+' "$e2e_scratch/display"; then
      DISPLAY=":$(cat "$e2e_scratch/display")"
      export DISPLAY
      return 0
    fi
    kill -0 "$e2e_display_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "Xvfb did not start:" >&2
  cat "$e2e_scratch/xvfb.log" >&2
  return 1
}

# Where set, the address-space limit in KiB (as `ulimit -v` takes it) the program starts under.
e2e_address_space_kib=

# The descriptors among 1 (stdout) and 2 (stderr) that the program starts without, as some
# launchers and service managers start programs.
e2e_closed_descriptors=

# Starts the program on the X server, its output kept for e2e_program_output.
e2e_start_program() {
  (
    if [ -n "$e2e_address_space_kib" ]; then ulimit -v "$e2e_address_space_kib"; fi
    export QT_QPA_PLATFORM=xcb
    local descriptor
    for descriptor in $e2e_closed_descriptors; do exec {descriptor}>&-; done
    exec "$@"
  ) >"$e2e_scratch/stdout" 2>"$e2e_scratch/stderr" &
  e2e_program_pid=$!
}

# Everything the program wrote to stdout and stderr so far.
e2e_program_output() {
  cat "$e2e_scratch/stdout" "$e2e_scratch/stderr"
}

e2e_program_running() {
  kill -0 "$e2e_program_pid" 2>/dev/null
}

# Prints the id of the first visible window with exactly this title, once there is one.
e2e_wait_for_window() {
  local ids
  ids=$(timeout 30 xdotool search --sync --onlyvisible --name "^$1\$") || {
    echo "no window titled '$1' appeared" >&2
    return 1
  }
  head -n 1 <<<"$ids"
}

# How many windows, shown or not, carry exactly this title.
e2e_count_windows() {
  { xdotool search --name "^$1\$" || true; } | wc -l
}

# Asks the window to close as a window manager's close button does. Needs E2E_XCLOSE, the path
# of the xclose tool built beside the tests.
e2e_close_window() {
  "${E2E_XCLOSE:?the path of xclose}" "$1"
}

# The ids of the error boxes on the screen: the program's message boxes carry its name as title.
e2e_error_boxes() {
  xdotool search --onlyvisible --name "^$(basename "${E2E_CAMVIEW:?the program}")\$" || true
}

# Answers an error box as a user would, with Return. The box is gone with the key's press, so
# the release that follows finds no window and xdotool complains; it is told to keep quiet.
e2e_dismiss_box() {
  xdotool key --window "$1" Return 2>/dev/null || true
}

# 8 bits a sample, as the screen has them; ImageMagick would otherwise write 16 to some formats.
e2e_screenshot() {
  import -window "$1" -depth 8 "$2"
}

# Waits up to the given number of seconds for the program to end; returns its exit code, or 124
# when it is still running.
e2e_wait_for_exit() {
  local _
  for _ in $(seq $(($1 * 10))); do
    e2e_program_running || break
    sleep 0.1
  done
  if e2e_program_running; then
    echo "the program is still running after $1 s" >&2
    return 124
  fi
  local status=0
  wait "$e2e_program_pid" || status=$?
  e2e_program_pid=
  return "$status"
}

# Polls the command until it succeeds, for up to the given number of seconds; fails if it never
# does.
e2e_wait_until() {
  local now deadline
  now=${EPOCHREALTIME//[.,]/}
  deadline=$((now + $1 * 1000000))
  shift
  until "$@"; do
    now=${EPOCHREALTIME//[.,]/}
    [ "$now" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

# Whatever a test finds wrong ends it, with what the program wrote and what the camera did last.
e2e_fail() {
  echo "FAIL: $*" >&2
  echo "--- program output:" >&2
  e2e_program_output >&2
  if [ -s "$e2e_camera_log" ]; then
    echo "--- the simulated camera's log, last lines:" >&2
    tail -n 20 "$e2e_camera_log" >&2
  fi
  exit 1
}

# The program on the simulated camera from tests/fakecam. These take their tools from the
# environment: E2E_CAMVIEW (the program), E2E_XCLOSE, E2E_FAKECAM (the preload library) and
# E2E_PICTURE_CHECK.

# For the scripts that run a build outside the tests: points those tools at the build's, the
# program at CAMVIEW where that names another, and ends the script, saying to build first, where
# one of them or of the further files given is missing. Arguments: BUILD_DIR [FILE...].
e2e_use_build() {
  local build=$1 file
  shift
  export E2E_CAMVIEW=${CAMVIEW:-$build/app/camview} E2E_FAKECAM=$build/tests/fakecam/libfakecam.so
  export E2E_XCLOSE=$build/tests/e2e/xclose E2E_PICTURE_CHECK=$build/tests/e2e/picture_check
  for file in "$E2E_CAMVIEW" "$E2E_FAKECAM" "$E2E_XCLOSE" "$E2E_PICTURE_CHECK" "$@"; do
    [ -e "$file" ] || { echo "no $file: build first (scripts/test)" >&2; exit 1; }
  done
}

# One line per camera event: open, streamon, frame N, streamoff, close, unplug.
e2e_camera_log=$e2e_scratch/camera.log

# Where the window's layout (app/Unit1.json) puts the picture area and the start button, as
# X,Y,WxH in the window (e2e_picture_area, e2e_button_area), and the window's outer size, WxH
# (e2e_window_size); read from the layout itself.
{
  read -r e2e_picture_area
  read -r e2e_button_area
  # shellcheck disable=SC2034 # for the scripts that source this
  read -r e2e_window_size
} < <(cmake -P "$(dirname "${BASH_SOURCE[0]}")/../../app/LayoutGeometry.cmake")
e2e_window=

# Starts the program on the simulated camera, set up by the FAKECAM_* settings given as NAME=VALUE
# arguments, and waits for its window, whose id goes to e2e_window. E2E_WINDOW_TITLE names the
# window of a program other than the viewer.
e2e_start_on_fake_camera() {
  # A sanitized program would refuse to start behind the preload library, which is not.
  # The same log path for both: UndefinedBehaviorSanitizer sets AddressSanitizer's from its own.
  local reports=log_path=$e2e_sanitizer_log
  e2e_start_program env LD_PRELOAD="${E2E_FAKECAM:?the simulated camera}" \
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0:$reports" \
    UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}$reports" \
    FAKECAM_LOG="$e2e_camera_log" "$@" "${E2E_CAMVIEW:?the program}"
  e2e_window=$(e2e_wait_for_window "${E2E_WINDOW_TITLE:-Form1}")
}

# Rests the pointer on the middle of the start button.
e2e_point_at_button() {
  local x y width height
  IFS=',x' read -r x y width height <<<"$e2e_button_area"
  xdotool mousemove --window "$e2e_window" $((x + width / 2)) $((y + height / 2))
}

e2e_press() {
  e2e_point_at_button
  xdotool click 1
}

# How many lines of the camera's log read exactly so.
e2e_camera_events() {
  { grep -sx "$1" "$e2e_camera_log" || true; } | wc -l
}

e2e_camera_unplugged() {
  [ "$(e2e_camera_events unplug)" -ge 1 ]
}

# The number of the last frame the camera sent.
e2e_last_camera_frame() {
  sed -n 's/^frame //p' "$e2e_camera_log" | tail -n 1
}

# The camera has sent a few frames since the press: the stream is running.
e2e_camera_streaming() {
  [ "$(e2e_last_camera_frame)" -ge 5 ] 2>/dev/null
}

# What is wrong with the program's use of the camera, by the camera's log, or nothing: it was
# opened more or less often than it was closed, or used after its last close. An open the camera
# turned down (busy, or a fault set up for the open) is a press, not a use of the device.
e2e_camera_misuse() {
  local opens closes last_use
  opens=$(e2e_camera_events open)
  closes=$(e2e_camera_events close)
  if [ "$opens" -ne "$closes" ]; then
    echo "the camera was opened $opens times and closed $closes"
    return
  fi
  last_use=$(grep -vE '^(chaos EBUSY|fault OPEN )' "$e2e_camera_log" | tail -n 1)
  [ "$opens" -eq 0 ] || [ "$last_use" = close ] || echo "the camera was used after it was closed"
}

# The camera was opened once and closed once, and nothing was asked of it after the close.
e2e_expect_camera_closed_once() {
  local opens misuse
  opens=$(e2e_camera_events open)
  [ "$opens" -eq 1 ] || e2e_fail "the camera was opened $opens times, not once"
  misuse=$(e2e_camera_misuse)
  [ -z "$misuse" ] || e2e_fail "$misuse"
}

# Takes a screenshot of the window as a PPM of the given name in the scratch folder; prints its
# path.
e2e_shot() {
  e2e_screenshot "$e2e_window" "ppm:$e2e_scratch/$1.ppm"
  echo "$e2e_scratch/$1.ppm"
}

# Prints the number of the camera frame a screenshot's picture area shows; fails, saying why,
# unless the picture is that frame of the pattern. Arguments: SHOT FRAME-SIZE FORMAT.
e2e_shown_frame() {
  "${E2E_PICTURE_CHECK:?the picture check}" frame "$1" "$e2e_picture_area" "$2" "$3" \
    "$e2e_button_area"
}

# Succeeds when a screenshot's picture area shows nothing but the background.
e2e_picture_empty() {
  "${E2E_PICTURE_CHECK:?the picture check}" empty "$1" "$e2e_picture_area" 2>/dev/null
}

# Gone from the screen, the program's window or the one given: hidden, or destroyed.
e2e_window_gone() {
  ! xwininfo -id "${1:-$e2e_window}" 2>/dev/null | grep -q IsViewable
}

# Closes the window as a user would. It must be gone within 10 s, long enough for a slow close on
# a busy machine and short enough to catch one that hangs, and the program must end with exit code
# 0 having written nothing.
e2e_close_and_expect_clean_exit() {
  e2e_close_window "$e2e_window" || e2e_fail "could not ask the window to close"
  e2e_wait_until 10 e2e_window_gone ||
    e2e_fail "the window was still there 10 s after it was asked to close"
  local status=0
  e2e_wait_for_exit 10 || status=$?
  [ "$status" -eq 0 ] || e2e_fail "exit code $status after the window was closed"
  [ -z "$(e2e_program_output)" ] || e2e_fail "the program wrote output"
}

# Frames the simulated camera has sent, by the given log of it.
e2e_frames_in_log() {
  local count
  count=$(grep -c '^frame ' "$1" 2>/dev/null) || true
  echo "${count:-0}"
}

# Frames the program has taken from the simulated camera.
e2e_frames_taken() {
  e2e_frames_in_log "$e2e_camera_log"
}

# Frames the simulated camera has handed out, by the shared-memory counter it keeps in the file
# named by FAKECAM_COUNT: cheaper to keep than the log, so measuring costs the program nothing.
e2e_frames_counted() {
  local count
  count=$(od -An -t u8 -N 8 "$1" 2>/dev/null | tr -d ' ') || true
  echo "${count:-0}"
}

# Readers of /proc. CPU time a process has used so far, all its threads, user and system, in ns:
# the scheduler's own count, finer than the clock ticks of /proc/PID/stat.
e2e_cpu_ns() {
  cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ ns += $1 } END { printf "%.0f\n", ns }'
}

# The program's CPU time so far in milliseconds.
e2e_program_cpu_ms() {
  echo $(($(e2e_cpu_ns "$e2e_program_pid") / 1000000))
}

# The program's open descriptors, the simulated camera's log among them while the camera is open.
e2e_program_descriptors() {
  find "/proc/$e2e_program_pid/fd" -mindepth 1 -maxdepth 1 | wc -l
}

# The program's memory in KiB, by its field in /proc/PID/status: VmRSS what sits in RAM now, VmHWM
# the most that did so far, VmPeak the most address space it has held.
e2e_program_memory_kib() {
  awk -v field="$1:" '$1 == field { print $2 }' "/proc/$e2e_program_pid/status"
}

