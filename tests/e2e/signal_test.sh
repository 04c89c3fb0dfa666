#!/usr/bin/env bash
# The real program sent a signal that asks it to end (a service manager's SIGTERM, Ctrl+C's SIGINT,
# a logout's SIGHUP) while the camera streams: it ends as closing its window does, the camera
# closed by the program, with exit code 0 and nothing said.
# Usage: signal_test.sh SIGNAL, with the tools named in lib.sh in the environment.
set -euo pipefail
# Job control, as an interactive shell has it: a script's background job would otherwise start
# with SIGINT ignored, and a program leaves an ignored signal ignored.
set -m
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

signal=$1
e2e_start_xvfb
e2e_start_on_fake_camera FAKECAM_SIZE=640x480 FAKECAM_FPS=30 || e2e_fail "the window did not appear"
e2e_press
e2e_wait_until 10 e2e_camera_streaming || e2e_fail "the camera did not stream within 10 s of the press"

kill -s "$signal" "$e2e_program_pid"
status=0
e2e_wait_for_exit 10 || status=$?
[ "$status" -eq 0 ] || e2e_fail "exit code $status after $signal"
[ -z "$(e2e_program_output)" ] || e2e_fail "the program wrote output"
e2e_expect_camera_closed_once
echo "PASS: $signal while streaming closed the camera and ended the program with exit code 0"
