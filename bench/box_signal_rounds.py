#!/usr/bin/env python3
"""SIGTERM against every box and chooser that start-up waits on, for real.

Each round starts the program in a new HOME, waits until the box (or chooser)
is on screen, sends SIGTERM and times how long the process takes to end
(given up after --give-up seconds, then killed with SIGKILL). It prints, per
box and binary: the times, the exit codes and whether the files were left as
they were.

  failure-settings  a broken zibu.toml: "错误", exit 1 expected, no file changed
  failure-store     GameData is a file: "错误", exit 1 expected, no file changed
  running-copy      a second copy beside a first one: "错误", exit 1, nothing
                    written, the first copy still running
  character         a character whose texture is missing: "错误", exit 1, the
                    settings written before the start kept
  crash-offer       a crash report from a last run: "检测到崩溃报告"; the
                    start ends as a signal during start-up ends it (exit 0),
                    the report is kept
  crash-chooser     the same, with the box closed and the save chooser
                    ("另存为") up when the signal comes
A box named with "+close" (character+close) is closed as the user closes it
instead, for the files that path leaves.

Run it with a display, in a network namespace of its own (the panel's port is
fixed) with a private /dev/shm, for example:
  unshare -n -m bash -c 'ip link set lo up; mount -t tmpfs tmpfs /dev/shm;
    xvfb-run -a -s "-screen 0 1280x1024x24" python3 bench/box_signal_rounds.py build/zibu
    --reference /work/main/build/zibu'
"""
import argparse
import ctypes
import ctypes.util
import os
import re
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FIXTURES = os.path.join(SOURCE, "tests", "pet", "fixtures")
# The crash report's name holds the version the program was built as.
with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
    VERSION = re.search(r"project\(zibu VERSION ([0-9.]+)", f.read()).group(1)


class X:
    """Finds top-level windows by title and closes them as a window frame does."""

    def __init__(self):
        self.lib = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
        self.lib.XOpenDisplay.restype = ctypes.c_void_p
        self.lib.XDefaultRootWindow.restype = ctypes.c_ulong
        self.lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.lib.XInternAtom.restype = ctypes.c_ulong
        self.lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.lib.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_void_p] * 4
        self.lib.XGetWindowProperty.argtypes = [
            ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long, ctypes.c_int,
            ctypes.c_ulong] + [ctypes.c_void_p] * 5
        self.lib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p]
        self.lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        self.lib.XFree.argtypes = [ctypes.c_void_p]
        self.lib.XFlush.argtypes = [ctypes.c_void_p]
        # A window that goes while it is read is no error here.
        self.handler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
        self.lib.XSetErrorHandler(self.handler)
        self.display = self.lib.XOpenDisplay(None)
        if not self.display:
            sys.exit("no display: run under xvfb-run")
        self.net_name = self.lib.XInternAtom(self.display, b"_NET_WM_NAME", 0)
        self.utf8 = self.lib.XInternAtom(self.display, b"UTF8_STRING", 0)

    def title(self, window):
        kind, fmt = ctypes.c_ulong(), ctypes.c_int()
        count, after = ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.c_void_p()
        if self.lib.XGetWindowProperty(self.display, window, self.net_name, 0, 1024, 0, self.utf8, ctypes.byref(kind),
                                       ctypes.byref(fmt), ctypes.byref(count), ctypes.byref(after),
                                       ctypes.byref(data)) != 0 or not data.value:
            return ""
        text = ctypes.string_at(data.value, count.value).decode("utf-8", "replace")
        self.lib.XFree(data)
        return text

    def mapped(self, window):
        attributes = ctypes.create_string_buffer(256)
        if not self.lib.XGetWindowAttributes(self.display, window, attributes):
            return False
        # XWindowAttributes.map_state on x86-64; IsViewable is 2.
        return struct.unpack_from("i", attributes, 92)[0] == 2

    def find(self, title):
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.c_void_p(), ctypes.c_uint()
        if not self.lib.XQueryTree(self.display, self.lib.XDefaultRootWindow(self.display), ctypes.byref(root),
                                   ctypes.byref(parent), ctypes.byref(children), ctypes.byref(count)):
            return 0
        windows = list((ctypes.c_ulong * count.value).from_address(children.value)) if children.value else []
        if children.value:
            self.lib.XFree(children)
        for window in windows:
            if self.title(window) == title and self.mapped(window):
                return window
        return 0

    def close(self, window):
        protocols = self.lib.XInternAtom(self.display, b"WM_PROTOCOLS", 0)
        delete = self.lib.XInternAtom(self.display, b"WM_DELETE_WINDOW", 0)
        event = ctypes.create_string_buffer(192)
        # XClientMessageEvent: type, serial, send_event, display, window,
        # message_type, format, data.l[0..1].
        struct.pack_into("i4xQi4xQQQi4xqq", event, 0, 33, 0, 1, 0, window, protocols, 32, delete, 0)
        self.lib.XSendEvent(self.display, window, 0, 0, event)
        self.lib.XFlush(self.display)


def files(folder):
    """Names and contents of the files in `folder`: the log, the store's own
    files and the web views' data of a copy that runs left out."""
    found = {}
    for base, dirs, names in os.walk(folder):
        if base == folder:
            dirs[:] = [d for d in dirs if d not in ("GameData", "GamePanelData", "CookieWindowData")]
        for name in names:
            path = os.path.join(base, name)
            if name != "zibu.log":
                with open(path, "rb") as f:
                    found[os.path.relpath(path, folder)] = f.read()
    return found


def environment(home):
    env = {k: v for k, v in os.environ.items()
           if k not in ("HOME", "DBUS_SESSION_BUS_ADDRESS") and not k.startswith("XDG_")}
    env.update(HOME=home, XDG_RUNTIME_DIR=os.path.join(home, "run"), XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local/share"), XDG_CACHE_HOME=os.path.join(home, ".cache"),
               NO_AT_BRIDGE="1", DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(home, "no-bus"))
    return env


def wait_for(condition, limit):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.01)
    return False


def one_round(x, binary, box, give_up):
    # "<box>+close": the user closes the box (or the chooser) instead.
    box, closing = box.split("+")[0], box.endswith("+close")
    home = tempfile.mkdtemp(prefix="zibu-box-")
    run = os.path.join(home, "run")
    os.makedirs(run, mode=0o700)
    data = os.path.join(home, "Documents", "zibu")
    os.makedirs(data)
    cwd = home
    dump = None
    if box == "failure-settings":
        with open(os.path.join(data, "zibu.toml"), "w") as f:
            f.write("[display\nscale = 1.5\n")
    elif box == "failure-store":
        with open(os.path.join(data, "zibu.toml"), "w") as f:
            f.write("[audio]\nvolume = 30\n")
        with open(os.path.join(data, "GameData"), "w") as f:
            f.write("not a store")
    elif box == "character":
        cwd = os.path.join(home, "work")
        kiv = os.path.join(cwd, "resources", "kiv")
        os.makedirs(kiv)
        shutil.copy(os.path.join(FIXTURES, "full.model3.json"), os.path.join(kiv, "tavo.model3.json"))
        shutil.copy(os.path.join(FIXTURES, "fixture.moc.json"), kiv)
        with open(os.path.join(data, "zibu.toml"), "w") as f:
            f.write("[display]\nscale = 1.5\n\n[window]\nx = 700\ny = 300\n")
    elif box.startswith("crash"):
        dump = os.path.join(data, "minidump_%s.dmp" % VERSION)
        with open(dump, "w") as f:
            f.write("crash report")
    env = environment(home)
    first = None
    if box == "running-copy":
        first = subprocess.Popen([binary], cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_for(lambda: x.find("Zibu"), 60):
            sys.exit("the first copy did not show its window")
    before = files(data)
    process = subprocess.Popen([binary], cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    title = "检测到崩溃报告" if box.startswith("crash") else "错误"
    result = {}
    try:
        window = 0
        if not wait_for(lambda: process.poll() is not None or x.find(title), 60):
            sys.exit("%s: no box titled %s" % (box, title))
        window = x.find(title)
        if not window:
            sys.exit("%s: the program ended before its box (%s)" % (box, process.returncode))
        if box == "crash-chooser":
            x.close(window)
            if not wait_for(lambda: x.find("另存为"), 30):
                sys.exit("no chooser after the box")
        if box == "character":
            before = files(data)
        time.sleep(0.2)
        start = time.monotonic()
        if closing:
            x.close(x.find("另存为") or window)
        else:
            process.send_signal(signal.SIGTERM)
        try:
            code = process.wait(give_up)
            result["seconds"] = time.monotonic() - start
            result["code"] = code
        except subprocess.TimeoutExpired:
            result["seconds"] = None
            process.kill()
            process.wait()
        after = files(data)
        settings = after.get("zibu.toml", b"")
        if box == "character":
            kept = b"x = 700" in settings and b"y = 300" in settings and b"scale = 1.5" in settings
            result["files"] = ("settings kept" if kept else "settings changed") + (
                ", zibu.toml unchanged" if after == before else ", zibu.toml rewritten")
        elif box.startswith("crash"):
            result["files"] = ("report kept" if os.path.exists(dump) else "report gone") + (
                ", first settings written" if b"x = 400" in settings else ", no settings")
        else:
            result["files"] = "as they were" if after == before else "changed: " + ", ".join(
                sorted(set(after) ^ set(before) | {k for k in after if before.get(k) != after[k]}))
        if first:
            result["first"] = "running" if first.poll() is None else "ended"
    finally:
        for p in (process, first):
            if p and p.poll() is None:
                p.kill()
                p.wait()
        shutil.rmtree(home, ignore_errors=True)
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("binary")
    parser.add_argument("--reference", help="another build, measured in the same run")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--give-up", type=float, default=20.0, help="seconds after SIGTERM")
    parser.add_argument("--boxes", default="failure-settings,failure-store,running-copy,character,crash-offer,"
                        "crash-chooser")
    args = parser.parse_args()
    x = X()
    binaries = [("build", os.path.abspath(args.binary))]
    if args.reference:
        binaries.append(("reference", os.path.abspath(args.reference)))
    for box in args.boxes.split(","):
        for name, binary in binaries:
            results = [one_round(x, binary, box, args.give_up) for _ in range(args.rounds)]
            ended = [r["seconds"] for r in results if r["seconds"] is not None]
            running = len(results) - len(ended)
            times = ", ".join("%.3f" % s for s in ended)
            line = "%-16s %-9s ended %d/%d" % (box, name, len(ended), len(results))
            if ended:
                line += " in %s s (median %.3f)" % (times, statistics.median(ended))
                line += ", exit %s" % ",".join(str(r["code"]) for r in results if "code" in r)
            if running:
                line += ", %d still running %.0f s after SIGTERM" % (running, args.give_up)
            line += "; files: %s" % "; ".join(sorted({r["files"] for r in results}))
            if any("first" in r for r in results):
                line += "; first copy: %s" % ",".join(r["first"] for r in results)
            print(line, flush=True)


if __name__ == "__main__":
    main()
