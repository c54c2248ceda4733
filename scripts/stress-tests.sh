#!/usr/bin/env bash
# Runs chosen tests again and again, several copies at once on a few cores
# that a CPU load keeps busy as well: how a loaded CI machine with few cores
# runs them. A test that passes alone and fails here waits for time, or for
# an idle machine, where it should wait for a state.
#
# Usage: scripts/stress-tests.sh [-n RUNS] [-j COPIES] [-c CORES] [-t SECONDS] [-o FOLDER] PATTERN...
#   PATTERN   an extended regular expression over "<program>/<test>", the
#             test as CTest names it: "engine_tests/" (a whole program),
#             "Interface\.Boot" or "gui_main_tests/MainWindow\.AService"
#   -n RUNS   runs of each test (default 10)
#   -j COPIES tests running at once (default 4)
#   -c CORES  the cores everything runs on, taskset's list (default 0,1)
#   -t SECONDS bound of one run, where the test names none (default 900)
#   -o FOLDER where each failed run's output is kept (default a new
#             stress-<time> folder in the build folder)
# The build is BUILD_DIR's (default build). Each run is the command CTest
# would run, with CTest's environment; a window test runs under a display
# of its own (xvfb-run -a), and the session bus the test's command starts.
# Prints each failed run with the file of its output, then each test's count
# of passed runs. Exits 1 when any run failed.
set -euo pipefail
# Read whole before it starts: an edit of this file meanwhile changes nothing.
{
cd "$(dirname "$0")/.."

runs=10
copies=4
cores=0,1
bound=900
out=
while getopts "n:j:c:t:o:h" option; do
  case $option in
    n) runs=$OPTARG ;;
    j) copies=$OPTARG ;;
    c) cores=$OPTARG ;;
    t) bound=$OPTARG ;;
    o) out=$OPTARG ;;
    *) sed -n '2,22p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if [ $# -eq 0 ]; then
  echo "stress-tests.sh: name the tests to run (a pattern each); -h for help" >&2
  exit 2
fi
build_dir=$(cd "${BUILD_DIR:-build}" && pwd)
# A sanitizer build's findings end the run, as with make test.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
out=${out:-$build_dir/stress-$(date +%Y%m%d-%H%M%S)}
mkdir -p "$out"

work=$(mktemp -d /tmp/stress-tests-XXXXXX)
load=()
declare -A what=() passed=() skipped=()
# Whatever ends the script: the load and the runs still going end, and the
# script's own folder goes. The runs are process groups of their own; a
# test's guard processes, outside its group, clean up after the test.
finish() {
  trap - EXIT INT TERM
  for pid in "${!what[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || true; done
  for pid in "${load[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  for pid in "${!what[@]}"; do
    for _ in 1 2 3 4 5 6 7 8 9 10; do kill -0 -- "-$pid" 2>/dev/null || break; sleep 0.5; done
    kill -KILL -- "-$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  rm -rf --one-file-system "$work"
}
trap finish EXIT
trap 'exit 130' INT TERM

# Each chosen test as a script that runs it as CTest would: its folder, its
# environment, its command. One line for each: name, window test (0/1),
# bound in seconds, script.
python3 - "$build_dir" "$work" "$bound" "$@" >"$work/tests" <<'EOF'
import json, os, re, shlex, subprocess, sys
build, work, bound, patterns = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
# CTest lists a program's tests by running it, within a bound a loaded
# machine may miss: a listing that failed is asked for again.
for attempt in range(3):
    done = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                          capture_output=True, text=True)
    if done.returncode == 0:
        break
else:
    sys.exit("stress-tests.sh: ctest could not list the tests of %s:\n%s" % (build, done.stderr))
listing = done.stdout
chosen = 0
for test in json.loads(listing)["tests"]:
    command = test.get("command") or []
    program = next((os.path.basename(c) for c in reversed(command) if c.startswith(build + "/")),
                   os.path.basename(command[0]) if command else "")
    key = program + "/" + test["name"]
    if not any(re.search(p, key) for p in patterns):
        continue
    props = {p["name"]: p["value"] for p in test.get("properties", [])}
    env = props.get("ENVIRONMENT", [])
    folder = props.get("WORKING_DIRECTORY", build)
    script = os.path.join(work, "test-%d.sh" % chosen)
    with open(script, "w") as f:
        f.write("cd %s || exit 1\n" % shlex.quote(folder))
        f.write("exec env %s\n" % " ".join(shlex.quote(a) for a in env + command))
    gui = "1" if "gui" in props.get("LABELS", []) else "0"
    timeout = str(int(float(props.get("TIMEOUT", 0)))) if props.get("TIMEOUT") else bound
    print("\t".join([key, gui, timeout, script]))
    chosen += 1
if chosen == 0:
    sys.exit("stress-tests.sh: no test of %s matches %s" % (build, " ".join(patterns)))
EOF
mapfile -t tests <"$work/tests"
echo "stress-tests.sh: ${#tests[@]} tests, $runs runs each, $copies at once on cores $cores beside a CPU load"

# The load: a busy loop on each of the cores.
for part in ${cores//,/ }; do
  for core in $(seq "${part%-*}" "${part#*-}"); do
    taskset -c "$core" sh -c 'while :; do :; done' &
    load+=($!)
    disown $!  # ended by finish, without a word from the shell
  done
done

# The runs, test by test in turn (so that the copies running at once are
# mostly different tests), each in a folder of its own.
queue=()
for ((run = 1; run <= runs; run++)); do
  for ((i = 0; i < ${#tests[@]}; i++)); do queue+=("$i $run"); done
done
for ((i = 0; i < ${#tests[@]}; i++)); do passed[$i]=0; skipped[$i]=0; done
failures=0

# Notes the end of the run of process `pid` with exit status `status`.
ended() {
  local pid=$1 status=$2 i run k name log
  read -r i run k <<<"${what[$pid]}"
  unset "what[$pid]"
  IFS=$'\t' read -r name _ _ _ <<<"${tests[$i]}"
  log=$out/$(tr '/ ' '__' <<<"$name").$run.log
  if [ "$status" = 0 ]; then
    passed[$i]=$((passed[$i] + 1))
    if grep -q '^\[  SKIPPED \]' "$work/run-$k.log"; then skipped[$i]=$((skipped[$i] + 1)); fi
  else
    failures=$((failures + 1))
    cp "$work/run-$k.log" "$log"
    echo "FAILED $name (run $run, status $status): $log"
  fi
  rm -rf --one-file-system "$work/run-$k" "$work/run-$k.log"
}

next=0
k=0
while [ "$next" -lt "${#queue[@]}" ] || [ "${#what[@]}" -gt 0 ]; do
  if [ "$next" -lt "${#queue[@]}" ] && [ "${#what[@]}" -lt "$copies" ]; then
    read -r i run <<<"${queue[$next]}"
    next=$((next + 1))
    IFS=$'\t' read -r name gui timeout script <<<"${tests[$i]}"
    display=()
    # Not reset when its last client goes, as with make test.
    [ "$gui" = 1 ] && display=(env -u WAYLAND_DISPLAY xvfb-run -a -s "-noreset -screen 0 1280x1024x24")
    k=$((k + 1))
    mkdir "$work/run-$k"
    # A session and process group of its own, so that it can be ended whole.
    (cd "$work/run-$k" && exec setsid taskset -c "$cores" timeout -k 30 "$timeout" \
        "${display[@]}" bash "$script" >"$work/run-$k.log" 2>&1) &
    what[$!]="$i $run $k"
    continue
  fi
  status=0
  wait -n -p done_pid "${!what[@]}" || status=$?
  ended "$done_pid" "$status"
done

echo "stress-tests.sh: passed runs of each test ($runs runs, $copies at once on cores $cores):"
for ((i = 0; i < ${#tests[@]}; i++)); do
  IFS=$'\t' read -r name _ _ _ <<<"${tests[$i]}"
  note=
  [ "${skipped[$i]}" -gt 0 ] && note=" (${skipped[$i]} skipped)"
  printf '  %3d/%d  %s%s\n' "${passed[$i]}" "$runs" "$name" "$note"
done
[ "$failures" = 0 ] || { echo "stress-tests.sh: $failures failed runs; their output is in $out"; exit 1; }
rmdir "$out" 2>/dev/null || true
exit 0
}
