# shellcheck shell=bash disable=SC2154 # lib.sh and its parts share their variables
# Measurement, from /proc: CPU time, descriptors and memory. Part of lib.sh.

# Readers of /proc. CPU time a process has used so far, all its threads, user and system, in ns,
# counted in clock ticks (/proc/PID/stat). The threads' own finer counts are not used: a thread
# that has ended takes its count with it, so a process whose busy thread ends would seem to have
# given CPU time back.
e2e_clock_tick_ns=$((1000000000 / $(getconf CLK_TCK)))
e2e_cpu_ns() {
  local stat fields
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || stat=
  # Past the command name, which may hold spaces and parentheses: the state, then field 4 on;
  # user time is field 14 and system time field 15.
  read -r -a fields <<<"${stat##*) }"
  echo $(((${fields[11]:-0} + ${fields[12]:-0}) * e2e_clock_tick_ns))
}

# How long the threads of process PID have waited, ready to run, for a processor, in ns
# (/proc/PID/task/*/schedstat, the second field). A process that uses little CPU time may be idle,
# or kept from running by a busy machine: only the first has not waited either.
e2e_waiting_ns() {
  cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ waited += $2 } END { printf "%d\n", waited }'
}

# The clock, in microseconds.
e2e_clock_us() {
  echo "${EPOCHREALTIME//[.,]/}"
}

# The share of one core that CPU_NS of CPU time over WALL_US of the clock makes, in hundredths of
# a per cent (a spinning thread makes 10000), and that share as a per cent with two decimals.
e2e_core_share() {
  echo $(($1 * 10 / $2))
}
e2e_format_share() {
  printf '%d.%02d\n' $(($1 / 100)) $(($1 % 100))
}

# The share of one core the process PID takes over the next SECONDS, in hundredths of a per cent.
e2e_core_share_over() {
  local cpu_ns start_us
  cpu_ns=$(e2e_cpu_ns "$1") start_us=$(e2e_clock_us)
  sleep "$2"
  e2e_core_share $(($(e2e_cpu_ns "$1") - cpu_ns)) $(($(e2e_clock_us) - start_us))
}

# The program's open descriptors, the simulated camera's log among them while the camera is open.
e2e_program_descriptors() {
  find "/proc/$e2e_program_pid/fd" -mindepth 1 -maxdepth 1 | wc -l
}

# The same apart from those of Qt's pooled threads: Qt starts them for some of its paints (the
# window's first, for one) and ends them once they have had no work for 30 s, each with an event
# descriptor of its own, so whether they are there tells how long ago such a paint was, not what
# the program holds. The descriptors are counted between two counts of those threads that agree.
e2e_program_descriptors_apart_from_pooled_threads() {
  local before after descriptors
  after=$(e2e_program_pooled_threads)
  while :; do
    before=$after
    descriptors=$(e2e_program_descriptors)
    after=$(e2e_program_pooled_threads)
    [ "$after" -ne "$before" ] || break
  done
  echo $((descriptors - after))
}
e2e_program_pooled_threads() {
  cat "/proc/$e2e_program_pid"/task/*/comm 2>/dev/null | grep -cx 'Thread (pooled)' || true
}

# The program's memory in KiB, by its field in /proc/PID/status: VmRSS what sits in RAM now, VmHWM
# the most that did so far, VmPeak the most address space it has held.
e2e_program_memory_kib() {
  awk -v field="$1:" '$1 == field { print $2 }' "/proc/$e2e_program_pid/status"
}

# The program's resident memory in KiB apart from the simulated camera's buffers, by
# /proc/PID/smaps. The buffers are mapped anew at each open, and a page of them is resident only
# once a frame has been written to it or read from it since: all of them (both views of each, the
# camera's and OpenCV's, 7 MiB at 640x480) once the stream runs, next to none in the moments after
# an open. How much of them one reading finds tells how far the stream had got when it was taken,
# not what the program keeps.
e2e_program_memory_apart_from_camera_kib() {
  awk '/^[0-9a-f]+-[0-9a-f]+ / { camera = index($0, "memfd:fakecam-video") > 0 }
       $1 == "Rss:" && !camera { kib += $2 } END { print kib + 0 }' "/proc/$e2e_program_pid/smaps"
}
