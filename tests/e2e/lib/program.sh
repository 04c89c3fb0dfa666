# shellcheck shell=bash disable=SC2154 # lib.sh and its parts share their variables
# The program: starting it, its output, its end, and the tools it is run with. Part of lib.sh.

# The program on the simulated camera from tools/fakecam. These take their tools from the
# environment: E2E_CAMVIEW (the program), E2E_XCLOSE, E2E_XPING, E2E_FAKECAM (the preload
# library) and E2E_PICTURE_CHECK.

# For the scripts that run a build outside the tests: points those tools at the build's, the
# program at CAMVIEW where that names another, and ends the script, saying to build first, where
# one of them or of the further files given is missing. Arguments: BUILD_DIR [FILE...].
e2e_use_build() {
  local build=$1 file
  shift
  export E2E_CAMVIEW=${CAMVIEW:-$build/app/camview} E2E_FAKECAM=$build/tools/fakecam/libfakecam.so
  export E2E_XCLOSE=$build/tests/e2e/xclose E2E_XPING=$build/tests/e2e/xping
  export E2E_PICTURE_CHECK=$build/tests/e2e/picture_check
  for file in "$E2E_CAMVIEW" "$E2E_FAKECAM" "$E2E_XCLOSE" "$E2E_XPING" "$E2E_PICTURE_CHECK" "$@"; do
    [ -e "$file" ] || { echo "no $file: build first (scripts/test)" >&2; exit 1; }
  done
}

# Starts the program on the X server, its output kept for e2e_program_output. Options before the
# command: --address-space KIB, a limit on its address space (as `ulimit -v` takes it), and
# --closed "1 2", the descriptors among 1 (stdout) and 2 (stderr) it starts without, as some
# launchers and service managers start programs.
e2e_start_program() {
  local address_space='' closed=''
  while :; do
    case ${1-} in
      --address-space) address_space=$2 ;;
      --closed) closed=$2 ;;
      *) break ;;
    esac
    shift 2
  done
  (
    if [ -n "$address_space" ]; then ulimit -v "$address_space"; fi
    export QT_QPA_PLATFORM=xcb
    local descriptor
    for descriptor in $closed; do exec {descriptor}>&-; done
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

# Closes the window as a user would. It must be gone within 10 s, long enough for a slow close on
# a busy machine and short enough to catch one that hangs; then the program must end cleanly.
e2e_close_and_expect_clean_exit() {
  e2e_close_and_expect_clean_exit_within 10
}

# The same with the seconds given, for each of the two waits: for a program slowed down more than
# a busy machine slows it, as under emulation.
e2e_close_and_expect_clean_exit_within() {
  e2e_close_window "$e2e_window" || e2e_fail "could not ask the window to close"
  e2e_wait_until "$1" e2e_window_gone ||
    e2e_fail "the window was still there $1 s after it was asked to close"
  e2e_expect_clean_exit "the window was closed" "$1"
}

# Sends the program SIGTERM, as the end of a desktop session does; it must end cleanly.
e2e_terminate_and_expect_clean_exit() {
  kill -TERM "$e2e_program_pid"
  e2e_expect_clean_exit SIGTERM
}

# A clean end, after what the first argument names: within the seconds given (10 unless told),
# with exit code 0, nothing written.
e2e_expect_clean_exit() {
  local status=0
  e2e_wait_for_exit "${2:-10}" || status=$?
  [ "$status" -eq 0 ] || e2e_fail "exit code $status after $1"
  [ -z "$(e2e_program_output)" ] || e2e_fail "the program wrote output"
}

# Every report a sanitizer has written so far, each whole; nothing when there is none.
e2e_sanitizer_reports() {
  local report
  for report in "$e2e_sanitizer_log".*; do
    [ -e "$report" ] && cat "$report"
  done
  return 0
}
