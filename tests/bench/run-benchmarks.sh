#!/usr/bin/env bash
# The benchmarks behind ./build.sh bench, printed as tables.
#
# usage: tests/bench/run-benchmarks.sh <bench build dir> <x86 build tree> <x64 build tree>
#
# Each Windows tree (Release, with its Wine prefix served) provides its module,
# its bench_host.exe and its wine-run.sh; this script builds the native
# benchmark tree and, for each architecture, a copy of the module's sources
# with the compiler's stack-usage output in the bench dir, runs everything one
# after the other (so that no run disturbs another), and prints the tables, the
# 64-bit figures beside the 32-bit ones, which it also leaves in
# <bench dir>/table.md.
#
# ORVANTHEL_BENCH_QUICK=1 runs every part with tiny counts, to see that it
# works; its figures mean nothing.
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "${HERE}/../.." && pwd)"
if [ $# -ne 3 ] || [ ! -d "$2" ] || [ ! -d "$3" ]; then
  echo "usage: $0 <bench build dir> <x86 build tree> <x64 build tree>" >&2
  exit 2
fi
mkdir -p "$1"
BENCH="$(cd "$1" && pwd)"
ARCHES=(x86 x64)
declare -A TREE=([x86]="$(cd "$2" && pwd)" [x64]="$(cd "$3" && pwd)")
declare -A TOOLCHAIN=([x86]=mingw-i686.cmake [x64]=mingw-x86_64.cmake)
module_of() { python3 -B "${ROOT}/tests/tools/module_identity.py" "${TREE[$1]}" module; }
handler_of() { python3 -B "${ROOT}/tests/tools/module_identity.py" "${TREE[$1]}" handler; }
host_of() { echo "${TREE[$1]}/tests/bench/bench_host.exe"; }
wine_run_of() { echo "${TREE[$1]}/wine-run.sh"; }

for arch in "${ARCHES[@]}"; do
  for needed in "$(module_of "${arch}")" "$(host_of "${arch}")" "$(wine_run_of "${arch}")"; do
    if [ ! -f "${needed}" ]; then
      echo "run-benchmarks: ${needed} is missing; build the ${arch} tree first (./build.sh bench)" >&2
      exit 1
    fi
  done
  if ! grep -q '^CMAKE_BUILD_TYPE:[A-Z]*=Release$' "${TREE[${arch}]}/CMakeCache.txt"; then
    echo "run-benchmarks: warning: ${TREE[${arch}]} is not a Release tree" >&2
  fi
done

# The same counts for both architectures: with an empty symbol session open
# (see bench_host.cpp) a 64-bit type 0 dump under Wine 8 takes tens of ms, as
# a 32-bit one does, instead of the 2 to 3 s it takes without one.
if [ "${ORVANTHEL_BENCH_QUICK:-0}" = 1 ]; then
  PURE_REPS=3 PURE_MIN_TIME=0.001
  IGNORED_ROUNDS=3 IGNORED_RAISES=100
  REPORT_ROUNDS=2 LOG_RAISES=5 DUMP_RAISES=1
  SETTINGS_ROUNDS=2 SETTINGS_FAULTS=5 SETTINGS_CROWD_DUMPS=1
  GROWTH_NORMAL_REPS=1 GROWTH_FULL_REPS=0
else
  # About 12 s natively; under Wine, for each architecture, about 10 s for the
  # ignored raises (the report thread is started and stopped around each block
  # of its variant), 45 s for the recorded ones, about 30 s for the report
  # settings, and several minutes for the
  # growth table, nearly all of it the single dumps of type 2 (see
  # bench_host.cpp).
  PURE_REPS=25 PURE_MIN_TIME=0.04
  IGNORED_ROUNDS=41 IGNORED_RAISES=20000
  REPORT_ROUNDS=31 LOG_RAISES=400 DUMP_RAISES=4
  SETTINGS_ROUNDS=31 SETTINGS_FAULTS=200 SETTINGS_CROWD_DUMPS=4
  GROWTH_NORMAL_REPS=3 GROWTH_FULL_REPS=1
fi

RESULTS="${BENCH}/results"
WORK="${BENCH}/wine-work"
rm -rf "${RESULTS}" "${WORK}"
mkdir -p "${RESULTS}" "${WORK}"

step() { printf '\n== bench: %s\n' "$*" >&2; }

step "building the native benchmarks (Release, no sanitizers)"
(cd "${ROOT}" && cmake --preset bench -B "${BENCH}" >"${RESULTS}/configure-native.log")
cmake --build "${BENCH}" --target pure_bench >"${RESULTS}/build-native.log"

# The module's sources once more, as each Windows tree builds them, plus the
# compiler's stack usage and call graph of every function.
stack_dir_of() { echo "${BENCH}/stack-usage-$1"; }
for arch in "${ARCHES[@]}"; do
  step "building the ${arch} module's sources with stack-usage output"
  cmake -S "${ROOT}" -B "$(stack_dir_of "${arch}")" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="${ROOT}/cmake/${TOOLCHAIN[${arch}]}" -DORVANTHEL_TESTS=OFF \
    -DORVANTHEL_WERROR=ON "-DCMAKE_CXX_FLAGS=-fstack-usage -fcallgraph-info=su" \
    >"${RESULTS}/configure-stack-${arch}.log"
  cmake --build "$(stack_dir_of "${arch}")" --target orvanthel_module >"${RESULTS}/build-stack-${arch}.log"
done

step "native: filter, crash record, dump file name (${PURE_REPS} interleaved rounds)"
"${BENCH}/tests/bench/pure_bench" --benchmark_repetitions="${PURE_REPS}" \
  --benchmark_enable_random_interleaving=true --benchmark_min_time="${PURE_MIN_TIME}" \
  --benchmark_out="${RESULTS}/pure.json" --benchmark_out_format=json \
  >"${RESULTS}/pure.txt" 2>&1

windows_path() { python3 -B "${HERE}/../tools/driver_support.py" windows-path "$1"; }
# run_host ARCH SECONDS OUTPUT MODE ARGS...: that tree's bench_host under its Wine.
run_host() {
  local arch="$1" seconds="$2" output="$3" started="${SECONDS}"
  shift 3
  if ! timeout "${seconds}" "$(wine_run_of "${arch}")" "$(host_of "${arch}")" "$@" </dev/null \
    >"${output}" 2>"${output%.txt}.stderr.txt"; then
    echo "run-benchmarks: ${arch} bench_host $1 failed; see ${output%.txt}.stderr.txt" >&2
    exit 1
  fi
  echo "   ($((SECONDS - started)) s)" >&2
}

for arch in "${ARCHES[@]}"; do
  module="$(windows_path "$(module_of "${arch}")")"
  handler="$(windows_path "$(handler_of "${arch}")")"
  out="${RESULTS}/${arch}"
  mkdir -p "${out}"
  step "Wine, ${arch}: ignored exceptions (${IGNORED_ROUNDS} rounds of ${IGNORED_RAISES} raises)"
  run_host "${arch}" 300 "${out}/ignored.txt" ignored "${module}" "${handler}" \
    "${IGNORED_ROUNDS}" "${IGNORED_RAISES}"

  step "Wine, ${arch}: recorded exceptions against their floor (${REPORT_ROUNDS} rounds" \
    "of ${LOG_RAISES} records and ${DUMP_RAISES} dumps a side)"
  run_host "${arch}" 900 "${out}/report.txt" report "${module}" "${handler}" \
    "$(windows_path "${WORK}/report-${arch}")" "${REPORT_ROUNDS}" \
    "${LOG_RAISES}" "${DUMP_RAISES}"

  step "Wine, ${arch}: the report settings against their floors (${SETTINGS_ROUNDS} rounds of" \
    "${SETTINGS_FAULTS} caught faults a variant)"
  run_host "${arch}" 900 "${out}/settings.txt" settings "${module}" \
    "$(windows_path "${WORK}/settings-${arch}")" "${SETTINGS_ROUNDS}" \
    "${SETTINGS_FAULTS}" "${SETTINGS_CROWD_DUMPS}"

  step "Wine, ${arch}: report time as the process grows (${GROWTH_NORMAL_REPS} dumps of" \
    "type 0 and ${GROWTH_FULL_REPS} of type 2 a shape)"
  run_host "${arch}" 1800 "${out}/growth.txt" growth "${module}" \
    "$(windows_path "${WORK}/growth-${arch}")" "${GROWTH_NORMAL_REPS}" \
    "${GROWTH_FULL_REPS}"
done
rm -rf "${WORK}"

step "results"
table_args=()
for arch in "${ARCHES[@]}"; do
  table_args+=(--arch "${arch}" "${RESULTS}/${arch}" "$(stack_dir_of "${arch}")/src" "$(module_of "${arch}")")
done
python3 "${HERE}/bench_table.py" --pure "${RESULTS}/pure.json" "${table_args[@]}" --out "${BENCH}/table.md"
