#!/usr/bin/env bash
# The demo: the sample host arms the recorder and crashes under Wine; then we
# show what it left behind: the crash record, the dump, and what an
# independent reader (Breakpad's minidump_stackwalk) finds in that dump.
# usage: tests/demo/run-demo.sh <Windows build tree> [output dir]
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [ $# -lt 1 ] || [ ! -d "$1" ]; then
  echo "usage: $0 <Windows build tree> [output dir]" >&2
  exit 2
fi
BUILD="$(cd "$1" && pwd)"
OUT="${2:-${BUILD}/demo}"
HOST="${BUILD}/tests/demo/sample_host.exe"
if [ ! -f "${HOST}" ] || [ ! -x "${BUILD}/wine-run.sh" ]; then
  echo "run-demo: ${HOST} is not built; run ./build.sh demo" >&2
  exit 1
fi

# The reader that the build tree was configured with, unless one is given.
if [ -z "${ORVANTHEL_STACKWALK:-}" ]; then
  ORVANTHEL_STACKWALK="$(sed -n 's/^ORVANTHEL_STACKWALK:[A-Z]*=//p' "${BUILD}/CMakeCache.txt" \
    2>/dev/null || true)"
fi
if [ ! -x "${ORVANTHEL_STACKWALK}" ]; then
  echo "run-demo: no minidump_stackwalk (ORVANTHEL_STACKWALK); run ./build.sh demo" >&2
  exit 1
fi
export ORVANTHEL_STACKWALK

# The drivers import tests/tools from PYTHONPATH.
export PYTHONPATH="${HERE}/../tools${PYTHONPATH:+:${PYTHONPATH}}"
windows_path() { python3 -B "${HERE}/../tools/driver_support.py" windows-path "$1"; }

rm -rf "${OUT}"
mkdir -p "${OUT}"
LOG="$(windows_path "${OUT}/crash.log")"
DUMPS="$(windows_path "${OUT}/dumps")"

# The host is meant to die of its access violation, so its exit status is
# reported, not treated as a failure. The timeout only guards against a hang.
status=0
timeout 120 "${BUILD}/wine-run.sh" "${HOST}" "${LOG}" "${DUMPS}" </dev/null \
  >"${OUT}/host-stdout.txt" 2>"${OUT}/host-stderr.txt" || status=$?

exec python3 "${HERE}/show_crash.py" --host "${HOST}" --log-arg "${LOG}" --dumps-arg "${DUMPS}" \
  --status "${status}" "${OUT}"
