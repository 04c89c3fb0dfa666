# shellcheck shell=bash disable=SC2154 # lib.sh and its parts share their variables
# The simulated camera of tools/fakecam: the program started on it, its log of what the program
# asked, and the picture it makes as the program shows it. Part of lib.sh.

# One line per camera event: open, streamon, frame N, streamoff, close, unplug, "let go videoN"
# (the unplugged camera's last descriptor closed and last buffer unmapped, which frees its number)
# and "replug videoN" (the number the camera came back under).
e2e_camera_log=$e2e_scratch/camera.log

# Sets the array named $1 to the NAME=VALUE settings, for env, that put the simulated camera
# behind a program: its preload library, and AddressSanitizer's options (with any given as $2)
# telling a sanitized program not to refuse to start behind that library, which is not sanitized,
# and to record the stacks of what it allocates through Qt's frames: Qt's libraries keep no frame
# pointers, so the quick unwinder stops at their first frame, and a leak of Qt's own could not be
# told from the program's by lsan.supp. Ten frames reach the library that leaks; deeper stacks
# cost the program so much while OpenCV's libraries load that its window answers late.
e2e_fake_camera_settings() {
  local -n e2e_into=$1
  # shellcheck disable=SC2034 # the caller's array
  e2e_into=("LD_PRELOAD=${E2E_FAKECAM:?the simulated camera}"
    "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0:fast_unwind_on_malloc=0:malloc_context_size=10${2:+:$2}")
}

# Starts the program on the simulated camera, set up by the FAKECAM_* settings given as NAME=VALUE
# arguments, and waits for its window, whose id goes to e2e_window. Options before the settings:
# those of e2e_start_program, and --title TITLE, the window's title where the program is not the
# viewer.
e2e_start_on_fake_camera() {
  local options=() title=Form1
  while :; do
    case ${1-} in
      --address-space | --closed) options+=("$1" "$2") ;;
      --title) title=$2 ;;
      *) break ;;
    esac
    shift 2
  done
  # The same log path for both: UndefinedBehaviorSanitizer sets AddressSanitizer's from its own.
  local reports=log_path=$e2e_sanitizer_log camera
  e2e_fake_camera_settings camera "$reports"
  e2e_start_program "${options[@]}" env "${camera[@]}" \
    UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}$reports" \
    FAKECAM_LOG="$e2e_camera_log" "$@" "${E2E_CAMVIEW:?the program}"
  e2e_window=$(e2e_wait_for_window "$title")
}

# How many lines of the camera's log read exactly so.
e2e_camera_events() {
  { grep -sx "$1" "$e2e_camera_log" || true; } | wc -l
}

e2e_camera_unplugged() {
  [ "$(e2e_camera_events unplug)" -ge 1 ]
}

# The program has let go of the camera unplugged as /dev/videoN, N given: by the camera's log.
e2e_camera_let_go() {
  [ "$(e2e_camera_events "let go video$1")" -ge 1 ]
}

# The numbers the camera came back under at each replug, one a line: 2 for /dev/video2.
e2e_camera_replug_numbers() {
  sed -n 's/^replug video//p' "$e2e_camera_log"
}

# Succeeds while the process PID holds a device of the simulated camera, by the kernel's own
# account: a descriptor of it open or its buffers mapped (the camera's memfd, named after its node).
e2e_process_holds_camera() {
  [ -n "$(e2e_device_hold memfd:fakecam-video "$1")" ]
}

# Of how many opens of the simulated camera the process PID has buffers mapped: each open makes a
# memfd of its own, told apart by its inode. Counted by memfd rather than by mapping, since the
# kernel may merge the mappings of one memfd that happen to lie side by side.
e2e_cameras_mapped() {
  awk '/memfd:fakecam-video/ { print $5 }' "/proc/$1/maps" | sort -u | wc -l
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
# turned down (busy, or a fault set up for the open) is a press, not a use of the device, and a
# replug or the unplugged camera let go is none either.
e2e_camera_misuse() {
  local opens closes last_use
  opens=$(e2e_camera_events open)
  closes=$(e2e_camera_events close)
  if [ "$opens" -ne "$closes" ]; then
    echo "the camera was opened $opens times and closed $closes"
    return
  fi
  last_use=$(grep -vE '^(chaos EBUSY|fault OPEN |let go video|replug video|chaos replug)' \
    "$e2e_camera_log" | tail -n 1)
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

# Succeeds when a screenshot shows the start button drawn: its area is not one plain colour, as
# it is before the window's first paint.
e2e_button_drawn() {
  ! "${E2E_PICTURE_CHECK:?the picture check}" empty "$1" "$e2e_button_area" 2>/dev/null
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

# Closes the program started by e2e_start_on_driver, as e2e_close_and_expect_clean_exit does,
# with a minute for each wait: under emulation closing is slowed down as much as the rest, and
# the sanitized program's leak check alone takes 11 to 12 s, past the 10 s it gets on the machine.
e2e_close_on_driver_and_expect_clean_exit() {
  e2e_close_and_expect_clean_exit_within 60
}

# Starts the program on the camera a kernel driver gives (in a guest: scripts/in-vm), the
# simulated camera's preload library left out, its sanitizer's reports going where lib.sh reads
# them; waits for its window, whose id goes to e2e_window.
e2e_start_on_driver() {
  local reports=log_path=$e2e_sanitizer_log settings
  e2e_fake_camera_settings settings "$reports"
  e2e_start_program env "${settings[@]/#LD_PRELOAD=*/LD_PRELOAD=}" \
    UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}$reports" "${E2E_CAMVIEW:?the program}"
  e2e_window=$(e2e_wait_for_window Form1) || e2e_fail "the window did not appear"
}
