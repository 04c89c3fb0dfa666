#!/usr/bin/env bash
# The real program with no display to show its window on: no DISPLAY, a DISPLAY with no X server
# behind it, Wayland asked for with no compositor. Each time it says so in exactly one line on
# stderr, writes nothing else, and ends with exit code 1 (no abort, no core dump).
# Usage: nodisplay_test.sh, with the tools named in lib.sh in the environment.
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

# A display number with no X server, nor a socket for one.
unused_display=99
while [ -e "/tmp/.X11-unix/X$unused_display" ] || [ -e "/tmp/.X$unused_display-lock" ]; do
  unused_display=$((unused_display + 1))
done

# case name | settings for env: -u NAME to unset, NAME=VALUE to set
cases=(
  "no DISPLAY|-u DISPLAY"
  "a DISPLAY with no X server|DISPLAY=:$unused_display"
  "Wayland with no compositor|QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY=camview-no-compositor"
)
e2e_fake_camera_settings camera
summary=
for case in "${cases[@]}"; do
  name=${case%%|*}
  read -r -a settings <<<"${case#*|}"
  status=0
  # Nothing here is left over from a desktop session, to keep Qt to the one display asked for.
  timeout 30 env -u WAYLAND_DISPLAY -u XDG_SESSION_TYPE -u XDG_RUNTIME_DIR -u QT_QPA_PLATFORM \
    "${settings[@]}" "${camera[@]}" "${E2E_CAMVIEW:?the program}" >"$e2e_scratch/stdout" 2>"$e2e_scratch/stderr" || status=$?
  [ "$status" -eq 1 ] || e2e_fail "$name: exit code $status, not 1"
  [ ! -s "$e2e_scratch/stdout" ] || e2e_fail "$name: the program wrote to stdout"
  lines=$(wc -l <"$e2e_scratch/stderr")
  [ "$lines" -eq 1 ] || e2e_fail "$name: $lines lines on stderr, not one"
  line=$(<"$e2e_scratch/stderr")
  grep -q display <<<"$line" || e2e_fail "$name: the line does not speak of the display: $line"
  summary+="  $name: $line"$'\n'
done
echo "PASS: one line on stderr and exit code 1 each time:"
printf '%s' "$summary"
