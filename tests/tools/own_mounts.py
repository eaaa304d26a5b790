"""Mounts of a test's own, in a mount namespace of its own: nothing the test
mounts is seen outside it, and all of it goes when the namespace's last
process ends, however the test ends. Making one needs root, as CI has.

A Windows program that writes into such a mount must be served by a Wine
server of the same namespace: Wine's server opens the files that its
programs name, and the lane's server (tools/wine-lane.sh), started outside
the namespace, would see the folder under the mount instead. The lane's
server is found by its socket in a folder of /tmp (the one the prefix's
`wineserver` file names, where Debian's Wine keeps it, else /tmp/.wine-<uid>),
so an empty file system over that folder (and nothing more of /tmp, where the
tree itself may lie) hides it, and the first program starts a server here, on the same prefix (it
reads the prefix's registry when it starts and saves it when it ends, as the
lane's does). Under the Wine 10 lane, whose programs run in a chroot, /tmp
is the chroot's, and each mount is made at the same path inside the chroot
too, as the lane mounts the tree."""

import os
import subprocess
import sys

INSIDE = "ORVANTHEL_OWN_MOUNT_NAMESPACE"


def enter_own_namespace():
    """Runs this driver again, with the same arguments, in a mount namespace
    of its own whose mounts propagate nowhere; returns only in that run."""
    if os.environ.get(INSIDE) == "1":
        return
    if os.geteuid() != 0:
        print(f"{sys.argv[0]}: mounting a file system of the test's own needs root", flush=True)
        sys.exit(1)
    environment = dict(os.environ, **{INSIDE: "1"})
    os.execvpe("unshare", ["unshare", "--mount", "--propagation", "private", "--",
                           sys.executable, *sys.argv], environment)


def _lane_root():
    return os.environ.get("ORVANTHEL_WINE_CHROOT") or ""


def _mount(*arguments):
    subprocess.run(["mount", *arguments], check=True, stdin=subprocess.DEVNULL)


def mount_small_disk(path, size):
    """A file system of `size` bytes, in memory, at `path`, which the lane's
    programs see at the same path."""
    os.makedirs(path, exist_ok=True)
    _mount("-t", "tmpfs", "-o", f"size={size},mode=0755", "orvanthel-test-disk", path)
    if _lane_root():
        inside = _lane_root() + os.path.abspath(path)
        os.makedirs(inside, exist_ok=True)
        _mount("--bind", path, inside)


# How long the server of the namespace outlives its last program: longer
# than a driver's checks between two programs, and short enough that a driver
# killed on its way leaves nothing for long (the server is the namespace's
# last process, and its mounts go with it).
SERVER_LINGERS_S = 30


def _server_folders(wine_run):
    """The folders of /tmp (the lane's root's) where a server of this prefix
    may keep its socket."""
    prefix = subprocess.run([wine_run, "--prefix"], capture_output=True, text=True,
                            stdin=subprocess.DEVNULL).stdout.strip()
    folders = [f"{_lane_root()}/tmp/.wine-{os.getuid()}"]
    try:
        with open(os.path.join(prefix, "wineserver"), encoding="ascii") as f:
            named = f.read().strip()
    except (OSError, UnicodeDecodeError):
        named = ""
    # A plain name in /tmp, as Wine writes it; anything else is not followed.
    if named and "/" not in named and named not in (".", ".."):
        folders.append(f"{_lane_root()}/tmp/{named}")
    return folders


def start_own_wine_server(wine_run):
    """Hides the lane's Wine server and starts one of this namespace's own,
    which lives until stop_own_wine_server, or SERVER_LINGERS_S after its
    last program."""
    for servers in _server_folders(wine_run):
        os.makedirs(servers, mode=0o700, exist_ok=True)
        # Wine takes the folder only when it is its user's own and closed to others.
        _mount("-t", "tmpfs", "-o", "mode=0700", "orvanthel-wine-servers", servers)
    subprocess.run([wine_run, "--wineserver", f"-p{SERVER_LINGERS_S}"], check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def stop_own_wine_server(wine_run):
    for argument in ("-k", "-w"):
        subprocess.run([wine_run, "--wineserver", argument], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
