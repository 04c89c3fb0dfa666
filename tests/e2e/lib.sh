# shellcheck shell=bash
# Shared by the end-to-end tests and the scripts that run the program (screenshot, soak,
# cost-per-frame, chaos, latency): a virtual X server of their own, with no window manager unless
# a test starts one, and the program under test inside it, on the simulated camera. Source it;
# when the sourcing script ends, a trap stops whatever is still running and removes the scratch
# files. What it offers is in five files by job, beside it in lib/: the display (the X server, a
# window manager, windows, the pointer), the program (starting, ending, its output), the camera
# (the simulated one, its log, the picture it makes), measurement (CPU time, memory,
# descriptors) and the guest (the kernel's own drivers in a guest of scripts/in-vm). Here: the scratch folder, the clean-up, waiting and failing.

e2e_scratch=$(mktemp -d)
e2e_display_pid= # the display server the program shows on: Xvfb, or a compositor
e2e_window_manager_pid= # a window manager on that server, where a test started one
e2e_program_pid=

# The program points stdout and stderr at /dev/null once Qt has started, so a sanitized build
# is told to write its reports to files beginning with this path, one a process. GCC's
# UndefinedBehaviorSanitizer, a library apart from AddressSanitizer, still writes to stderr; its
# findings end the program (the tests build with -fno-sanitize-recover), which fails the test.
e2e_sanitizer_log=$e2e_scratch/sanitizer

# A sanitizer's report fails the test, whatever the test found by itself.
e2e_cleanup() {
  local status=$? reports
  if [ -n "$e2e_program_pid" ]; then
    kill "$e2e_program_pid" 2>/dev/null || true
    wait "$e2e_program_pid" 2>/dev/null || true
  fi
  if [ -n "$e2e_window_manager_pid" ]; then
    e2e_stop_window_manager "$e2e_window_manager_pid"
  fi
  if [ -n "$e2e_display_pid" ]; then
    kill "$e2e_display_pid" 2>/dev/null || true
    wait "$e2e_display_pid" 2>/dev/null || true
  fi
  [ ${#e2e_guest_modules[@]} -eq 0 ] || e2e_guest_cleanup || status=1
  reports=$(e2e_sanitizer_reports)
  if [ -n "$reports" ]; then
    printf 'FAIL: a sanitizer reported:\n%s\n' "$reports" >&2
    status=1
  fi
  rm -rf "$e2e_scratch"
  exit "$status"
}
trap e2e_cleanup EXIT

# Polls the command until it succeeds, for up to the given number of seconds; fails if it never
# does.
e2e_wait_until() {
  local deadline
  deadline=$(($(e2e_clock_us) + $1 * 1000000))
  shift
  until "$@"; do
    [ "$(e2e_clock_us)" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

# Whatever a test finds wrong ends it, with what the program wrote and what the camera did last.
# A script with more to tell about a failure defines e2e_failure_context, called first.
e2e_fail() {
  echo "FAIL: $*" >&2
  if declare -F e2e_failure_context >/dev/null; then e2e_failure_context >&2; fi
  if [ -n "$(e2e_program_output 2>/dev/null)" ]; then
    echo "--- program output:" >&2
    e2e_program_output >&2
  fi
  if [ -s "$e2e_camera_log" ]; then
    echo "--- the simulated camera's log, last lines:" >&2
    tail -n 20 "$e2e_camera_log" >&2
  fi
  exit 1
}

lib_folder=$(dirname "${BASH_SOURCE[0]}")/lib
# shellcheck source=tests/e2e/lib/display.sh
source "$lib_folder/display.sh"
# shellcheck source=tests/e2e/lib/program.sh
source "$lib_folder/program.sh"
# shellcheck source=tests/e2e/lib/camera.sh
source "$lib_folder/camera.sh"
# shellcheck source=tests/e2e/lib/measure.sh
source "$lib_folder/measure.sh"
# shellcheck source=tests/e2e/lib/guest.sh
source "$lib_folder/guest.sh"
unset lib_folder
