#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UBSan), replays each
# target's committed seeds once through CTest, then fuzzes all targets side by
# side, each for SECONDS on a scratch copy of its seed corpus; the committed
# corpus is never written. Prints executions and results per target and exits
# non-zero when a replay or any target fails.
#
#   tests/fuzz/run-fuzzers.sh SECONDS
#
# The tree is the fuzz preset's (CMakePresets.json); FUZZ_BUILD_DIR puts it
# elsewhere (default: build/fuzz of the repo).
set -euo pipefail

if [ $# -ne 1 ] || ! [[ "$1" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 SECONDS" >&2
  exit 2
fi
DURATION="$1"

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "${HERE}/../.." && pwd)"
BUILD="$(realpath -m "${FUZZ_BUILD_DIR:-${ROOT}/build/fuzz}")"
RUNS="${BUILD}/fuzz-runs"

# Target and the longest input worth generating for it.
TARGETS=(
  bounded_format_fuzzer:4096
  crash_record_fuzzer:320
  dump_file_name_fuzzer:2048
  process_name_prefix_fuzzer:1024
  record_details_fuzzer:512
  crash_site_fuzzer:4096
  image_identity_fuzzer:1024
  record_escape_fuzzer:4096
  annotation_table_fuzzer:16384
  minidump_extent_fuzzer:4096
  handler_command_line_fuzzer:1100
  upload_url_fuzzer:4200
  http_answer_fuzzer:20000
  report_pairing_fuzzer:4096
  boundary_scan_fuzzer:4096
  dump_annotations_fuzzer:8192
)

echo "== configuring and building the fuzz targets in ${BUILD}"
(cd "${ROOT}" && cmake --preset fuzz -B "${BUILD}" >/dev/null)
names=()
for entry in "${TARGETS[@]}"; do names+=("${entry%%:*}"); done
cmake --build "${BUILD}" --target "${names[@]}"

echo "== replaying the seed corpora"
ctest --test-dir "${BUILD}" --output-on-failure --no-tests=error -L '^fuzz$'

# One fuzzing run in its own scratch folder; its exit status is the fuzzer's.
fuzz_one() {
  local target="$1" max_len="$2" work="${RUNS}/$1"
  # One job in one worker: libFuzzer writes the job's output to fuzz-0.log.
  (cd "${work}" && "${BUILD}/tests/fuzz/${target}" -max_total_time="${DURATION}" -jobs=1 -workers=1 \
    -max_len="${max_len}" -timeout=60 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="${work}/artifacts/" corpus >"${work}/driver.log" 2>&1)
}

# The targets share nothing, so they run at once: the whole run takes SECONDS,
# not SECONDS per target.
pids=()
for entry in "${TARGETS[@]}"; do
  target="${entry%%:*}"
  work="${RUNS}/${target}"
  rm -rf "${work}"
  mkdir -p "${work}/corpus" "${work}/artifacts"
  cp "${HERE}/corpus/${target}/"* "${work}/corpus/"
  seeds="$(find "${work}/corpus" -type f | wc -l)"
  echo "== ${target}: ${DURATION} s from ${seeds} seeds"
  fuzz_one "${target}" "${entry##*:}" &
  pids+=("$!")
done

failures=0
summary=()
for i in "${!TARGETS[@]}"; do
  target="${TARGETS[$i]%%:*}"
  work="${RUNS}/${target}"
  status=0
  wait "${pids[$i]}" || status=$?
  log="${work}/fuzz-0.log"

  done_line="$(grep -E '^Done [0-9]+ runs in [0-9]+ second' "${log}" 2>/dev/null | tail -n 1 || true)"
  stats_line="$(grep -E '^#[0-9]+[[:space:]]+DONE ' "${log}" 2>/dev/null | tail -n 1 || true)"
  artifacts="$(find "${work}/artifacts" -type f | head -n 5)"
  if [ "${status}" -ne 0 ] || [ -z "${done_line}" ] || [ -n "${artifacts}" ]; then
    failures=$((failures + 1))
    result="FAILED (exit ${status})"
    echo "-- ${target} failed; the end of its log (${log}):"
    tail -n 60 "${log}" 2>/dev/null || cat "${work}/driver.log"
    if [ -n "${artifacts}" ]; then echo "-- inputs kept: ${artifacts//$'\n'/ }"; fi
  else
    result="passed"
  fi
  runs="$(sed -nE 's/^Done ([0-9]+) runs in ([0-9]+) second.*/\1/p' <<<"${done_line}")"
  secs="$(sed -nE 's/^Done ([0-9]+) runs in ([0-9]+) second.*/\2/p' <<<"${done_line}")"
  if [ -z "${runs}" ]; then
    # A failed run ends without the Done line; its final stats still count.
    runs="$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+).*/\1/p' "${log}" 2>/dev/null |
      tail -n 1 || true)"
  fi
  coverage="$(sed -nE 's/.*(cov: [0-9]+ ft: [0-9]+ corp: [0-9]+).*/\1/p' <<<"${stats_line}")"
  line="${target}: ${result}, ${runs:-?} runs in ${secs:-?} s${coverage:+, ${coverage}}"
  echo "${line}"
  summary+=("${line}")
done

echo "== fuzzing summary (${DURATION} s per target, side by side)"
printf '  %s\n' "${summary[@]}"
if [ "${failures}" -ne 0 ]; then
  echo "${failures} fuzz target(s) failed" >&2
  exit 1
fi
