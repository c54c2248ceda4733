#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ with clang into build-fuzz and runs
# each one: first over its seed corpus (the test data and the project's own
# inputs), then fuzzing for FUZZ_SECONDS. A harness that fails prints the
# path of its reproducer and the command that replays it.
#
#   scripts/fuzz.sh [--ci] [name...]     names as in fuzz/<name>_fuzz.cpp
#
# Environment: FUZZ_SECONDS (default 180; --ci: 10), FUZZ_JOBS (parallel
# fuzzing processes per harness, default 1), FUZZ_BUILD_DIR (default
# build-fuzz; --ci: build-fuzz-ci), FUZZ_PREBUILT=1 (the build folder is
# configured already, as CI's sanitizer build with FUZZ=1 is: only its
# harnesses are brought up to date), NINJA_FLAGS, TESTDATA_DIR.
# Corpora grow in build-fuzz/corpus/<name> and are kept between runs (a
# --ci run starts from the seeds alone, and runs as many harnesses at once
# as there are cores); failures land in build-fuzz/crashes.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

ci=0
if [ "${1:-}" = "--ci" ]; then
  ci=1
  shift
fi
seconds=${FUZZ_SECONDS:-$([ "$ci" = 1 ] && echo 10 || echo 180)}
jobs=${FUZZ_JOBS:-1}
build_dir=${FUZZ_BUILD_DIR:-build-fuzz}
testdata=${TESTDATA_DIR:-$root/../shared/testdata}

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for f in fuzz/*_fuzz.cpp; do
    f=${f#fuzz/}
    names+=("${f%_fuzz.cpp}")
  done
fi

# -O1 with line tables: still fast, and reports name lines. CI's short run
# builds at -O0 in a folder of its own: the build is most of its time.
opt=-O1
if [ "$ci" = 1 ]; then
  opt=-O0
  build_dir=${FUZZ_BUILD_DIR:-build-fuzz-ci}
fi
if [ "${FUZZ_PREBUILT:-0}" != 1 ]; then
  args=(-G Ninja -S . -B "$build_dir" -DVOL_SANITIZE=ON -DVOL_FUZZ=ON -DVOL_BENCHMARKS=OFF
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
        -DCMAKE_BUILD_TYPE=RelWithDebInfo
        "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$opt -gline-tables-only"
        "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$opt -gline-tables-only"
        -DTESTDATA_DIR="$testdata")
  . scripts/ccache.sh
  cmake "${args[@]}" >/dev/null
fi
targets=()
for n in "${names[@]}"; do targets+=("${n}_fuzz"); done
cmake --build "$build_dir" --target "${targets[@]}" -- ${NINJA_FLAGS:-}

# Seeds: links to the files of the test data that a harness reads, and text
# cut out of the suites that keep their cases inside JSON or .dat files.
seeds=$build_dir/seeds
link_seeds() {  # <name> <folder> <find expression...>
  local name=$1 folder=$2
  shift 2
  mkdir -p "$seeds/$name"
  [ -d "$folder" ] || return 0
  find "$folder" -type f "$@" | sort | sed -n "1,$([ "$ci" = 1 ] && echo 150 || echo 100000)p" |
    while IFS= read -r f; do ln -sf "$f" "$seeds/$name/"; done
}
# A short run replays a sample of the suites (some hold thousands of cases).
sample=$([ "$ci" = 1 ] && echo 150 || echo 0)

extract_seeds() {  # <name> html5lib|css <folder>
  mkdir -p "$seeds/$1"
  [ -d "$3" ] || return 0
  python3 - "$seeds/$1" "$2" "$3" "$sample" <<'EOF'
import hashlib, json, pathlib, sys
out, kind, folder = pathlib.Path(sys.argv[1]), sys.argv[2], pathlib.Path(sys.argv[3])
sample = int(sys.argv[4])
def save(text):
    data = text.encode("utf-8", "surrogatepass")
    (out / hashlib.sha1(data).hexdigest()).write_bytes(data)
if kind == "html5lib":
    for f in folder.rglob("*.dat"):
        for case in f.read_text(encoding="utf-8").split("\n#data\n"):
            save(case.removeprefix("#data\n").split("\n#errors")[0])
else:
    for f in folder.glob("*.json"):
        cases = json.loads(f.read_text(encoding="utf-8"))
        for case in cases[::2] if isinstance(cases, list) else []:
            if isinstance(case, str):
                save(case)
if sample:
    for extra in sorted(out.iterdir())[sample:]:
        extra.unlink()
EOF
}

for n in "${names[@]}"; do
  rm -rf "${seeds:?}/$n"
  mkdir -p "$seeds/$n"
  case $n in
    png) link_seeds png "$testdata/pngsuite/png" -name '*.png' ;;
    gif) link_seeds gif "$testdata/gif/gifs" -name '*.gif' ;;
    webp) link_seeds webp "$testdata/webp" -name '*.webp' ;;
    json) link_seeds json "$testdata/json/test_parsing" -name '*.json' ;;
    html | layout) extract_seeds "$n" html5lib "$testdata/html5lib/tree-construction" ;;
    css) extract_seeds css css "$testdata/css-parsing" ;;
    svg | svg_cairo | xml)
      # Each feature group's first files: the whole suite (1,300 files)
      # would take most of a short run to replay.
      if [ -d "$testdata/svg/tests" ]; then
        while IFS= read -r group; do
          find "$group" -maxdepth 1 -name '*.svg' | sort | sed -n "1,$([ "$ci" = 1 ] && echo 6 || echo 1000)p" |
            while IFS= read -r f; do ln -sf "$f" "$seeds/$n/$(echo "$f" | md5sum | cut -c1-16).svg"; done
        done < <(find "$testdata/svg/tests" -mindepth 1 -type d | sort)
      fi ;;
    language) link_seeds language "$root/resources/languages" -name '*.txt' ;;
  esac
done

# Process-lifetime caches of the desktop libraries are no leaks of ours; the
# documents lay out with the tests' fixed fonts.
export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0
export FONTCONFIG_FILE=$root/tests/fonts/fonts.conf

# One harness: its seeds, then fuzzing. Prints its report when done.
run_one() {
  local n=$1 corpus crashes log marker rss status=0
  corpus=$build_dir/corpus/$n
  [ "$ci" = 1 ] && corpus=$(mktemp -d)
  crashes=$build_dir/crashes/$n
  mkdir -p "$corpus" "$crashes"
  local dirs=("$corpus" "$seeds/$n")
  [ -d "fuzz/corpus/$n" ] && dirs+=("fuzz/corpus/$n")
  log=$build_dir/$n.log
  local parallel=()
  [ "$jobs" -gt 1 ] && parallel=(-jobs="$jobs" -workers="$jobs")
  # An animation may hold 1 GiB of frames and a 256 MiB canvas by design;
  # under ASan's shadow and quarantine that passes 2 GiB of RSS.
  rss=2048
  case $n in gif | webp | png | image) rss=4096 ;; esac
  marker=$build_dir/.started-$n
  touch "$marker"
  "$build_dir/fuzz/${n}_fuzz" "${dirs[@]}" -max_total_time="$seconds" -timeout=30 \
    -rss_limit_mb="$rss" -print_final_stats=1 -artifact_prefix="$crashes/" "${parallel[@]}" \
    >"$log" 2>&1 || status=$?
  {
    echo "== $n: seeds, then ${seconds}s of fuzzing"
    if [ $status -ne 0 ]; then
      tail -n 60 "$log"
      find "$crashes" -type f -newer "$marker" | while IFS= read -r f; do
        echo "Reproducer: $f"
        echo "  replay with: $build_dir/fuzz/${n}_fuzz $f"
      done
    else
      grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$log" | tail -n 2 || true
    fi
  } >"$build_dir/$n.report"
  [ "$ci" = 1 ] && rm -rf "$corpus"
  echo "$status" >"$build_dir/$n.status"
}

# A short run keeps every core busy with a harness of its own; a long one
# runs them one after the other (FUZZ_JOBS parallelises each).
at_once=1
[ "$ci" = 1 ] && at_once=$(nproc)
for n in "${names[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$at_once" ]; do wait -n || true; done
  rm -f "$build_dir/$n.status"
  run_one "$n" &
done
wait
status=0
failed=()
for n in "${names[@]}"; do
  cat "$build_dir/$n.report"
  if [ "$(cat "$build_dir/$n.status" 2>/dev/null || echo 1)" != 0 ]; then
    status=1
    failed+=("$n")
  fi
done
if [ $status -ne 0 ]; then
  echo "Fuzzing found faults in: ${failed[*]}"
fi
exit $status
