#!/usr/bin/env bash
# The chaos mode's faults come from its schedule number alone, not from the moment: two runs of
# forty opens on one number meet the same faults and sizes in the same order, and a run on another
# number meets others.
# Usage: chaos_schedule_test.sh PROBE FAKECAM (the fakecam_probe program, the simulated camera)
set -euo pipefail
probe=${1:?the probe}
camera=${2:?the simulated camera}
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/../../tests/e2e/lib.sh"
logs=$e2e_scratch

# Prints what each open reported, then the camera's log of the run.
opens() {
  LD_PRELOAD=$camera OPENCV_LOG_LEVEL=ERROR FAKECAM_CHAOS=$1 FAKECAM_LOG=$logs/$1-$2 \
    "$probe" --opens 40
  cat "$logs/$1-$2"
}
first=$(opens 7 first)
again=$(opens 7 again)
other=$(opens 8 other)
diff <(echo "$first") <(echo "$again") >&2 ||
  e2e_fail "schedule 7 went differently the second time"
[ "$first" != "$other" ] || e2e_fail "schedules 7 and 8 went the same way"
for kind in "chaos mode" "chaos EBUSY" refused; do
  grep -q "^$kind" <<<"$first" || e2e_fail "schedule 7 showed no '$kind' in forty opens"
done
[ "$(grep '^chaos mode' <<<"$first" | sort -u | wc -l)" -gt 1 ] ||
  e2e_fail "schedule 7 opened the camera in one mode only"
echo "PASS: schedule 7 went the same way twice: $(grep -c '^chaos' <<<"$first") faults and modes" \
  "in $(grep -c '^open' <<<"$first") opens"
