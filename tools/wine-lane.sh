#!/usr/bin/env bash
# Runs a command (./build.sh test: ctest of a Windows build tree) with every
# Windows program of that tree under one Wine, the lane:
#
#   wine-lane.sh wine8  TREE COMMAND...   the machine's own Wine (Debian bookworm: Wine 8)
#   wine-lane.sh wine10 TREE COMMAND...   Debian trixie's Wine 10, in a chroot
#   wine-lane.sh make-root                makes that chroot (./build.sh deps runs it)
#   wine-lane.sh has-root                 succeeds when the chroot is made
#
# The tree's wine-run.sh does the running; this script gives it the lane, a
# wineserver that lives for the whole command, and, for wine10, the chroot.
#
# The chroot is made once per machine by make-root (debootstrap from the mirror
# the machine's apt already uses; its own sources stay untouched) and kept in
# ORVANTHEL_WINE10_ROOT, by default /var/cache/orvanthel/wine10-trixie, outside
# any clone. A marker written last tells a finished chroot from a half-made one.
#
# The chroot's /proc, /dev, the prefix and the folders that the tree's
# programs need (the tree and the folders of the other modules it tests:
# wine-run.sh --mounts) are mounted in a mount namespace of this command's own: nothing is mounted on the machine, so no
# mount outlives the run however it ends, and runs of several clones at once
# share the chroot without touching each other's mounts.
set -euo pipefail

WINE10_ROOT="${ORVANTHEL_WINE10_ROOT:-/var/cache/orvanthel/wine10-trixie}"
WINE10_SUITE=trixie
READY_MARKER=.orvanthel-chroot-ready
SELF="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")"

say() { printf '\n== %s\n' "$*"; }
fail() {
  printf 'wine-lane.sh: %s\n' "$*" >&2
  exit 1
}

# The first mirror of the machine's own Debian release, in either source format.
debian_mirror() {
  if [ -n "${ORVANTHEL_DEBIAN_MIRROR:-}" ]; then
    echo "${ORVANTHEL_DEBIAN_MIRROR}"
    return
  fi
  local codename
  # shellcheck source=/dev/null
  codename="$(. /etc/os-release && echo "${VERSION_CODENAME}")"
  {
    { cat /etc/apt/sources.list.d/*.sources 2>/dev/null || true; } | awk -v suite="${codename}" '
      function flush() { if (deb && has_suite && uri != "") print uri; deb = has_suite = 0; uri = "" }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      tolower($1) == "types:" { for (i = 2; i <= NF; i++) if ($i == "deb") deb = 1 }
      tolower($1) == "uris:" { uri = $2 }
      tolower($1) == "suites:" { for (i = 2; i <= NF; i++) if ($i == suite) has_suite = 1 }
      END { flush() }'
    { cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null || true; } |
      sed -e 's/#.*//' -e 's/\[[^]]*\]//' | awk -v suite="${codename}" '$1 == "deb" && $3 == suite { print $2 }'
  } | head -n 1
}

mounts_under() {
  findmnt -rn -o TARGET | awk -v root="$1" 'index($0, root "/") == 1' | sort -r
}

# Mounts of a chroot on the machine itself come only from work done by hand
# (this script mounts in a namespace of its own); they would keep a half-made
# chroot from being removed, so they go first.
clear_stale_mounts() {
  local target
  for target in $(mounts_under "$1"); do
    umount -l "${target}" || true
  done
  [ -z "$(mounts_under "$1")" ] || fail "mounts left under $1: $(mounts_under "$1" | tr '\n' ' ')"
}

mount_chroot_basics() {
  mount -t proc proc "$1/proc"
  mount --rbind /dev "$1/dev"
}

# Runs inside a namespace of its own: debootstrap and apt mount what they need
# there, and nothing stays mounted if the creation fails or is interrupted.
make_chroot_inside() {
  local root="$1" mirror="$2"
  debootstrap --variant=minbase "${WINE10_SUITE}" "${root}" "${mirror}"
  mount_chroot_basics "${root}"
  chroot "${root}" /bin/sh -ec '
    export DEBIAN_FRONTEND=noninteractive
    dpkg --add-architecture i386
    apt-get update
    apt-get install -y --no-install-recommends wine wine32:i386 wine64
    apt-get clean'
}

ensure_chroot() {
  local root="$1" mirror started
  [ -f "${root}/${READY_MARKER}" ] && return
  mkdir -p "$(dirname "${root}")"
  # Two clones testing at once on a fresh machine make the chroot once.
  exec 9>"${root}.lock"
  flock 9
  if [ ! -f "${root}/${READY_MARKER}" ]; then
    mirror="$(debian_mirror)"
    [ -n "${mirror}" ] || fail "no Debian mirror in /etc/apt/sources.list*; set ORVANTHEL_DEBIAN_MIRROR"
    say "making the Wine 10 chroot in ${root} (Debian ${WINE10_SUITE} from ${mirror}, once per machine)"
    started="${SECONDS}"
    clear_stale_mounts "${root}"
    rm -rf --one-file-system "${root}"
    unshare --mount --propagation private -- "${SELF}" --make-chroot "${root}" "${mirror}"
    touch "${root}/${READY_MARKER}"
    say "the Wine 10 chroot took $((SECONDS - started)) s ($(du -sh "${root}" | cut -f1))"
  fi
  exec 9>&-
}

# Mounts the folders given at their own paths inside the chroot, so that every
# path a test hands to a Windows program means the same on both sides.
mount_tree_inside() {
  local root="$1" dir
  shift
  mount_chroot_basics "${root}"
  for dir in "$@"; do
    mkdir -p "${dir}" "${root}${dir}"
    mount --bind "${dir}" "${root}${dir}"
  done
}

WINE_RUN=""
COMMAND_PID=""
stop_lane() {
  # The command runs in a session of its own: an INT or TERM ends all of it.
  if [ -n "${COMMAND_PID}" ]; then kill -TERM -- "-${COMMAND_PID}" 2>/dev/null || true; fi
  "${WINE_RUN}" --wineserver -k >/dev/null 2>&1 || true
  if [ -n "${ORVANTHEL_WINE_CHROOT:-}" ]; then
    # The namespace takes its mounts along when its last process ends; this
    # only makes sure a straggler cannot keep them.
    for target in $(mounts_under "${ORVANTHEL_WINE_CHROOT}"); do umount -l "${target}" || true; done
  fi
}

# The lane proper, with the chroot mounted when there is one: a wineserver of
# the lane's prefix for the whole command, the command, and the verdict.
run_lane() {
  local lane="$1" tree="$2" version status=0 started="${SECONDS}"
  shift 2
  WINE_RUN="${tree}/wine-run.sh"
  export ORVANTHEL_WINE_LANE="${lane}"
  if [ -n "${ORVANTHEL_WINE_CHROOT:-}" ]; then
    # shellcheck disable=SC2046
    mount_tree_inside "${ORVANTHEL_WINE_CHROOT}" "$("${WINE_RUN}" --prefix)" \
      $("${WINE_RUN}" --mounts)
  fi
  trap stop_lane EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  version="$("${WINE_RUN}" --version)"
  say "Windows tests of ${tree} under ${version} (lane ${lane})"
  # A server of an earlier, killed run would serve from a stale state.
  "${WINE_RUN}" --wineserver -k >/dev/null 2>&1 || true
  if [ ! -f "$("${WINE_RUN}" --prefix)/.update-timestamp" ]; then
    say "creating the Wine prefix of lane ${lane}"
    "${WINE_RUN}" wineboot --init >/dev/null 2>&1 </dev/null
    "${WINE_RUN}" --wineserver -k >/dev/null 2>&1 || true
  fi
  # A wineserver that lives for the whole run saves seconds on every program.
  "${WINE_RUN}" --wineserver -p >/dev/null 2>&1 || true
  # Start Wine's own services now, detached from our output: started by the
  # first test instead, they would hold CTest's output pipe open for as long
  # as the server lives, and CTest would wait on it forever.
  "${WINE_RUN}" cmd.exe /c exit >/dev/null 2>&1 </dev/null || true
  # In the background, so that an INT or TERM is acted on at once, not when
  # the command ends; in a session of its own, so that stop_lane can end the
  # command with everything it started.
  setsid "$@" &
  COMMAND_PID=$!
  wait "${COMMAND_PID}" || status=$?
  COMMAND_PID=""
  if [ "${status}" -ne 0 ]; then
    say "FAILED under ${version} (lane ${lane}, $((SECONDS - started)) s): $* exited with ${status}"
    exit "${status}"
  fi
  say "passed under ${version} (lane ${lane}, $((SECONDS - started)) s)"
}

usage() {
  echo "usage: wine-lane.sh {wine8|wine10} BUILD_TREE COMMAND... | make-root | has-root" >&2
  exit 2
}

case "${1:-}" in
  --make-chroot)
    make_chroot_inside "$2" "$3"
    ;;
  --inside-chroot)
    shift
    run_lane "$@"
    ;;
  make-root)
    ensure_chroot "${WINE10_ROOT}"
    ;;
  has-root)
    [ -f "${WINE10_ROOT}/${READY_MARKER}" ]
    ;;
  wine8 | wine10)
    [ $# -ge 3 ] || usage
    lane="$1"
    tree="$(cd "$2" && pwd)"
    shift 2
    [ -x "${tree}/wine-run.sh" ] || fail "${tree} is no configured Windows build tree"
    if [ "${lane}" = wine8 ]; then
      unset ORVANTHEL_WINE_CHROOT
      run_lane "${lane}" "${tree}" "$@"
    else
      [ -f "${WINE10_ROOT}/${READY_MARKER}" ] ||
        fail "no Wine 10 root in ${WINE10_ROOT}: ./build.sh deps (or wine-lane.sh make-root) makes it"
      export ORVANTHEL_WINE_CHROOT="${WINE10_ROOT}"
      exec unshare --mount --propagation private -- "${SELF}" --inside-chroot "${lane}" "${tree}" "$@"
    fi
    ;;
  *) usage ;;
esac
