#!/usr/bin/env bash
# One entry point for everything: deps, build, test, demo, bench, fuzz, lint.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
OUT="${ROOT}/build"
WIN_DIR="${OUT}/win32"
WIN64_DIR="${OUT}/win64"
# The second compiler (clang and lld): a whole tree for x86, the module alone
# for x64 (the GCC tree's hosts test it); and the modules built with the
# MSVC-style toolchain (clang-cl and lld-link, standing in for Visual Studio).
CLANG_DIR="${OUT}/win32-clang"
CLANG64_DIR="${OUT}/win64-clang"
MSVC_DIR="${OUT}/win32-msvc"
MSVC64_DIR="${OUT}/win64-msvc"
PACKAGE_DIR="${OUT}/package"
NATIVE_DIR="${OUT}/native"
BENCH_DIR="${OUT}/bench"
TOOLS_DIR="${OUT}/tools"
# The 32-bit tree's prefix serves demo and bench; each tree's wine-run.sh
# names its own (the 64-bit tree's is wineprefix64).
export WINEPREFIX="${OUT}/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree,mshtml="
export WINEARCH=win32

APT_PACKAGES=(
  g++-mingw-w64-i686 binutils-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64
  wine wine32:i386 wine64
  cmake ninja-build g++ clang clang-format clang-tidy
  googletest libbenchmark-dev python3 nodejs debootstrap
  clang-19 lld-19 llvm-19
)
MINIDUMP_NPM="minidump@0.26.0"

log() { printf '\n== %s\n' "$*"; }

stackwalk_path() {
  echo "${TOOLS_DIR}/node_modules/minidump/bin/linux-x64/minidump_stackwalk"
}

# libFuzzer and the sanitizers' runtime come in a package named for clang's
# major version: the one of the clang installed, known once clang is.
clang_runtime_package() {
  if command -v clang >/dev/null; then
    echo "libclang-rt-$(clang -dumpversion | cut -d. -f1)-dev"
  fi
}

missing_packages() {
  local p missing=()
  for p in "${APT_PACKAGES[@]}" $(clang_runtime_package); do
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
  # Debian's nodejs comes without npm; other Node.js builds bring their own.
  if ! command -v npm >/dev/null; then missing="${missing} npm"; fi
  if [ -n "${missing// /}" ]; then
    log "installing: ${missing}"
    apt-get update
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ${missing}
    # clang's runtime package is known only once clang is installed.
    missing="$(missing_packages)"
    if [ -n "${missing// /}" ]; then
      log "installing: ${missing}"
      # shellcheck disable=SC2086
      DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ${missing}
    fi
  fi
  if [ ! -x "$(stackwalk_path)" ]; then
    log "installing the independent minidump reader (${MINIDUMP_NPM})"
    mkdir -p "${TOOLS_DIR}"
    (cd "${TOOLS_DIR}" && { [ -f package.json ] || echo '{"private":true}' > package.json; } &&
      npm install --ignore-scripts --no-audit --no-fund "${MINIDUMP_NPM}" >/dev/null)
  fi
}

deps_missing() {
  [ -n "$(missing_packages)" ] || ! command -v npm >/dev/null || [ ! -x "$(stackwalk_path)" ] ||
    ! dpkg --print-foreign-architectures | grep -qx i386
}

# configure_windows TREE TOOLCHAIN PREFIX: a Windows tree of one architecture.
configure_windows() {
  cmake -S "${ROOT}" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANTHEL_WERROR=ON \
    -DCMAKE_TOOLCHAIN_FILE="${ROOT}/cmake/$2" \
    -DORVANTHEL_WINEPREFIX="$3" -DORVANTHEL_STACKWALK="$(stackwalk_path)" >/dev/null
}

configure_win32() { configure_windows "${WIN_DIR}" mingw-i686.cmake "${OUT}/wineprefix"; }
configure_win64() { configure_windows "${WIN64_DIR}" mingw-x86_64.cmake "${OUT}/wineprefix64"; }

build_windows_trees() {
  log "building the 32-bit Windows tree (module, hosts, tests)"
  configure_win32
  cmake --build "${WIN_DIR}"
  log "building the 64-bit Windows tree (module, hosts, tests)"
  configure_win64
  cmake --build "${WIN64_DIR}"
}

# configure_module TREE TOOLCHAIN_FILE: just the module, for a GCC tree's
# hosts to test.
configure_module() {
  cmake -S "${ROOT}" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANTHEL_WERROR=ON \
    -DORVANTHEL_TESTS=OFF -DCMAKE_TOOLCHAIN_FILE="$2" >/dev/null
}

build_second_compiler_trees() {
  log "building the modules of the MSVC-style toolchain (x86, x64) and clang's x64 module"
  configure_module "${MSVC_DIR}" "${ROOT}/tests/msvc/clang-cl-x86.cmake"
  cmake --build "${MSVC_DIR}"
  configure_module "${MSVC64_DIR}" "${ROOT}/tests/msvc/clang-cl-x64.cmake"
  cmake --build "${MSVC64_DIR}"
  configure_module "${CLANG64_DIR}" "${ROOT}/cmake/clang-x86_64.cmake"
  cmake --build "${CLANG64_DIR}"
  log "building the clang tree (x86: module, hosts, tests)"
  configure_windows "${CLANG_DIR}" clang-i686.cmake "${OUT}/wineprefix"
  cmake --build "${CLANG_DIR}"
  # The GCC trees' hosts test the other toolchains' modules too
  # (tests/msvc/CMakeLists.txt: clang_module_*, msvc_module_*).
  configure_win32
  cmake "${WIN_DIR}" -DORVANTHEL_CLANG_MODULE="$(module_field "${CLANG_DIR}" module)" \
    -DORVANTHEL_MSVC_MODULE="$(module_field "${MSVC_DIR}" module)" >/dev/null
  configure_win64
  cmake "${WIN64_DIR}" -DORVANTHEL_CLANG_MODULE="$(module_field "${CLANG64_DIR}" module)" \
    -DORVANTHEL_MSVC_MODULE="$(module_field "${MSVC64_DIR}" module)" >/dev/null
}

configure_native() {
  cmake -S "${ROOT}" -B "${NATIVE_DIR}" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVANTHEL_WERROR=ON \
    -DORVANTHEL_SANITIZE=ON >/dev/null
}

cmd_build() {
  build_second_compiler_trees
  build_windows_trees
  log "building the native tree (pure parts under sanitizers)"
  configure_native
  cmake --build "${NATIVE_DIR}"
}

# Every C and C++ source of the repository, found without git so that an
# exported tree (no .git) is checked the same way.
source_files() {
  find "${ROOT}/include" "${ROOT}/src" "${ROOT}/tests" -type f \
    \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) | sort
}

cmd_format_check() {
  log "checking formatting"
  source_files | xargs -r clang-format --dry-run --Werror
}

cmd_lint() {
  if deps_missing; then cmd_deps; fi
  cmd_format_check
  configure_native
  log "clang-tidy on the platform-free parts"
  find "${ROOT}/src/crash/pure" -name '*.cpp' -print0 |
    xargs -0 -r clang-tidy -p "${NATIVE_DIR}" --quiet --warnings-as-errors='*'
}

run_ctest() {
  local dir="$1" jobs
  jobs="$(nproc)"
  [ "${jobs}" -gt 4 ] && jobs=4
  ctest --test-dir "${dir}" --output-on-failure -j "${jobs}"
}

# The Windows tests run under two Wines from one build: the machine's own
# (Wine 8) and Debian trixie's Wine 10 in a chroot kept outside the clone (see
# tests/tools/wine-lane.sh). Both run even when the first fails, so that a
# difference between them shows.
run_windows_tests() {
  local dir="$1" lane jobs failed=()
  jobs="$(nproc)"
  [ "${jobs}" -gt 4 ] && jobs=4
  for lane in wine8 wine10; do
    "${ROOT}/tests/tools/wine-lane.sh" "${lane}" "${dir}" \
      ctest --test-dir "${dir}" --output-on-failure -j "${jobs}" || failed+=("${lane}")
  done
  if [ "${#failed[@]}" -gt 0 ]; then
    log "Windows tests of ${dir} FAILED under: ${failed[*]}"
    exit 1
  fi
}

# The clang tree's own tests, with its clang-built hosts, under Wine 8; the
# GCC trees run the clang modules' tests under both Wines. Its edge tests are
# left out: the edge host's probes rely on GCC's frames (the GCC tree runs
# them against the clang module: clang_module_edge_*).
run_clang_windows_tests() {
  local jobs
  jobs="$(nproc)"
  [ "${jobs}" -gt 4 ] && jobs=4
  "${ROOT}/tests/tools/wine-lane.sh" wine8 "${CLANG_DIR}" \
    ctest --test-dir "${CLANG_DIR}" --output-on-failure -j "${jobs}" -E '^edge_'
}

# The release zip, built twice (the same bytes), then tested unzipped.
test_package() {
  log "the release package: built twice, the same bytes, then tested unzipped"
  cmd_package
  cp "$(package_zip)" "${PACKAGE_DIR}/first-build.zip"
  rm -rf "${PACKAGE_DIR}/x86" "${PACKAGE_DIR}/x64"
  cmd_package
  cmp "${PACKAGE_DIR}/first-build.zip" "$(package_zip)"
  rm "${PACKAGE_DIR}/first-build.zip"
  python3 "${ROOT}/tests/package/package_test.py" --zip "$(package_zip)" \
    --work "${PACKAGE_DIR}/test" --wineprefix-x86 "${OUT}/wineprefix" \
    --wineprefix-x64 "${OUT}/wineprefix64" --stackwalk "$(stackwalk_path)" \
    --identity "${PACKAGE_DIR}/x64/module.json"
}

cmd_test() {
  if deps_missing; then cmd_deps; fi
  cmd_format_check
  cmd_build
  log "native tests"
  run_ctest "${NATIVE_DIR}"
  run_windows_tests "${WIN_DIR}"
  run_windows_tests "${WIN64_DIR}"
  run_clang_windows_tests
  test_package
  log "fuzz seed replays, then fuzzing, briefly"
  "${ROOT}/tests/fuzz/run-fuzzers.sh" "${FUZZ_SECONDS:-20}"
  log "all tests passed"
}

# A Windows tree's module.json says what its module is (name, version, paths).
module_field() { python3 -B "${ROOT}/tests/tools/module_identity.py" "$1" "$2"; }

package_zip() {
  echo "${PACKAGE_DIR}/$(module_field "${PACKAGE_DIR}/x64" name)-$(module_field "${PACKAGE_DIR}/x64" version).zip"
}

# The release zip: the clang-built modules for x86 and x64, with PDBs and
# import libraries, installed into one prefix; see package/make_package.py.
cmd_package() {
  local arch toolchain
  rm -rf "${PACKAGE_DIR}/prefix"
  for arch in x86 x64; do
    toolchain="clang-i686"
    [ "${arch}" = x64 ] && toolchain="clang-x86_64"
    cmake -S "${ROOT}" -B "${PACKAGE_DIR}/${arch}" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DORVANTHEL_WERROR=ON -DORVANTHEL_TESTS=OFF \
      -DCMAKE_TOOLCHAIN_FILE="${ROOT}/cmake/${toolchain}.cmake" >/dev/null
    cmake --build "${PACKAGE_DIR}/${arch}" >/dev/null
    cmake --install "${PACKAGE_DIR}/${arch}" --prefix "${PACKAGE_DIR}/prefix" >/dev/null
  done
  python3 "${ROOT}/package/make_package.py" --prefix "${PACKAGE_DIR}/prefix" --out "${PACKAGE_DIR}" \
    --identity "${PACKAGE_DIR}/x64/module.json"
}

cmd_fuzz() {
  if deps_missing; then cmd_deps; fi
  "${ROOT}/tests/fuzz/run-fuzzers.sh" "${FUZZ_SECONDS:-600}"
}

# Both sample hosts, 32-bit and 64-bit, each under the machine's Wine.
cmd_demo() {
  if deps_missing; then cmd_deps; fi
  build_windows_trees
  local dir
  for dir in "${WIN_DIR}" "${WIN64_DIR}"; do
    "${ROOT}/tests/tools/wine-lane.sh" wine8 "${dir}" "${ROOT}/tests/demo/run-demo.sh" "${dir}"
  done
}

cmd_bench() {
  if deps_missing; then cmd_deps; fi
  build_windows_trees
  "${ROOT}/tests/tools/wine-lane.sh" wine8 "${WIN64_DIR}" \
    "${ROOT}/tests/tools/wine-lane.sh" wine8 "${WIN_DIR}" \
    "${ROOT}/tests/bench/run-benchmarks.sh" "${BENCH_DIR}" "${WIN_DIR}" "${WIN64_DIR}"
}

usage() {
  echo "usage: ./build.sh {deps|build|test|demo|bench|fuzz|lint|package}" >&2
  exit 2
}

cd "${ROOT}"
case "${1:-}" in
  deps) cmd_deps ;;
  build) cmd_build ;;
  test) cmd_test ;;
  demo) cmd_demo ;;
  bench) cmd_bench ;;
  fuzz) cmd_fuzz ;;
  lint) cmd_lint ;;
  package) cmd_package ;;
  *) usage ;;
esac
