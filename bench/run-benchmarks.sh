#!/usr/bin/env bash
# Benchmarks the program on a realistic 99,999-frame data file, beside an
# I/O floor that only reads the same input and writes as many table bytes,
# then runs the micro-benchmarks. Ends with a plain-text report (also kept in
# BUILD_DIR/bench-results/report.txt).
#
#   bench/run-benchmarks.sh [BUILD_DIR]        (default: build-bench)
#
# Environment:
#   VESKARON_BENCH_RUNS      timed runs per command (default 10; the median counts)
#   VESKARON_BENCH_REPS      repetitions of each micro-benchmark (default 3)
#   VESKARON_BENCH_VARIANTS  more builds of the program to time beside it, as
#                            space-separated NAME=/path/to/binary entries; each
#                            one's table is compared with the program's.
set -euo pipefail

src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_arg=${1:-$src/build-bench}
mkdir -p "$build_arg"
build=$(cd "$build_arg" && pwd)
runs=${VESKARON_BENCH_RUNS:-10}
reps=${VESKARON_BENCH_REPS:-3}
results=$build/bench-results
scratch=$build/bench-run
data=$build/bench-data
mkdir -p "$results" "$scratch" "$data"

log() { printf '%s\n' "$*" >&2; }
die() {
  log "run-benchmarks: $*"
  exit 1
}

# Installs a Debian package when we may; quiet, and never fatal by itself.
try_install() {
  [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null || return 1
  DEBIAN_FRONTEND=noninteractive apt-get install -y "$1" >/dev/null 2>&1 ||
    { apt-get update >/dev/null 2>&1 &&
      DEBIAN_FRONTEND=noninteractive apt-get install -y "$1" >/dev/null 2>&1; }
}

[ -x /usr/bin/time ] || try_install time || true
[ -x /usr/bin/time ] || die "/usr/bin/time is needed (Debian package time)"

# Variants: NAME=/path entries, checked before any long step.
variant_names=()
variant_bins=()
for entry in ${VESKARON_BENCH_VARIANTS:-}; do
  name=${entry%%=*}
  bin=${entry#*=}
  [ -n "$name" ] && [ "$name" != "$entry" ] && [[ $name =~ ^[A-Za-z0-9_.-]+$ ]] ||
    die "VESKARON_BENCH_VARIANTS: want NAME=/path/to/binary, got '$entry'"
  [ "$name" != program ] && [ "$name" != floor ] || die "variant name $name is taken"
  [ -x "$bin" ] || die "variant $name: $bin is not an executable"
  variant_names+=("$name")
  variant_bins+=("$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")")
done

# --- Build ------------------------------------------------------------------
log "== configuring and building a Release build in $build"
generator=()
if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
cmake -S "$src" -B "$build" ${generator[@]+"${generator[@]}"} -DCMAKE_BUILD_TYPE=Release \
  -DVESKARON_BENCH=ON -DVESKARON_TESTS=OFF >"$results/configure.log" 2>&1 ||
  die "configure failed; see $results/configure.log"
cmake --build "$build" --parallel --target veskaron veskaron_sequential quavgen io_floor veskaron_bench_rows \
  >"$results/build.log" 2>&1 || die "build failed; see $results/build.log"
edit_bench=""
if [ -d "$build/bench/CMakeFiles/veskaron_bench_edit.dir" ]; then
  if cmake --build "$build" --parallel --target veskaron_bench_edit >>"$results/build.log" 2>&1; then
    edit_bench=$build/bench/veskaron_bench_edit
  else
    log "veskaron_bench_edit did not build; left out (see $results/build.log)"
  fi
fi
program=$build/veskaron
# The single-threaded walk is always timed beside the default program.
variant_names=(sequential "${variant_names[@]+"${variant_names[@]}"}")
variant_bins=("$build/bench/veskaron_sequential" "${variant_bins[@]+"${variant_bins[@]}"}")
quavgen=$build/tools/quavgen
io_floor=$build/bench/io_floor
rows_bench=$build/bench/veskaron_bench_rows

# --- Data -------------------------------------------------------------------
description=$src/bench/realistic.quav.txt
big=$data/realistic.b
small=$data/realistic-1000.b
if [ ! -s "$big" ] || [ "$description" -nt "$big" ]; then
  log "== making $big from bench/realistic.quav.txt"
  "$quavgen" "$description" "$big.tmp" || die "quavgen could not make the data file"
  mv "$big.tmp" "$big"
  # The first 1,000 frames: label, records 2 to 10, then the frames.
  head -c $((776 * (10 + 1000))) "$big" >"$small"
fi
[ -s "$small" ] || head -c $((776 * (10 + 1000))) "$big" >"$small"
input_bytes=$(stat -c %s "$big")
frames=$((input_bytes / 776 - 10))

# --- Runs -------------------------------------------------------------------
# Parameter file: header lines T, the given eight group switches, selected
# ground shots with crossovers, per-file tables named from 'TESK.TAB', the
# whole sphere, 1/f 200.
write_parameters() {  # FILE G1 ... G8
  local file=$1
  shift
  local labels=("shot location, topo, flags" "BRX location" "angle, ET, areodetic_lat, areoid"
    "shot #, packet #, rev #, HXV #" "solar time, phase, incidence"
    "range walk & pulse statistics" "background, threshold, raw pulse"
    "range window, range delay")
  {
    echo "T           header lines"
    local i
    for i in 0 1 2 3 4 5 6 7; do echo "$1           ${labels[$i]}" && shift; done
    echo "F           selected (F) or all (T) shots"
    echo "T           noise/clouds (F), ground shots (T)"
    echo "T           apply crossover corrections"
    echo "F 'TESK.TAB' template filetype (F) or one big file (T), and the output name"
    echo "-360.       west bound, degrees East"
    echo "360.        east bound"
    echo "-90.        south bound, areocentric degrees"
    echo "90.         north bound"
    echo "200.        1/f, used for the areodetic latitude"
  } >"$file"
}

# A scratch folder holding a parameter file and the data file as realistic.b.
make_scratch() {  # DIR PRM DATAFILE
  mkdir -p "$1"
  rm -f "$1"/realistic.*
  cp "$2" "$1/VESKARON.PRM"
  ln "$3" "$1/realistic.b" 2>/dev/null || cp "$3" "$1/realistic.b"
}

# One checked run: sets run_shots and run_bytes.
checked_run() {  # DIR BINARY LOG
  (cd "$1" && "$2" realistic.b </dev/null >"$3" 2>&1) || die "$2 failed in $1; see $3"
  grep -q ' Done!' "$3" || die "$2 did not finish in $1; see $3"
  run_shots=$(sed -n 's/^ *Total shots output: *\([0-9]*\).*/\1/p' "$3" | tail -1)
  [ -f "$1/realistic.TAB" ] || die "$2 wrote no realistic.TAB in $1"
  run_bytes=$(stat -c %s "$1/realistic.TAB")
}

median() { sort -g | awk '{v[NR] = $1} END {if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# Seconds since the epoch, to the microsecond where bash has it.
now() { echo "${EPOCHREALTIME:-$(date +%s.%N)}"; }

# Times commands (NAME CMD pairs) with their medians in seconds into
# timed_medians, in order. The runs go in rounds, each command once a round
# after one warm-up round, so that a machine whose speed drifts during the
# run (a shared host does) slows every command alike; each time is less the
# median start of an empty shell. All times go to BUILD_DIR/bench-results/TAG.times.
time_commands() {  # TAG NAME CMD [NAME CMD ...]
  local tag=$1
  shift
  local names=() cmds=()
  while [ $# -gt 0 ]; do
    names+=("$1")
    cmds+=("$2")
    shift 2
  done
  local n=${#cmds[@]} k r t0 t1
  local shell_start
  shell_start=$(for ((r = 0; r < runs; r++)); do
    t0=$(now)
    sh -c : >/dev/null 2>&1
    t1=$(now)
    awk "BEGIN {print $t1 - $t0}"
  done | median)
  : >"$results/$tag.times"
  for ((k = 0; k < n; k++)); do sh -c "${cmds[$k]}" >/dev/null 2>&1; done
  for ((r = 0; r < runs; r++)); do
    for ((k = 0; k < n; k++)); do
      t0=$(now)
      sh -c "${cmds[$k]}" >/dev/null 2>&1
      t1=$(now)
      echo "${names[$k]} $(awk "BEGIN {print $t1 - $t0 - $shell_start}")" >>"$results/$tag.times"
    done
  done
  timed_medians=()
  for ((k = 0; k < n; k++)); do
    timed_medians+=("$(awk -v name="${names[$k]}" '$1 == name {print $2}' "$results/$tag.times" | median)")
  done
}

# One run under /usr/bin/time: sets run_peak (KB) and run_cpu (user + system s).
measured_run() {  # DIR BINARY
  (cd "$1" && /usr/bin/time -f '%M %U %S' -o "$results/peak.out" "$2" realistic.b \
    </dev/null >/dev/null 2>&1) || die "$2 failed in $1"
  read -r run_peak user system < <(tail -1 "$results/peak.out")
  run_cpu=$(awk "BEGIN {print $user + $system}")
}

# Per setting and program: the report's figures.
declare -A shots bytes median_s floor_s cpu_s peak_big peak_small same

settings=(A B)
declare -A setting_groups=([A]="T F F F F F F F" [B]="T T T T T T T T")
declare -A setting_title=([A]="A: group 1" [B]="B: all groups")
programs=(program "${variant_names[@]+"${variant_names[@]}"}")
declare -A program_bin=([program]="$program")
for ((v = 0; v < ${#variant_names[@]}; v++)); do program_bin[${variant_names[$v]}]=${variant_bins[$v]}; done

for s in "${settings[@]}"; do
  log "== setting ${setting_title[$s]}"
  # shellcheck disable=SC2086
  write_parameters "$results/VESKARON-$s.PRM" ${setting_groups[$s]}
  cmds=()
  for p in "${programs[@]}"; do
    dir=$scratch/$s/$p
    make_scratch "$dir" "$results/VESKARON-$s.PRM" "$big"
    make_scratch "$dir-1000" "$results/VESKARON-$s.PRM" "$small"
    checked_run "$dir" "${program_bin[$p]}" "$results/$s-$p.console"
    shots[$s,$p]=$run_shots
    bytes[$s,$p]=$run_bytes
    if [ "$p" = program ]; then
      same[$s,$p]=yes
    elif cmp -s "$dir/realistic.TAB" "$scratch/$s/program/realistic.TAB"; then
      same[$s,$p]=yes
    else
      same[$s,$p]=NO
    fi
    cmds+=("$p" "cd '$dir' && '${program_bin[$p]}' realistic.b </dev/null")
  done
  mkdir -p "$scratch/$s/floor"
  cmds+=(floor "'$io_floor' '$big' '$scratch/$s/floor/floor.out' ${bytes[$s,program]}")
  log "   timing ${#programs[@]} program(s) and the I/O floor, $runs runs each"
  time_commands "times-$s" "${cmds[@]}"
  [ ${#timed_medians[@]} -eq $((${#programs[@]} + 1)) ] || die "could not read the medians of setting $s"
  for ((k = 0; k < ${#programs[@]}; k++)); do median_s[$s,${programs[$k]}]=${timed_medians[$k]}; done
  floor_s[$s]=${timed_medians[${#programs[@]}]}
  for p in "${programs[@]}"; do
    measured_run "$scratch/$s/$p" "${program_bin[$p]}"
    peak_big[$s,$p]=$run_peak
    cpu_s[$s,$p]=$run_cpu
    measured_run "$scratch/$s/$p-1000" "${program_bin[$p]}"
    peak_small[$s,$p]=$run_peak
  done
  log "$(awk "BEGIN {printf \"   program %.3f s, floor %.3f s\", ${median_s[$s,program]}, ${floor_s[$s]}}")"
  # The tables are big; what they hold has been checked above.
  rm -f "$scratch/$s/floor/floor.out" "$scratch/$s"/*/realistic.TAB
done

# --- Micro-benchmarks ---------------------------------------------------------
# Median of the repetitions, one line per benchmark.
micro() {  # BINARY TAG
  "$1" --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
    --benchmark_color=false --benchmark_out="$results/$2.json" --benchmark_out_format=json \
    >"$results/$2.txt" 2>&1 || die "$1 failed; see $results/$2.txt"
  awk -v reps="$reps" '
    $3 !~ /^(ns|us|ms|s)$/ { next }
    reps > 1 && $1 !~ /_median$/ { next }
    {
      name = $1; sub(/_median$/, "", name)
      rest = ""
      for (i = 7; i <= NF; i++) rest = rest " " $i
      printf "  %-34s %10s %-2s%s\n", name, $2, $3, rest
    }' "$results/$2.txt"
}
log "== micro-benchmarks ($reps repetitions each)"
micro_rows=$(micro "$rows_bench" rows)
micro_edit=""
[ -n "$edit_bench" ] && micro_edit=$(micro "$edit_bench" edit)

# --- Report -----------------------------------------------------------------
fmt_int() { echo "$1" | sed -e ':a' -e 's/\([0-9]\)\([0-9]\{3\}\)\($\|,\)/\1,\2\3/' -e 'ta'; }
calc() { awk "BEGIN {printf \"$1\", $2}"; }

report=$results/report.txt
{
  cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
  commit=$(git -C "$src" rev-parse --short HEAD 2>/dev/null || echo unknown)
  [ -n "$(git -C "$src" --no-optional-locks status --porcelain 2>/dev/null | head -1)" ] && commit="$commit+changes"
  compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
  echo "veskaron benchmark, $(date -u +%Y-%m-%d), commit $commit"
  echo "machine: ${cpu:-unknown CPU}, $(nproc) CPUs, $(uname -sr)"
  echo "build:   Release, $("${compiler:-c++}" --version | head -1)"
  echo "data:    bench/realistic.quav.txt, $(fmt_int "$frames") frames ($(fmt_int "$input_bytes") bytes); peaks also on its first 1,000"
  echo "timing:  median of $runs runs in interleaved rounds (1 warm-up round); MB = 10^6 bytes"
  echo
  printf "%-36s" ""
  for s in "${settings[@]}"; do printf "%16s" "${setting_title[$s]}"; done
  echo
  row() {  # LABEL VALUES...
    printf "%-36s" "$1"
    shift
    for x in "$@"; do printf "%16s" "$x"; done
    echo
  }
  p=program
  row "shots" $(for s in "${settings[@]}"; do fmt_int "${shots[$s,$p]}"; echo; done)
  row "table bytes" $(for s in "${settings[@]}"; do fmt_int "${bytes[$s,$p]}"; echo; done)
  row "program median (s)" $(for s in "${settings[@]}"; do calc "%.3f" "${median_s[$s,$p]}"; echo; done)
  row "program CPU, user+sys, 1 run (s)" $(for s in "${settings[@]}"; do calc "%.3f" "${cpu_s[$s,$p]}"; echo; done)
  row "I/O floor median (s)" $(for s in "${settings[@]}"; do calc "%.3f" "${floor_s[$s]}"; echo; done)
  row "ratio program/floor" $(for s in "${settings[@]}"; do calc "%.1f" "${median_s[$s,$p]} / ${floor_s[$s]}"; echo; done)
  row "shots per second" $(for s in "${settings[@]}"; do fmt_int "$(calc "%d" "${shots[$s,$p]} / ${median_s[$s,$p]}")"; echo; done)
  row "output MB/s" $(for s in "${settings[@]}"; do calc "%.1f" "${bytes[$s,$p]} / ${median_s[$s,$p]} / 1e6"; echo; done)
  row "peak memory, 99,999 frames (KB)" $(for s in "${settings[@]}"; do fmt_int "${peak_big[$s,$p]}"; echo; done)
  row "peak memory, 1,000 frames (KB)" $(for s in "${settings[@]}"; do fmt_int "${peak_small[$s,$p]}"; echo; done)
  for v in "${variant_names[@]+"${variant_names[@]}"}"; do
    row "$v: median (s)" $(for s in "${settings[@]}"; do calc "%.3f" "${median_s[$s,$v]}"; echo; done)
    row "$v: CPU, user+sys, 1 run (s)" $(for s in "${settings[@]}"; do calc "%.3f" "${cpu_s[$s,$v]}"; echo; done)
    row "$v: ratio to floor" $(for s in "${settings[@]}"; do calc "%.1f" "${median_s[$s,$v]} / ${floor_s[$s]}"; echo; done)
    row "$v: speed-up over program" $(for s in "${settings[@]}"; do calc "%.2fx" "${median_s[$s,program]} / ${median_s[$s,$v]}"; echo; done)
    row "$v: same table as program" $(for s in "${settings[@]}"; do echo "${same[$s,$v]}"; done)
    row "$v: peak, 99,999 frames (KB)" $(for s in "${settings[@]}"; do fmt_int "${peak_big[$s,$v]}"; echo; done)
    row "$v: peak, 1,000 frames (KB)" $(for s in "${settings[@]}"; do fmt_int "${peak_small[$s,$v]}"; echo; done)
  done
  echo
  echo "micro-benchmarks (median of $reps; time per iteration):"
  echo "veskaron_bench_rows (one row, or the shot step of one frame):"
  echo "$micro_rows"
  if [ -n "$edit_bench" ]; then
    echo "veskaron_bench_edit (one field):"
    echo "$micro_edit"
  else
    echo "veskaron_bench_edit: not built"
  fi
} >"$report"

echo
cat "$report"
