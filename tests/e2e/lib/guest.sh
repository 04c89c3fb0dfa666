# shellcheck shell=bash disable=SC2154 # lib.sh and its parts share their variables
# The kernel's own drivers, in a guest of scripts/in-vm: the rows of the driver tables share one
# guest, each starting from a clean one and leaving it so; what they all check of the program on
# a driver. Part of lib.sh.

# The modules the row loaded, unloaded in the reverse order when it ends.
e2e_guest_modules=()

# Stops a test of a kernel driver unless it runs as root in a guest of scripts/in-vm (which
# mounts its folder at /run/in-vm there): it loads drivers, which it must never do to the
# machine. The guest must be as a row starts: no video device (the device node given, /dev/video2,
# among them) and no module of the driver tables loaded, else an earlier row left them. The
# kernel's log is cleared, so that what the row reads of it is its own.
e2e_require_guest() {
  if [ "$(id -u)" -ne 0 ] || ! mountpoint -q /run/in-vm; then
    e2e_fail "this runs as root in a guest of scripts/in-vm"
  fi
  local leftovers
  leftovers=$(
    ls /dev/video* 2>/dev/null
    grep -oE '^(vivid|uvcvideo|vhci_hcd|usbip_vudc|gadgetfs) ' /proc/modules || true
  )
  if [ -e "$1" ] || [ -n "$leftovers" ]; then
    e2e_fail "the guest is not as a row starts; an earlier row left:" "${leftovers//$'\n'/ }"
  fi
  dmesg -C
  # The first step: from the script's start (its process's start, in clock ticks since boot).
  local stat uptime
  stat=$(cat /proc/$$/stat)
  read -r -a stat <<<"${stat##*) }"
  read -r uptime _ </proc/uptime
  e2e_step_us=$(($(e2e_clock_us) - (${uptime/./} * 10000 - stat[19] * 1000000 / $(getconf CLK_TCK))))
  e2e_step "the row's script set up"
}

# Prints how long the step just done took, named as given: where a row's time goes.
e2e_step() {
  local now
  now=$(e2e_clock_us)
  printf 'step: %s in %d ms\n' "$1" $(((now - e2e_step_us) / 1000))
  e2e_step_us=$now
}

# Loads the module, with the parameters given; it is unloaded when the row ends.
e2e_load_module() {
  modprobe "$@" || e2e_fail "could not load $*"
  e2e_guest_modules+=("$1")
}

# Unloads a module the row loaded, as a test step: fails where something still holds it.
e2e_unload_module() {
  modprobe -r "$1" 2>/dev/null || return 1
  local index
  for index in "${!e2e_guest_modules[@]}"; do
    [ "${e2e_guest_modules[index]}" != "$1" ] || unset "e2e_guest_modules[index]"
  done
  e2e_guest_modules=("${e2e_guest_modules[@]}")
}

# Runs a step of a row's teardown, the command given, for at most the seconds given. A step that
# does not end is stuck in the kernel (a driver waiting for a device that is gone): the tasks the
# kernel holds blocked, with their stacks, go to the output (sysrq w), and the step fails, so that
# the row fails saying where, in place of waiting until the guest's limit. Its status, else; what
# the command says is not kept (the caller says what its failure means).
# Arguments: SECONDS WHAT COMMAND [ARGUMENT...].
e2e_teardown_step() {
  local seconds=$1 what=$2 status=0
  shift 2
  timeout -k 2 "$seconds" "$@" >/dev/null 2>&1 || status=$?
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then e2e_guest_stuck_in "$what" "$seconds"; fi
  return "$status"
}
# Says that the step WHAT did not end within SECONDS, with the blocked tasks, and fails the row.
e2e_guest_stuck_in() {
  echo "FAIL: $1 did not end within $2 s; the tasks the kernel holds blocked:" >&2
  dmesg -C
  echo w >/proc/sysrq-trigger
  dmesg >&2
  e2e_guest_stuck=1
}
e2e_guest_stuck=

# Ends what the row started in the guest: its own teardown first where it has one
# (e2e_guest_teardown: its processes, its mounts, each by e2e_teardown_step), then the modules it
# loaded. Fails, saying so, where a step got stuck or a module stays loaded: the next row would not
# start clean.
e2e_guest_cleanup() {
  if declare -F e2e_guest_teardown >/dev/null; then e2e_guest_teardown; fi
  local index failed=0
  [ -z "$e2e_guest_stuck" ] || failed=1
  for ((index = ${#e2e_guest_modules[@]} - 1; index >= 0; index--)); do
    e2e_teardown_step 30 "unloading ${e2e_guest_modules[index]}" \
      modprobe -r "${e2e_guest_modules[index]}" || {
      echo "FAIL: ${e2e_guest_modules[index]} could not be unloaded as the row ended" >&2
      failed=1
    }
  done
  e2e_guest_modules=()
  return "$failed"
}

# What of the device whose name holds the text given (/dev/video2, or memfd:fakecam-video for the
# simulated camera) the process PID holds, by /proc: its descriptors of it and the mappings of its
# buffers, one a line; nothing once it has let go. A device unplugged shows as "(deleted)"; both
# count. Arguments: DEVICE PID.
e2e_device_hold() {
  find "/proc/$2/fd" -mindepth 1 -maxdepth 1 -lname "*$1*" -printf '%p -> %l\n' 2>/dev/null
  grep -sF "$1" "/proc/$2/maps" || true
}

# The ids of the processes that hold the device given, one a line: asked of all processes at
# once, since a process started for each would cost seconds under emulation.
e2e_device_holders() {
  {
    find /proc/[0-9]*/fd -mindepth 1 -maxdepth 1 -lname "*$1*" 2>/dev/null | cut -d/ -f3 || true
    grep -lsF "$1" /proc/[0-9]*/maps | cut -d/ -f3 || true
  } | sort -u
}

# What of the device given the program holds.
e2e_program_hold() {
  e2e_device_hold "$1" "$e2e_program_pid"
}

e2e_expect_answers() {
  e2e_window_answers "$e2e_window" 10000 || e2e_fail "the window did not answer a ping: $1"
}

# The program holds neither a descriptor of the device given nor a mapping of its buffers within
# the seconds given of the device going; e2e_let_go_ms is how long it took. Arguments: DEVICE
# SECONDS GONE_US (when the device went, by e2e_clock_us).
# shellcheck disable=SC2034 # for the scripts that source this
e2e_expect_let_go() {
  e2e_wait_until "$2" e2e_program_lets_go "$1" ||
    e2e_fail "$2 s after the device went the program still holds:" "$(e2e_program_hold "$1")"
  e2e_let_go_ms=$((($(e2e_clock_us) - $3) / 1000))
}
e2e_program_lets_go() {
  [ -z "$(e2e_program_hold "$1")" ]
}

# Waits up to the seconds given until the picture area is, pixel for pixel, the frame in the file
# given (rows of blue, green, red bytes, as a driver's BGR24 buffer holds them), save where the
# start button lies over it; fails with the message given, and what the last look found, if it
# never is. Arguments: FILE SIZE SECONDS MESSAGE.
e2e_expect_raw_frame() {
  "${E2E_PICTURE_CHECK:?the picture check}" --within "$3" raw "window:$e2e_window" \
    "$e2e_picture_area" "$2" "$1" "$e2e_button_area" || e2e_fail "$4"
}

# Waits up to the seconds given until the picture area shows a whole frame of the camera's
# pattern; fails with the message given if it never does. Arguments: SIZE FORMAT SECONDS MESSAGE.
e2e_expect_pattern() {
  "${E2E_PICTURE_CHECK:?the picture check}" --within "$3" frame "window:$e2e_window" \
    "$e2e_picture_area" "$1" "$2" "$e2e_button_area" >/dev/null || e2e_fail "$4"
}

# Looks at the picture until the given number of different frames of the pattern were seen,
# every look a whole frame: the picture moves, and no frame the camera spoilt reaches the screen.
# Prints the looks taken. Arguments: COUNT SIZE FORMAT SECONDS.
e2e_expect_only_whole_frames() {
  "${E2E_PICTURE_CHECK:?the picture check}" --within "$4" frames "window:$e2e_window" \
    "$e2e_picture_area" "$2" "$3" "$e2e_button_area" "$1" || e2e_fail "the picture did not move" \
    "through $1 whole frames of the pattern"
}

# The picture changes within the seconds given; fails with the message given otherwise.
e2e_expect_picture_moves() {
  "${E2E_PICTURE_CHECK:?the picture check}" --within "$1" moves "window:$e2e_window" \
    "$e2e_picture_area" || e2e_fail "$2"
}
