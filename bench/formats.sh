#!/usr/bin/env bash
# The table formats against the I/O floor: the program writing fixed, CSV
# and TSV tables of the realistic data file, each beside io_floor writing
# the same number of bytes, and netCDF tables (nc0 uncompressed, nc1 at
# deflate level 1) beside the floor of the fixed table of the same shots;
# on two CPUs, four, and all of them. Runs go in
# interleaved rounds (each command once a round, after a warm-up round,
# every other round in the reverse order) and the medians count.
#
#   bench/formats.sh [BUILD_DIR]        (default: build-bench)
#
# Environment: VESKARON_BENCH_RUNS (default 10); VESKARON_BENCH_CPUSETS,
# the taskset CPU lists to time on (default "0,1 0-3 0-N"); VESKARON_BENCH_FORMATS,
# the formats to time (default "fixed csv tsv nc0 nc1"; fixed always, for
# the netCDF tables' floor); VESKARON_BENCH_WORK, the
# folder for the data and the tables (default BUILD_DIR/bench-formats; a
# tmpfs such as /dev/shm keeps other programs' disk traffic out of the
# times); VESKARON_BENCH_BASELINE, a folder holding another build's
# veskaron (and its netCDF module), timed in the same rounds as the
# formats with "-was" after their names, to compare a change with what
# it replaces.
set -euo pipefail

src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_arg=${1:-$src/build-bench}
mkdir -p "$build_arg"
build=$(cd "$build_arg" && pwd)
runs=${VESKARON_BENCH_RUNS:-10}
work=${VESKARON_BENCH_WORK:-$build/bench-formats}
mkdir -p "$work"

die() {
  printf 'formats: %s\n' "$*" >&2
  exit 1
}
command -v taskset >/dev/null || die "taskset is needed (Debian package util-linux)"

generator=()
if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
cmake -S "$src" -B "$build" ${generator[@]+"${generator[@]}"} -DCMAKE_BUILD_TYPE=Release \
  -DVESKARON_BENCH=ON -DVESKARON_TESTS=OFF >"$work/configure.log" 2>&1 || die "configure failed"
cmake --build "$build" --parallel --target veskaron quavgen io_floor >"$work/build.log" 2>&1 ||
  die "build failed; see $work/build.log"
echo "commit $(git -C "$src" rev-parse --short HEAD), $(nproc) CPUs, work in $work, median of $runs"

data=$work/realistic.b
if [ ! -s "$data" ] || [ "$src/bench/realistic.quav.txt" -nt "$data" ]; then
  "$build/tools/quavgen" "$src/bench/realistic.quav.txt" "$data" || die "quavgen failed"
fi

# Header lines T, the groups given, per-file tables named from 'TESK.TAB'.
write_parameters() {  # FILE G1..G8
  local file=$1
  shift
  { echo T; for g in "$@"; do echo "$g"; done
    printf 'F\nT\nT\nF '"'"'TESK.TAB'"'"'\n-360.\n360.\n-90.\n90.\n200.\n'; } >"$file"
}

median() { sort -g | awk '{v[NR] = $1} END {if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
now() { echo "${EPOCHREALTIME}"; }

cores_all=$(nproc)
# Two CPUs, four, and all of them (as many as the machine has), unless
# VESKARON_BENCH_CPUSETS names the sets (e.g. "0,1 0-3" beside other work).
sets=("0,1")
[ "$cores_all" -gt 4 ] && sets+=("0-3")
[ "$cores_all" -gt 2 ] && sets+=("0-$((cores_all - 1))")
# shellcheck disable=SC2206
[ -n "${VESKARON_BENCH_CPUSETS:-}" ] && sets=(${VESKARON_BENCH_CPUSETS})
declare -A groups=([A]="T F F F F F F F" [B]="T T T T T T T T")
# shellcheck disable=SC2206
formats=(${VESKARON_BENCH_FORMATS:-fixed csv tsv nc0 nc1})
[[ " ${formats[*]} " == *" fixed "* ]] || die "VESKARON_BENCH_FORMATS must hold fixed"
declare -A options=([fixed]="--format=fixed" [csv]="--format=csv" [tsv]="--format=tsv"
  [nc0]="--format=netcdf --deflate=0" [nc1]="--format=netcdf --deflate=1")
declare -A program=()
for f in "${formats[@]}"; do program[$f]=$build/veskaron; done
if [ -n "${VESKARON_BENCH_BASELINE:-}" ]; then
  [ -x "$VESKARON_BENCH_BASELINE/veskaron" ] || die "no veskaron in $VESKARON_BENCH_BASELINE"
  for f in "${formats[@]}"; do
    case $f in *-was) continue ;; esac
    formats+=("$f-was")
    options[$f-was]=${options[$f]}
    program[$f-was]=$VESKARON_BENCH_BASELINE/veskaron
  done
fi

# The table a run wrote in folder $1 (realistic.* but the data file), or "".
table_of() {
  local t
  for t in "$1"/realistic.*; do
    [ -f "$t" ] && [ "$t" != "$1/realistic.b" ] && { echo "$t"; return; }
  done
}

printf '%-8s %-8s %-7s %14s %10s %10s %7s\n' setting cpus format "table bytes" "program s" "floor s" ratio
for s in A B; do
  # shellcheck disable=SC2086
  write_parameters "$work/VESKARON-$s.PRM" ${groups[$s]}
  declare -A bytes=()
  for f in "${formats[@]}"; do
    dir=$work/$s-$f
    mkdir -p "$dir"
    cp "$work/VESKARON-$s.PRM" "$dir/VESKARON.PRM"
    rm -f "$(table_of "$dir")"
    ln -f "$data" "$dir/realistic.b" 2>/dev/null || cp "$data" "$dir/realistic.b"
    # shellcheck disable=SC2086
    (cd "$dir" && "${program[$f]}" ${options[$f]} realistic.b </dev/null >console 2>&1) ||
      die "the $f run failed in $dir"
    # The table's suffix follows its format (.TAB, .csv, .tsv, .nc) in
    # this build and may not in a baseline's: the one table beside the data.
    table=$(table_of "$dir")
    [ -n "$table" ] || die "the $f run in $dir wrote no table"
    bytes[$f]=$(stat -c %s "$table")
  done
  declare -A floor_bytes=()
  for f in "${formats[@]}"; do floor_bytes[$f]=${bytes[$f]}; done
  for f in nc0 nc1 nc0-was nc1-was; do [ -n "${bytes[$f]:-}" ] && floor_bytes[$f]=${bytes[fixed]}; done
  for cpus in "${sets[@]}"; do
    names=()
    cmds=()
    for f in "${formats[@]}"; do
      names+=("$f" "floor-$f")
      cmds+=("cd '$work/$s-$f' && taskset -c $cpus '${program[$f]}' ${options[$f]} realistic.b </dev/null"
        "taskset -c $cpus '$build/bench/io_floor' '$data' '$work/floor.out' ${floor_bytes[$f]}")
    done
    times=$work/times-$s-${cpus//,/_}
    : >"$times"
    for ((k = 0; k < ${#cmds[@]}; k++)); do sh -c "${cmds[$k]}" >/dev/null 2>&1; done
    # Every other round in the reverse order: a command's place in the
    # round (after a big table was freed, say) showed as 15% in its time.
    n=${#cmds[@]}
    for ((r = 0; r < runs; r++)); do
      for ((i = 0; i < n; i++)); do
        k=$((r % 2 ? n - 1 - i : i))
        t0=$(now)
        sh -c "${cmds[$k]}" >/dev/null 2>&1
        t1=$(now)
        echo "${names[$k]} $(awk "BEGIN {print $t1 - $t0}")" >>"$times"
      done
    done
    for f in "${formats[@]}"; do
      p=$(awk -v n="$f" '$1 == n {print $2}' "$times" | median)
      fl=$(awk -v n="floor-$f" '$1 == n {print $2}' "$times" | median)
      printf '%-8s %-8s %-7s %14s %10.3f %10.3f %7.2f\n' "$s" "$cpus" "$f" "${bytes[$f]}" "$p" "$fl" \
        "$(awk "BEGIN {print $p / $fl}")"
    done
  done
  rm -f "$work/floor.out"
  for f in "${formats[@]}"; do rm -f "$(table_of "$work/$s-$f")"; done
done
