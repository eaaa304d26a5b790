#!/usr/bin/env bash
# One entry point for everything: deps, build, test, demo, bench, fuzz, lint,
# package. Which trees are built and which tests run where (under which Wine)
# is declared in CMakePresets.json; this script only composes those presets
# and the Wine lanes (tools/wine-lane.sh).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
OUT="${ROOT}/build"
PACKAGE_DIR="${OUT}/package"
TOOLS_DIR="${OUT}/tools"
LOG_DIR="${OUT}/logs"
STARTED="${SECONDS}"
# CTest's jobs, for every ctest below: one a core, at most 4 (Windows
# programs under one wineserver gain nothing from more).
CTEST_PARALLEL_LEVEL="$(nproc)"
[ "${CTEST_PARALLEL_LEVEL}" -gt 4 ] && CTEST_PARALLEL_LEVEL=4
export CTEST_PARALLEL_LEVEL
# The Python drivers import tests/tools from PYTHONPATH (CTest sets it for
# the tests; this is for the drivers that build.sh runs itself), and leave no
# bytecode in the source tree.
export PYTHONPATH="${ROOT}/tests/tools" PYTHONDONTWRITEBYTECODE=1

APT_PACKAGES=(
  g++-mingw-w64-i686 binutils-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64
  wine wine32:i386 wine64
  cmake ninja-build g++ clang clang-format
  googletest libbenchmark-dev python3 flake8 nodejs debootstrap
  clang-19 lld-19 llvm-19 clang-tidy-19
)
MINIDUMP_NPM="minidump@0.26.0"

log() { printf '\n== [%d:%02d] %s\n' $(((SECONDS - STARTED) / 60)) $(((SECONDS - STARTED) % 60)) "$*"; }

presets() { python3 -B "${ROOT}/tools/presets.py" "$@"; }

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
  # Debian's nodejs comes without npm; other Node.js builds bring their own.
  if ! command -v npm >/dev/null && [[ " ${missing[*]:-} " != *" npm "* ]]; then missing+=(npm); fi
  echo "${missing[@]:-}"
}

is_root() { [ "$(id -u)" -eq 0 ]; }

# What a command that is not root cannot do itself: the commands to run with
# sudo, printed, and a stop. Nothing is run through sudo on the user's
# behalf: a build script that takes root on its own is one to distrust.
stop_for_root() {
  local why="$1"
  shift
  printf 'build.sh: %s: that needs root. Run\n' "${why}" >&2
  printf '  sudo %s\n' "$@" >&2
  if [[ "$*" != *"./build.sh ${COMMAND}"* ]]; then
    printf 'and then ./build.sh %s again.\n' "${COMMAND}" >&2
  fi
  exit 1
}

# The Debian packages (and the i386 architecture that wine32 comes from):
# installed as root, asked for otherwise. They are found again after an
# install, since clang's runtime package is known only once clang is.
ensure_packages() {
  local missing
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    is_root || stop_for_root "Wine's 32-bit half needs the i386 architecture" \
      "dpkg --add-architecture i386" "apt-get update"
    log "adding the i386 architecture"
    dpkg --add-architecture i386
    apt-get update
  fi
  missing="$(missing_packages)"
  [ -n "${missing// /}" ] || return 0
  is_root || stop_for_root "missing Debian packages: ${missing}" "apt-get update" \
    "apt-get install -y --no-install-recommends ${missing}"
  log "installing: ${missing}"
  apt-get update
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ${missing}
  missing="$(missing_packages)"
  if [ -n "${missing// /}" ]; then
    log "installing: ${missing}"
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ${missing}
  fi
}

# Breakpad's reader, into this clone's build/tools: no root needed.
ensure_reader() {
  [ -x "$(stackwalk_path)" ] && return
  log "installing the independent minidump reader (${MINIDUMP_NPM}, into build/tools)"
  mkdir -p "${TOOLS_DIR}"
  (cd "${TOOLS_DIR}" && { [ -f package.json ] || echo '{"private":true}' > package.json; } &&
    npm install --ignore-scripts --no-audit --no-fund --no-update-notifier "${MINIDUMP_NPM}" >/dev/null)
}

# The Wine 10 root, a chroot made once per machine (tools/wine-lane.sh): only
# the tests run under it, and only root makes it or runs in it.
ensure_wine10_root() {
  if "${ROOT}/tools/wine-lane.sh" has-root; then
    [ "${COMMAND}" != test ] || is_root ||
      stop_for_root "the Wine 10 lane runs the tests in a chroot" "./build.sh ${COMMAND}"
    return 0
  fi
  is_root || stop_for_root "the Wine 10 root (a chroot, made once per machine) is missing" \
    "tools/wine-lane.sh make-root"
  "${ROOT}/tools/wine-lane.sh" make-root
}

# Every command installs what it is missing, saying what; deps installs it
# all and does nothing else. The tests need the Wine 10 root besides.
ensure_deps() {
  ensure_packages
  ensure_reader
  if [ "${1:-}" = with-wine10 ]; then ensure_wine10_root; fi
}

cmd_deps() { ensure_deps with-wine10; }

# Each tree is configured once per run, from its preset.
configure() {
  local preset="$1"
  shift
  cmake --preset "${preset}" "$@" >/dev/null
}

build() { cmake --build --preset "$@"; }

# The trees of CMakePresets.json's build list, in its order (the trees
# whose modules others test come first).
cmd_build() {
  local preset
  for preset in $(presets build); do
    log "building ${preset} ($(presets binary-dir "${preset}" | sed "s|^${ROOT}/||"))"
    configure "${preset}"
    build "${preset}"
  done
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
  ensure_deps
  cmd_format_check
  log "checking the table of what ./build.sh test runs (docs/building-and-testing.md) against CMakePresets.json"
  presets check-table "${ROOT}/docs/building-and-testing.md"
  log "flake8 on tests/, tools/ and package/"
  flake8 --config "${ROOT}/.flake8" "${ROOT}/tests" "${ROOT}/tools" "${ROOT}/package"
  # clang-tidy reads each file as a Windows tree compiles it (its compile
  # commands, with the clang that compiles it), so that the handler, the
  # writers and the platform layer are checked with Windows' own headers:
  # every file of src/ in each of the x86 and x64 clang trees that compiles it
  # (what differs by architecture is compiled in one only).
  log "clang-tidy on src/, as the clang trees compile it"
  configure x86-clang
  configure x64-clang
  presets sources x86-clang x64-clang |
    xargs -r -n 2 -P "$(nproc)" sh -c 'clang-tidy-19 -p "$0" --quiet "$1"'
}

# The test presets that name no Wine lane run as they are.
run_native_tests() {
  local preset lanes
  while read -r preset lanes; do
    [ -z "${lanes}" ] || continue
    log "tests of ${preset}"
    ctest --preset "${preset}"
  done < <(presets tests)
}

# One lane: a tree's test preset under one Wine, and its verdict.
run_lane() {
  local preset="$1" lane="$2" tree
  tree="$(presets binary-dir "${preset}")"
  "${ROOT}/tools/wine-lane.sh" "${lane}" "${tree}" ctest --preset "${preset}"
}

# The Windows test presets, each under each of its lanes. Lanes whose trees
# share a Wine prefix run one after another (a lane owns its prefix's
# wineserver); the groups of different prefixes run side by side, each
# writing to build/logs/<prefix>.log and to the terminal with its name in
# front. Every lane runs even when another fails, so that a difference
# between Wines shows.
run_windows_tests() {
  local preset lanes lane prefix group pids=() groups=() failed=() status
  declare -A chain
  while read -r preset lanes; do
    [ -n "${lanes}" ] || continue
    prefix="$(basename "$("$(presets binary-dir "${preset}")/wine-run.sh" --prefix)")"
    for lane in ${lanes}; do
      [ -n "${chain[${prefix}]:-}" ] || groups+=("${prefix}")
      chain[${prefix}]="${chain[${prefix}]:-} ${preset}:${lane}"
    done
  done < <(presets tests)
  mkdir -p "${LOG_DIR}"
  for group in "${groups[@]}"; do
    log "Windows tests on ${group}:${chain[${group}]}"
    (
      failures=()
      for entry in ${chain[${group}]}; do
        run_lane "${entry%%:*}" "${entry##*:}" || failures+=("${entry}")
      done
      if [ "${#failures[@]}" -gt 0 ]; then
        printf '\n== FAILED on %s: %s\n' "${group}" "${failures[*]}"
        exit 1
      fi
    ) 2>&1 | tee "${LOG_DIR}/${group}.log" | sed -u "s/^/[${group#wineprefix-}] /" &
    pids+=("$!")
  done
  for i in "${!pids[@]}"; do
    status=0
    wait "${pids[$i]}" || status=$?
    [ "${status}" -eq 0 ] || failed+=("${groups[$i]}")
  done
  if [ "${#failed[@]}" -gt 0 ]; then
    log "Windows tests FAILED on: ${failed[*]} (build/logs/ holds each one's output)"
    exit 1
  fi
}

# The release zip, built twice (the same bytes), then tested unzipped.
test_package() {
  log "the release package: built twice, the same bytes, then tested unzipped"
  local zip
  zip="$(cmd_package)"
  cp "${zip}" "${PACKAGE_DIR}/first-build.zip"
  rm -rf "${PACKAGE_DIR}/x86" "${PACKAGE_DIR}/x64"
  zip="$(cmd_package)"
  cmp "${PACKAGE_DIR}/first-build.zip" "${zip}"
  rm "${PACKAGE_DIR}/first-build.zip"
  python3 "${ROOT}/tests/package/package_test.py" --zip "${zip}" \
    --work "${PACKAGE_DIR}/test" --wineprefix-x86 "${OUT}/wineprefix-x86" \
    --wineprefix-x64 "${OUT}/wineprefix-x64" --stackwalk "$(stackwalk_path)" \
    --identity "$(presets binary-dir package-x64)/module.json"
}

cmd_test() {
  ensure_deps with-wine10
  cmd_format_check
  cmd_build
  run_native_tests
  run_windows_tests
  test_package
  log "fuzz seed replays, then fuzzing, briefly"
  "${ROOT}/tests/fuzz/run-fuzzers.sh" "${FUZZ_SECONDS:-20}"
  log "all tests passed"
}

# The release zip: the clang-built modules for x86 and x64, with PDBs and
# import libraries, installed into one prefix; see package/make_package.py.
# Prints the zip's path.
cmd_package() {
  local arch
  rm -rf "${PACKAGE_DIR}/prefix"
  for arch in x86 x64; do
    configure "package-${arch}"
    build "package-${arch}" >/dev/null
    cmake --install "$(presets binary-dir "package-${arch}")" --prefix "${PACKAGE_DIR}/prefix" \
      >/dev/null
  done
  python3 "${ROOT}/package/make_package.py" --prefix "${PACKAGE_DIR}/prefix" --out "${PACKAGE_DIR}" \
    --identity "$(presets binary-dir package-x64)/module.json"
}

cmd_fuzz() {
  ensure_deps
  "${ROOT}/tests/fuzz/run-fuzzers.sh" "${FUZZ_SECONDS:-600}"
}

# The targets given of each GCC tree, configured from its preset; the trees
# whose modules its tests take are configured first where they are not yet
# (configured only: their modules are not needed here).
demo_and_bench_trees() {
  local preset tree
  for preset in x86-gcc x64-gcc; do
    for tree in $(presets module-trees "${preset}"); do
      [ -f "$(presets binary-dir "${tree}")/module.json" ] || configure "${tree}"
    done
    log "building ${preset}: $*"
    configure "${preset}"
    build "${preset}" --target "$@"
  done
}

cmd_demo() {
  ensure_deps
  demo_and_bench_trees sample_host
  local preset tree
  for preset in x86-gcc x64-gcc; do
    tree="$(presets binary-dir "${preset}")"
    "${ROOT}/tools/wine-lane.sh" wine8 "${tree}" "${ROOT}/tests/demo/run-demo.sh" "${tree}"
  done
}

cmd_bench() {
  ensure_deps
  demo_and_bench_trees bench_host
  local x86 x64
  x86="$(presets binary-dir x86-gcc)"
  x64="$(presets binary-dir x64-gcc)"
  "${ROOT}/tools/wine-lane.sh" wine8 "${x64}" \
    "${ROOT}/tools/wine-lane.sh" wine8 "${x86}" \
    "${ROOT}/tests/bench/run-benchmarks.sh" "$(presets binary-dir bench)" "${x86}" "${x64}"
}

usage() {
  echo "usage: ./build.sh {deps|build|test|demo|bench|fuzz|lint|package}" >&2
  exit 2
}

cd "${ROOT}"
COMMAND="${1:-}"
case "${COMMAND}" in
  deps) cmd_deps ;;
  build) ensure_deps && cmd_build ;;
  test) cmd_test ;;
  demo) cmd_demo ;;
  bench) cmd_bench ;;
  fuzz) cmd_fuzz ;;
  lint) cmd_lint ;;
  package) ensure_deps && cmd_package ;;
  *) usage ;;
esac
