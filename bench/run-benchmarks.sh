#!/usr/bin/env bash
# Benchmarks the program on a realistic 99,999-frame data file, beside an
# I/O floor that only reads the same input and writes as many table bytes:
# on 1 CPU, on 2 CPUs and on all of them, each over an existing table and
# over a new one, wall and CPU time (user + system). Then times the table
# formats (bench/formats.sh) and runs the micro-benchmarks. Ends with a
# plain-text report (also kept in BUILD_DIR/bench-results/report.txt).
#
#   bench/run-benchmarks.sh [BUILD_DIR]        (default: build-bench)
#
# Environment:
#   VESKARON_BENCH_RUNS      timed runs per command and case (default 10; the
#                            median counts)
#   VESKARON_BENCH_REPS      repetitions of each micro-benchmark (default 3)
#   VESKARON_BENCH_CPU1      the CPU of the 1-CPU case (default 0)
#   VESKARON_BENCH_CPU2      the CPUs of the 2-CPU case (default 0,1): on a
#                            shared machine, CPUs that nothing else is pinned to
#   VESKARON_BENCH_FORMATS   the formats bench/formats.sh times after the cases
#                            (default all: fixed csv tsv nc0 nc1; "none" for none)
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
cmake --build "$build" --parallel --target veskaron veskaron_sequential quavgen io_floor run_timed veskaron_bench_rows \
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
run_timed=$build/bench/run_timed
rows_bench=$build/bench/veskaron_bench_rows

# The machine is shared: the report says how busy it was when timing began.
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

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
# The parameter file of a setting, written by the program itself from its
# settings catalogue: the defaults, the column groups given, 1/f 200.
write_parameters() {  # FILE GROUPS
  local empty
  empty=$(mktemp -d)
  (cd "$empty" && "$program" --groups="$2" --flattening=200 --print-settings 2>/dev/null) >"$1" ||
    die "cannot write the parameter file $1"
  rmdir "$empty"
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

# The cases: CPU sets (taskset-style lists; "all" is no pinning) and the
# table's state at the start of a run. An existing table is the one the same
# command wrote in an earlier round; a new one is removed before the run.
cpu_cases=(1 2 all)
declare -A cpu_list=([1]="${VESKARON_BENCH_CPU1:-0}" [2]="${VESKARON_BENCH_CPU2:-0,1}" [all]="")
declare -A cpu_title=([1]="1 CPU" [2]="2 CPUs" [all]="all CPUs")
table_cases=(existing new)

# One timed run: appends "wall user system peak-KB status" to FILE. The file
# system is synced first (not timed): an earlier run's table still being
# written back would otherwise slow this one by chance.
timed_run() {  # FILE CPUS REMOVE DIR CMD...
  local file=$1 cpus=$2 remove=$3 dir=$4
  shift 4
  local args=(-C "$dir" -o "$file" -s)
  [ -n "$cpus" ] && args+=(-c "$cpus")
  [ -n "$remove" ] && args+=(-r "$remove")
  "$run_timed" "${args[@]}" -- "$@" >/dev/null 2>&1 || die "$* failed in $dir (run_timed, cpus '${cpus:-all}')"
}

# Times the programs and the floor in every case: one warm-up round, then
# rounds in which every command runs once in every case, so that a machine
# whose speed drifts (a shared host does) slows all of them alike. Each
# program has a folder per table case, so an existing table is always one
# its own command left. Times go to BUILD_DIR/bench-results/SETTING-*.times.
time_setting() {  # SETTING
  local s=$1 r c t p dir remove
  rm -f "$results/$s"-*.times
  for ((r = 0; r <= runs; r++)); do
    for c in "${cpu_cases[@]}"; do
      for t in "${table_cases[@]}"; do
        for p in "${programs[@]}"; do
          dir=$scratch/$s/$p-$t
          remove=""
          [ "$t" = new ] && remove=realistic.TAB
          out=$results/$s-$p-$c-$t.times
          [ "$r" = 0 ] && out=/dev/null
          timed_run "$out" "${cpu_list[$c]}" "$remove" "$dir" "${program_bin[$p]}" realistic.b
        done
        dir=$scratch/$s/floor-$t
        remove=""
        [ "$t" = new ] && remove=floor.out
        out=$results/$s-floor-$c-$t.times
        [ "$r" = 0 ] && out=/dev/null
        timed_run "$out" "${cpu_list[$c]}" "$remove" "$dir" "$io_floor" "$big" floor.out "${bytes[$s,program]}"
      done
    done
  done
}

# Medians of a times file: sets m_wall and m_cpu (user + system), m_peak.
medians_of() {  # FILE
  m_wall=$(awk '{print $1}' "$1" | median)
  m_cpu=$(awk '{print $2 + $3}' "$1" | median)
  m_peak=$(awk '{print $4}' "$1" | median)
}

# Per setting and program: the report's figures.
declare -A shots bytes wall cpu_s peak_big peak_small same

settings=(A B)
declare -A setting_groups=([A]="1" [B]="all")
declare -A setting_title=([A]="A: group 1" [B]="B: all groups")
programs=(program "${variant_names[@]+"${variant_names[@]}"}")
declare -A program_bin=([program]="$program")
for ((v = 0; v < ${#variant_names[@]}; v++)); do program_bin[${variant_names[$v]}]=${variant_bins[$v]}; done

for s in "${settings[@]}"; do
  log "== setting ${setting_title[$s]}"
  write_parameters "$results/VESKARON-$s.PRM" "${setting_groups[$s]}"
  for p in "${programs[@]}"; do
    for t in "${table_cases[@]}"; do
      make_scratch "$scratch/$s/$p-$t" "$results/VESKARON-$s.PRM" "$big"
    done
    dir=$scratch/$s/$p-existing
    make_scratch "$dir-1000" "$results/VESKARON-$s.PRM" "$small"
    checked_run "$dir" "${program_bin[$p]}" "$results/$s-$p.console"
    shots[$s,$p]=$run_shots
    bytes[$s,$p]=$run_bytes
    if [ "$p" = program ]; then
      same[$s,$p]=yes
    elif cmp -s "$dir/realistic.TAB" "$scratch/$s/program-existing/realistic.TAB"; then
      same[$s,$p]=yes
    else
      same[$s,$p]=NO
    fi
  done
  for t in "${table_cases[@]}"; do
    mkdir -p "$scratch/$s/floor-$t"
    rm -f "$scratch/$s/floor-$t/floor.out"
  done
  log "   timing ${#programs[@]} program(s) and the I/O floor, ${#cpu_cases[@]} CPU sets x ${#table_cases[@]} table states, $runs runs each"
  time_setting "$s"
  for c in "${cpu_cases[@]}"; do
    for t in "${table_cases[@]}"; do
      for p in "${programs[@]}" floor; do
        medians_of "$results/$s-$p-$c-$t.times"
        wall[$s,$p,$c,$t]=$m_wall
        cpu_s[$s,$p,$c,$t]=$m_cpu
      done
    done
  done
  for p in "${programs[@]}"; do
    medians_of "$results/$s-$p-all-existing.times"
    peak_big[$s,$p]=$m_peak
    : >"$results/peak-small.times"
    timed_run "$results/peak-small.times" "" "" "$scratch/$s/$p-existing-1000" "${program_bin[$p]}" realistic.b
    medians_of "$results/peak-small.times"
    peak_small[$s,$p]=$m_peak
  done
  log "$(awk "BEGIN {printf \"   program on 2 CPUs over an existing table %.3f s, floor %.3f s\", ${wall[$s,program,2,existing]}, ${wall[$s,floor,2,existing]}}")"
  # The tables are big; what they hold has been checked above.
  rm -f "$scratch/$s"/floor-*/floor.out "$scratch/$s"/*/realistic.TAB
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
# The table formats (fixed, CSV, TSV, netCDF) against the floor of the same
# bytes, on 2, 4 and all CPUs, by bench/formats.sh in this build and with as
# many rounds; VESKARON_BENCH_FORMATS picks the formats, "none" skips them.
formats_table=""
if [ "${VESKARON_BENCH_FORMATS:-}" != none ]; then
  log "== table formats (bench/formats.sh, $runs rounds)"
  formats_table=$(VESKARON_BENCH_RUNS=$runs bash "$src/bench/formats.sh" "$build") ||
    die "bench/formats.sh failed"
fi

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
  echo "timing:  median of $runs runs in interleaved rounds (1 warm-up round), load before: $load_before"
  echo
  echo "cases:   1 CPU = taskset -c ${cpu_list[1]}, 2 CPUs = taskset -c ${cpu_list[2]}, all = unpinned;"
  echo "         existing = over the table of an earlier run, new = table removed before the run"
  echo "columns: wall and CPU (user + system) in seconds; xfloor = wall / floor's wall;"
  echo "         CPU/seq = CPU / the sequential walk's CPU in the same case"
  for s in "${settings[@]}"; do
    echo
    echo "${setting_title[$s]}: $(fmt_int "${shots[$s,program]}") shots, $(fmt_int "${bytes[$s,program]}") table bytes"
    printf "  %-14s %-9s" "" ""
    for t in "${table_cases[@]}"; do printf "  | %-34s" "$t table"; done
    echo
    printf "  %-14s %-9s" "command" "CPUs"
    for t in "${table_cases[@]}"; do printf "  | %7s %7s %8s %8s" wall CPU xfloor CPU/seq; done
    echo
    for p in floor "${programs[@]}"; do
      for c in "${cpu_cases[@]}"; do
        printf "  %-14s %-9s" "$p" "${cpu_title[$c]}"
        for t in "${table_cases[@]}"; do
          w=${wall[$s,$p,$c,$t]}
          u=${cpu_s[$s,$p,$c,$t]}
          ratio=$(calc "%.2f" "$w / ${wall[$s,floor,$c,$t]}")
          per=$(calc "%.2f" "$u / ${cpu_s[$s,sequential,$c,$t]}")
          [ "$p" = floor ] && ratio="" && per=""
          printf "  | %7s %7s %8s %8s" "$(calc "%.3f" "$w")" "$(calc "%.3f" "$u")" "$ratio" "$per"
        done
        echo
      done
    done
  done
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
  for p in "${programs[@]}"; do
    row "$p: shots per second, all CPUs" $(for s in "${settings[@]}"; do fmt_int "$(calc "%d" "${shots[$s,$p]} / ${wall[$s,$p,all,existing]}")"; echo; done)
    row "$p: peak, 99,999 frames (KB)" $(for s in "${settings[@]}"; do fmt_int "${peak_big[$s,$p]}"; echo; done)
    row "$p: peak, 1,000 frames (KB)" $(for s in "${settings[@]}"; do fmt_int "${peak_small[$s,$p]}"; echo; done)
    [ "$p" = program ] || row "$p: same table as program" $(for s in "${settings[@]}"; do echo "${same[$s,$p]}"; done)
  done
  if [ -n "$formats_table" ]; then
    echo
    echo "table formats against the I/O floor of the same table bytes (netCDF: of the fixed"
    echo "table of the same shots); median of $runs interleaved rounds, bench/formats.sh:"
    echo "$formats_table" | sed -n '/^setting/,$p'
  fi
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
