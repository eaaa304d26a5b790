#!/usr/bin/env bash
# One entry point for everything: deps, build, test, demo, bench, fuzz, lint.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
OUT="${ROOT}/build"
WIN_DIR="${OUT}/win32"
NATIVE_DIR="${OUT}/native"
FUZZ_DIR="${OUT}/fuzz"
BENCH_DIR="${OUT}/bench"
TOOLS_DIR="${OUT}/tools"
export WINEPREFIX="${OUT}/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree,mshtml="
export WINEARCH=win32

APT_PACKAGES=(
  g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386
  cmake ninja-build g++ clang libclang-rt-14-dev clang-format clang-tidy
  googletest libgtest-dev libbenchmark-dev nodejs npm
)
MINIDUMP_NPM="minidump@0.26.0"

log() { printf '\n== %s\n' "$*"; }

have_tools() {
  command -v i686-w64-mingw32-g++-posix >/dev/null &&
    command -v wine >/dev/null && [ -x /usr/lib/wine/wine ] || [ -e /usr/lib/i386-linux-gnu/wine ] &&
    command -v cmake >/dev/null && command -v ninja >/dev/null &&
    command -v clang++ >/dev/null && command -v clang-format >/dev/null &&
    [ -d /usr/src/googletest ] && [ -f /usr/include/benchmark/benchmark.h ] &&
    command -v npm >/dev/null && [ -x "$(stackwalk_path)" ]
}

stackwalk_path() {
  echo "${TOOLS_DIR}/node_modules/minidump/bin/minidump_stackwalk/minidump_stackwalk"
}

missing_packages() {
  local p missing=()
  for p in "${APT_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  echo "${missing[@]:-}"
}

cmd_deps() {
  local missing
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    log "adding the i386 architecture"
    dpkg --add-architecture i386
    apt-get update
  fi
  missing="$(missing_packages)"
  # npm ships with nodejs from some sources; skip the Debian npm package when npm is already present.
  if command -v npm >/dev/null; then missing="${missing//npm/}"; missing="${missing//nodejs/}"; fi
  if [ -n "${missing// /}" ]; then
    log "installing: ${missing}"
    apt-get update
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ${missing}
  fi
  if [ ! -x "$(stackwalk_path)" ]; then
    log "installing the independent minidump reader (${MINIDUMP_NPM})"
    mkdir -p "${TOOLS_DIR}"
    (cd "${TOOLS_DIR}" && { [ -f package.json ] || echo '{"private":true}' > package.json; } &&
      npm install --ignore-scripts --no-audit --no-fund "${MINIDUMP_NPM}" >/dev/null)
  fi
}
