#!/usr/bin/env bash
# The benchmarks behind ./build.sh bench, printed as one table.
#
# usage: tests/bench/run-benchmarks.sh <bench build dir> <win32 build dir>
#
# The Win32 tree (Release, with its Wine prefix served) provides the module and
# bench_host.exe; this script builds the native benchmark tree and a copy of
# the module's sources with the compiler's stack-usage output in the bench
# dir, runs everything one after the other (so that no run disturbs another),
# and prints the table, which it also leaves in <bench dir>/table.md.
#
# ORVANTHEL_BENCH_QUICK=1 runs every part with tiny counts, to see that it
# works; its figures mean nothing.
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "${HERE}/../.." && pwd)"
if [ $# -ne 2 ] || [ ! -d "$2" ]; then
  echo "usage: $0 <bench build dir> <win32 build dir>" >&2
  exit 2
fi
mkdir -p "$1"
BENCH="$(cd "$1" && pwd)"
WIN="$(cd "$2" && pwd)"
MODULE="${WIN}/src/Quendrix.Orvanthel.Framework.Native.dll"
HOST="${WIN}/tests/bench/bench_host.exe"
WINE_RUN="${WIN}/wine-run.sh"
for needed in "${MODULE}" "${HOST}" "${WINE_RUN}"; do
  if [ ! -f "${needed}" ]; then
    echo "run-benchmarks: ${needed} is missing; build the Win32 tree first (./build.sh bench)" >&2
    exit 1
  fi
done
if ! grep -q '^CMAKE_BUILD_TYPE:[A-Z]*=Release$' "${WIN}/CMakeCache.txt"; then
  echo "run-benchmarks: warning: ${WIN} is not a Release tree" >&2
fi

if [ "${ORVANTHEL_BENCH_QUICK:-0}" = 1 ]; then
  PURE_REPS=3 PURE_MIN_TIME=0.001
  IGNORED_ROUNDS=3 IGNORED_RAISES=100
  REPORT_ROUNDS=2 LOG_RAISES=5 DUMP_RAISES=1
  GROWTH_NORMAL_REPS=1 GROWTH_FULL_REPS=0
else
  # About 12 s natively; under Wine about 3 s for the ignored raises, 20 s for
  # the recorded ones, and over 2 minutes for the growth table, nearly all of it
  # the single dumps of type 2 (see bench_host.cpp).
  PURE_REPS=25 PURE_MIN_TIME=0.04
  IGNORED_ROUNDS=41 IGNORED_RAISES=20000
  REPORT_ROUNDS=31 LOG_RAISES=400 DUMP_RAISES=4
  GROWTH_NORMAL_REPS=3 GROWTH_FULL_REPS=1
fi

RESULTS="${BENCH}/results"
WORK="${BENCH}/wine-work"
rm -rf "${RESULTS}" "${WORK}"
mkdir -p "${RESULTS}" "${WORK}"

step() { printf '\n== bench: %s\n' "$*" >&2; }

step "building the native benchmarks (Release, no sanitizers)"
cmake -S "${ROOT}" -B "${BENCH}" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANTHEL_BENCH=ON -DORVANTHEL_WERROR=ON \
  >"${RESULTS}/configure-native.log"
cmake --build "${BENCH}" --target pure_bench >"${RESULTS}/build-native.log"

# The module's sources once more, as the Win32 tree builds them, plus the
# compiler's stack usage and call graph of every function.
step "building the module's sources with stack-usage output"
STACK="${BENCH}/win32-stack-usage"
cmake -S "${ROOT}" -B "${STACK}" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="${ROOT}/cmake/mingw-i686.cmake" -DORVANTHEL_TESTS=OFF -DORVANTHEL_WERROR=ON \
  "-DCMAKE_CXX_FLAGS=-fstack-usage -fcallgraph-info=su" >"${RESULTS}/configure-stack.log"
cmake --build "${STACK}" --target orvanthel_module >"${RESULTS}/build-stack.log"

step "native: filter, crash record, dump file name (${PURE_REPS} interleaved rounds)"
"${BENCH}/tests/bench/pure_bench" --benchmark_repetitions="${PURE_REPS}" \
  --benchmark_enable_random_interleaving=true --benchmark_min_time="${PURE_MIN_TIME}" \
  --benchmark_out="${RESULTS}/pure.json" --benchmark_out_format=json \
  >"${RESULTS}/pure.txt" 2>&1

windows_path() { python3 -B "${HERE}/../tools/driver_support.py" windows-path "$1"; }
run_host() {
  local seconds="$1" output="$2"
  shift 2
  if ! timeout "${seconds}" "${WINE_RUN}" "${HOST}" "$@" </dev/null >"${output}" \
    2>"${output%.txt}.stderr.txt"; then
    echo "run-benchmarks: bench_host $1 failed; see ${output%.txt}.stderr.txt" >&2
    exit 1
  fi
}

step "Wine: ignored exceptions (${IGNORED_ROUNDS} rounds of ${IGNORED_RAISES} raises)"
run_host 300 "${RESULTS}/ignored.txt" ignored "$(windows_path "${MODULE}")" \
  "${IGNORED_ROUNDS}" "${IGNORED_RAISES}"

step "Wine: recorded exceptions against their floor (${REPORT_ROUNDS} rounds)"
run_host 600 "${RESULTS}/report.txt" report "$(windows_path "${MODULE}")" \
  "$(windows_path "${WORK}/report")" "${REPORT_ROUNDS}" "${LOG_RAISES}" "${DUMP_RAISES}"

step "Wine: report time as the process grows"
run_host 1200 "${RESULTS}/growth.txt" growth "$(windows_path "${MODULE}")" \
  "$(windows_path "${WORK}/growth")" "${GROWTH_NORMAL_REPS}" "${GROWTH_FULL_REPS}"
rm -rf "${WORK}"

step "results"
python3 "${HERE}/bench_table.py" --pure "${RESULTS}/pure.json" \
  --wine "${RESULTS}/ignored.txt" --wine "${RESULTS}/report.txt" --wine "${RESULTS}/growth.txt" \
  --stack "${STACK}/src" --module "${MODULE}" --out "${BENCH}/table.md"
