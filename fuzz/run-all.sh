#!/usr/bin/env bash
# Builds the fuzz targets with clang++ in BUILD_DIR and runs each on a copy
# of its seed corpus for SECONDS_PER_TARGET seconds, after replaying the
# stored regression inputs. Exits non-zero on any crash or broken invariant.
#
#   fuzz/run-all.sh BUILD_DIR SECONDS_PER_TARGET
#
# Extra libFuzzer flags may be given in FUZZ_FLAGS (e.g. "-jobs=8 -workers=8").
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD_DIR SECONDS_PER_TARGET" >&2
  exit 2
fi
src=$(cd "$(dirname "$0")/.." && pwd)
build=$1
seconds=$2
targets=(fuzz_parameters fuzz_label fuzz_run)
# The netCDF tables' deflater, in builds that have netCDF (decided below).
deflate_target=fuzz_deflate

cxx=${CXX:-}
if [ -z "$cxx" ] || ! "$cxx" --version 2>/dev/null | grep -qi clang; then
  cxx=""
  for c in clang++ clang++-19 clang++-18 clang++-17 clang++-16 clang++-15 clang++-14; do
    if command -v "$c" >/dev/null; then cxx=$(command -v "$c"); break; fi
  done
fi
if [ -z "$cxx" ]; then
  echo "fuzz: clang++ not found (Debian: apt-get install clang)" >&2
  exit 1
fi
resource_dir=$("$cxx" -print-resource-dir)
if ! ls "$resource_dir"/lib/linux/libclang_rt.fuzzer-*.a "$resource_dir"/lib/*/libclang_rt.fuzzer*.a \
    >/dev/null 2>&1; then
  echo "fuzz: libFuzzer runtime missing under $resource_dir" \
       "(Debian: apt-get install libclang-rt-dev, or libclang-rt-14-dev)" >&2
  exit 1
fi

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S "$src" -B "$build" "${generator[@]}" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESKARON_FUZZ=ON -DVESKARON_TESTS=OFF >/dev/null
if cmake --build "$build" --target help | grep -qw "$deflate_target"; then
  targets+=("$deflate_target")
fi
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"

# The scratch folders of fuzz_parameters and fuzz_run are faster in memory.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

# Room for a few parts in a whole-run input, two records for a label.
declare -A max_len=([fuzz_parameters]=4096 [fuzz_label]=1552 [fuzz_run]=8192 [fuzz_deflate]=70000)

work=$(mktemp -d "${TMPDIR:-/tmp}/veskaron-fuzz-corpus-XXXXXX")
trap 'rm -rf "$work"' EXIT

failed=0
for t in "${targets[@]}"; do
  bin="$build/fuzz/$t"
  if [ -d "$src/fuzz/regressions/$t" ] && [ -n "$(ls -A "$src/fuzz/regressions/$t")" ]; then
    echo "== $t: regression inputs"
    if ! "$bin" -runs=1 "$src/fuzz/regressions/$t"/* >"$artifacts/$t-regressions.log" 2>&1; then
      echo "fuzz: $t fails on a stored regression input; see $artifacts/$t-regressions.log" >&2
      tail -40 "$artifacts/$t-regressions.log" >&2
      failed=1
    fi
  fi
  echo "== $t: ${seconds}s"
  mkdir -p "$work/$t"
  cp -R "$src/fuzz/corpus/$t/." "$work/$t/"
  # shellcheck disable=SC2086
  if ! "$bin" -max_total_time="$seconds" -max_len="${max_len[$t]}" -timeout=20 -rss_limit_mb=2560 \
      -print_final_stats=1 \
      -artifact_prefix="$artifacts/$t-" ${FUZZ_FLAGS:-} "$work/$t" >"$artifacts/$t.log" 2>&1; then
    echo "fuzz: $t found a crash; artifacts in $artifacts, log $artifacts/$t.log" >&2
    tail -60 "$artifacts/$t.log" >&2
    failed=1
  else
    grep -E '^stat::number_of_executed_units|^Done ' "$artifacts/$t.log" || true
  fi
done
exit "$failed"
