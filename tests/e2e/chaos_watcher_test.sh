#!/usr/bin/env bash
# scripts/chaos on a program with one fault planted in it (tests/e2e/plant.cpp): the check that
# watches for that fault must fail the run, saying what it found, with the schedule and the command
# that replays it. Without a plant, a short run passes; so does one where the program shows an error
# box, which the watcher answers.
# Usage: chaos_watcher_test.sh FAULT, one of the names in the table below, with BUILD_DIR (the
# build holding the program and its tools) and CHAOS_PLANT (the library) in the environment.
set -euo pipefail
fault=$1
root=$(cd "$(dirname "$0")/../.." && pwd)

# Whose script draws its first press 5 s into the run: before it, the program has no camera
# open and so no frame to take, and its CPU time over the run's first 3 s is judged, however
# slowly the watcher's looks come, by the time of the press at the latest.
schedule=20
minutes=0.3
# A hang is caught, a slow answer on a busy machine is not: a sanitized program's window can take
# more than the watcher's usual second while OpenCV's libraries load beside it.
ping_limit_ms=10000
# fault | what the watcher must say
case $fault in
  none) expected="chaos: PASS" ;;
  error-box) expected="presses, 1 error boxes" ;;
  output) expected="the program wrote output" ;;
  hang) expected="the window did not answer a ping within $ping_limit_ms ms" ;;
  leak-memory) expected="resident memory" ;;
  leak-files) expected="open descriptors, up from at most" ;;
  burn) expected="with no frame coming, the program took" ;;
  quit) expected="the program ended by itself" ;;
  exit-code) expected="exit code 3 after the window was closed" ;;
  keep-camera) expected="closed 0" ;;
  *)
    echo "no such fault: $fault" >&2
    exit 2
    ;;
esac
settings=(BUILD_DIR="${BUILD_DIR:?the build}" CHAOS_PING_MS="$ping_limit_ms")
if [ "$fault" != none ]; then
  settings+=(CHAOS_PRELOAD="${CHAOS_PLANT:?the plant library}" PLANT="$fault")
fi
case $fault in
  # The warm-up takes in the first press, the camera's open and its first frames; the leak
  # starts after it.
  leak-*) settings+=(CHAOS_WARMUP=7 PLANT_AFTER=8) ;;
esac

# shellcheck source=tests/e2e/lib.sh
source "$root/tests/e2e/lib.sh"
status=0
said=$(env "${settings[@]}" "$root/scripts/chaos" "$minutes" "$schedule" 2>&1) || status=$?
e2e_failure_context() {
  echo "--- the watcher said:"
  echo "$said"
}
if [ "$fault" = none ] || [ "$fault" = error-box ]; then
  [ "$status" -eq 0 ] || e2e_fail "the run failed, exit code $status"
else
  [ "$status" -ne 0 ] || e2e_fail "the run passed with '$fault' planted"
  verdict=$(grep "^FAIL: " <<<"$said") || e2e_fail "the run did not say that it failed"
  grep -qF "$expected" <<<"$verdict" || e2e_fail "the run did not fail saying '$expected'"
  grep -qF "failed in minute 1 of schedule $schedule" <<<"$said" ||
    e2e_fail "the run did not say in which minute, on which schedule it failed"
  grep -qF "scripts/chaos 1 $schedule" <<<"$said" || e2e_fail "the run did not say how to replay it"
fi
grep -qF "$expected" <<<"$said" || e2e_fail "the watcher did not say '$expected'"
echo "PASS: $fault: the watcher said '$expected'"
