#!/usr/bin/env python3
"""The real program importing an older release's zibu.dat on a nearly full disk.

For each amount of free room (0, 16, 32, 48 and 128 KiB), a data folder on a
small tmpfs of its own holds the settings and a zibu.dat of 403 entries
("data.version" 1, experience 50,000,000, 400 long keys, then speed 7), and a
filler file leaves that much room. The first start either imports the file
whole (it runs, the file is gone and the store holds every entry) or keeps it:
the start ends with exit code 1 after the box that names the store and the
reason, the file is there byte for byte and the store holds none of it. Then
the filler goes, and the next start imports the file whole.

The data folders live in a mount namespace of this check's own, and the
program in a network namespace of its own (the panel's port is fixed), with
an X server of its own; the box is answered with xdotool.

Needs root (namespaces, mount); prints why and exits 77 (skipped) otherwise.
  full_disk_legacy_check.py <zibu executable> <source root> <zibu_store_tool>
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

from full_disk_support import (SKIP, Checks, ProgramBase, fill_leaving, legacy_entries, request, rerun_in_namespace,
                               start_xvfb)

MARK = "ZIBU_FULL_DISK_LEGACY_NAMESPACE"
ROOMS_KIB = (0, 16, 32, 48, 128)
LONG_KEYS = 400
EXP = 50000000
SPEED = 7


def long_key(i):
    return (f"long.{i:03d}." + "k" * 200)[:200]


def legacy_file():
    """Integer entries (type 1): the version, the experience, the long keys
    and the speed last, so that a cut import shows in both ends."""
    entries = [("data.version", 1), ("attr.exp", EXP)]
    entries += [(long_key(i), i) for i in range(LONG_KEYS)]
    entries.append(("attr.speed", SPEED))
    return legacy_entries(entries)


def free_bytes(folder):
    st = os.statvfs(folder)
    return st.f_bavail * st.f_frsize


def dump(tool, store):
    """The store's keys and integer values, read with the store tool."""
    out = subprocess.run([tool, "dump", store], capture_output=True, text=True)
    if out.returncode != 0:
        return None
    values = {}
    for line in out.stdout.splitlines():
        key, integer, _ = line.rsplit(" ", 2)
        values[key] = int(integer)
    return values


class Program(ProgramBase):
    hidden = ("HOME", "DISPLAY", MARK)

    def start(self):
        """'running' once the panel answers; 'box' once a start-failure box
        is up; 'ended' when the process ended by itself."""
        if os.path.exists(self.stderr_path):
            self.stderr_start = os.path.getsize(self.stderr_path)
        self.launch()
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                return "ended"
            if "Cannot start with" in self.stderr():
                return "box"
            try:
                if request("GET", "/api/profile", timeout=2)[0] == 200:
                    return "running"
            except OSError:
                pass
            time.sleep(0.2)
        raise RuntimeError("the program neither ran nor failed within 60 s")

    def answer_box(self):
        """Presses the box's button; the exit code, or None when it did not end."""
        env = dict(os.environ, DISPLAY=self.display)
        deadline = time.monotonic() + 20
        while self.process.poll() is None and time.monotonic() < deadline:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.process.pid), ""],
                                   env=env, capture_output=True, text=True).stdout.split()
            for window in found:
                subprocess.run(["xdotool", "windowfocus", "--sync", window], env=env, capture_output=True)
                subprocess.run(["xdotool", "key", "--clearmodifiers", "Return"], env=env, capture_output=True)
            try:
                return self.process.wait(1)
            except subprocess.TimeoutExpired:
                pass
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
            return None
        return self.process.returncode


def box_line(text):
    for line in text.splitlines():
        if "Cannot start with" in line:
            return line[line.find("[ERROR]"):]
    return ""


def whole(values):
    """True when the store holds every entry of the file."""
    return (values is not None and values.get("data.version") == 1 and values.get("attr.exp") == EXP and
            values.get("attr.speed") == SPEED and all(values.get(long_key(i)) == i for i in range(LONG_KEYS)))


def long_keys(values):
    return sum(1 for key in (values or {}) if key.startswith("long."))


def check(exe, root, tool):
    checks = Checks()
    expect = checks.expect

    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    legacy = legacy_file()
    print(f"     zibu.dat: {LONG_KEYS + 3} entries, {len(legacy)} bytes")
    xvfb, display = start_xvfb()
    summary = []
    try:
        for room in ROOMS_KIB:
            print(f"---- {room} KiB free", flush=True)
            home = tempfile.mkdtemp(prefix="zibu-legacy-disk-")
            data = os.path.join(home, "Documents", "zibu")
            os.makedirs(data)
            subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", data], check=True)
            program = Program(exe, root, home, display)
            try:
                with open(os.path.join(data, "zibu.toml"), "w") as f:
                    f.write("[audio]\nvolume = 20\n")
                dat = os.path.join(data, "zibu.dat")
                with open(dat, "wb") as f:
                    f.write(legacy)
                filler = os.path.join(data, "filler")
                fill_leaving(filler, room * 1024)
                free = free_bytes(data)

                outcome = program.start()
                if outcome == "box":
                    code = program.answer_box()
                elif outcome == "running":
                    code = program.stop()
                else:
                    code = program.process.returncode
                line = box_line(program.stderr())
                kept = os.path.exists(dat)
                bad = os.path.exists(dat + ".bad")
                kept_same = kept and open(dat, "rb").read() == legacy
                os.remove(filler)
                first = dump(tool, os.path.join(data, "GameData")) if os.path.isdir(os.path.join(data, "GameData")) \
                    else {}
                print(f"     first start: {outcome}, exit {code}, zibu.dat {'kept' if kept else 'gone'}"
                      f"{', zibu.dat.bad' if bad else ''}, {long_keys(first)} of {LONG_KEYS} long keys, "
                      f"exp {(first or {}).get('attr.exp')}, speed {(first or {}).get('attr.speed')}, "
                      f"version {(first or {}).get('data.version')} ({free} bytes were free)")
                if line:
                    print("     " + line)
                if kept:
                    expect(outcome == "box" and code == 1, f"{room} KiB: a kept file ends the start with 1 after the box")
                    expect("GameData" in line, f"{room} KiB: the box names the store")
                    expect(kept_same, f"{room} KiB: zibu.dat is kept byte for byte")
                    expect(long_keys(first) == 0 and "data.version" not in (first or {}),
                           f"{room} KiB: the store holds none of a kept file")
                else:
                    expect(outcome == "running" and code == 0, f"{room} KiB: an imported file lets the start run")
                    expect(whole(first), f"{room} KiB: zibu.dat is gone and the store holds all of it")
                expect(not bad, f"{room} KiB: nothing is set aside as zibu.dat.bad")

                again = program.start()
                profile = json.loads(request("GET", "/api/profile")[1])["attributes"] if again == "running" else {}
                code_again = program.stop() if again == "running" else program.answer_box()
                second = dump(tool, os.path.join(data, "GameData"))
                print(f"     next start with room: {again}, exit {code_again}, "
                      f"zibu.dat {'kept' if os.path.exists(dat) else 'gone'}, {long_keys(second)} of {LONG_KEYS} "
                      f"long keys, profile exp {profile.get('exp')}, speed {profile.get('speed')}")
                expect(again == "running" and profile.get("exp") == EXP and profile.get("speed") == SPEED,
                       f"{room} KiB: the next start runs with the file's experience and speed")
                expect(not os.path.exists(dat) and whole(second),
                       f"{room} KiB: after the next start zibu.dat is gone and the store holds all of it")
                summary.append(f"{room:>4} KiB: first start {'kept the file, exit ' + str(code) if kept else 'deleted the file'}"
                               f" ({long_keys(first)}/{LONG_KEYS} long keys stored); next start "
                               f"{long_keys(second)}/{LONG_KEYS}, exp {profile.get('exp')}, speed {profile.get('speed')}")
            finally:
                program.stop()
                subprocess.run(["umount", data], check=False)
                shutil.rmtree(home, ignore_errors=True)
    finally:
        xvfb.terminate()
        xvfb.wait()
    print("     summary:")
    for line in summary:
        print("     " + line)
    return 1 if checks.failures else 0


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    exe, root, tool = (os.path.abspath(a) for a in sys.argv[1:4])
    if os.environ.get(MARK) == "1":
        return check(exe, root, tool)
    if os.geteuid() != 0:
        print("skipped: a private tmpfs and network namespace need root")
        return SKIP
    for needed in ("unshare", "Xvfb", "xdotool"):
        if not shutil.which(needed):
            print(f"skipped: needs {needed}")
            return SKIP
    return rerun_in_namespace(MARK, __file__, [exe, root, tool])

if __name__ == "__main__":
    sys.exit(main())
