#!/usr/bin/env python3
"""The real program on a data folder whose disk fills up and empties again.

The data folder is a small tmpfs in a mount namespace of this check's own, in
a network namespace of its own too (the panel's port is fixed), with an X
server of its own. While the disk is full, buying and taking back an
attribute point answers 500 and the profile still reads as stored; once there
is room again a purchase answers 200 after the store's next try to reopen (up
to 5 s later), without a restart, and the program has kept running all along.
A restart then finds what was answered.

Needs root (namespaces, mount); prints why and exits 77 (skipped) otherwise.
  full_disk_check.py <zibu executable> <source root>
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from full_disk_support import (SKIP, Checks, ProgramBase, fill_leaving, legacy_entries, request, rerun_in_namespace,
                               start_xvfb)

MARK = "ZIBU_FULL_DISK_NAMESPACE"
STAMP = re.compile(r"\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\]\[(?:DEBUG|INFO|WARN|ERROR)\]")
LOST = re.compile(r"\[WARN\]\[Log\]\d+ lines? (?:were|was) lost while this file could not be written")


def legacy_file(entries):
    """The older release's data file: integer entries of type 1."""
    return legacy_entries(entries)


def fill(path):
    """Writes `path` until the disk has no room left."""
    fill_leaving(path)


class Program(ProgramBase):
    def start(self):
        self.launch()
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if not self.alive():
                raise RuntimeError(f"the program ended at start ({self.process.returncode})")
            try:
                if request("GET", "/api/profile", timeout=2)[0] == 200:
                    return
            except OSError:
                pass
            time.sleep(0.2)
        raise RuntimeError("the panel did not answer within 60 s")


def profile():
    status, body = request("GET", "/api/profile")
    if status != 200:
        raise RuntimeError(f"GET /api/profile answered {status}")
    return json.loads(body)["attributes"]


def check(exe, root):
    checks = Checks()
    expect = checks.expect

    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    home = tempfile.mkdtemp(prefix="zibu-full-disk-")
    data = os.path.join(home, "Documents", "zibu")
    os.makedirs(data)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8m", "tmpfs", data], check=True)
    xvfb = None
    program = None
    try:
        with open(os.path.join(data, "zibu.dat"), "wb") as f:
            f.write(legacy_file([("data.version", 1), ("attr.exp", 50000), ("attr.speed", 2)]))
        xvfb, display = start_xvfb()

        program = Program(exe, root, home, display)
        program.start()
        expect(request("POST", "/api/attr/speed")[0] == 200, "a purchase with room on the disk answers 200")
        before = profile()

        fill(os.path.join(data, "filler"))
        # Small writes still fit in the last page of the store's write-ahead
        # log: buy and take back until the store needs a new page.
        answers = []
        for _ in range(300):
            answers.append(request("POST", "/api/attr/speed")[0])
            if answers[-1] != 200:
                break
            answers.append(request("DELETE", "/api/attr/speed")[0])
            if answers[-1] != 200:
                break
        print(f"     answers while the disk filled: {len(answers)} requests, last {answers[-1]}")
        expect(answers[-1] == 500, "a purchase or refund on the full disk answers 500")
        expect(request("POST", "/api/attr/speed")[0] == 500, "the next purchase on the full disk answers 500 too")
        expect(program.alive(), "the program runs on with the disk full")
        full = profile()
        expect(full["speed"] in (before["speed"], before["speed"] + 1),
               f"the profile still reads the stored state while full (speed {full['speed']})")

        os.remove(os.path.join(data, "filler"))
        # While reopening fails, the store tries again at most once per
        # interval (5 s): until its next try, purchases still answer 500.
        room = time.monotonic()
        refused = 0
        while True:
            status, _ = request("POST", "/api/attr/speed")
            if status != 500 or time.monotonic() - room > 60:
                break
            refused += 1
            time.sleep(0.25)
        print(f"     once there was room: {refused} purchases answered 500, then {status} "
              f"after {time.monotonic() - room:.1f} s")
        expect(status == 200, f"a purchase answers 200 once the store has tried again (got {status})")
        after = profile()
        expect(after["speed"] == full["speed"] + 1, "the purchase is in the profile")
        expect(program.alive(), "the program is still running")

        code = program.stop()
        expect(code == 0, f"it ends on SIGTERM with 0 (got {code})")
        program.start()
        again = profile()
        expect(again["speed"] == after["speed"] and again["buycnt"] == after["buycnt"],
               "a restart finds the purchase made after the disk had room again")
        program.stop()

        err = program.stderr()
        store_files = sorted(os.listdir(os.path.join(data, "GameData")))
        print("     the log lines of the store:")
        for line in err.splitlines():
            if "[GameData]" in line:
                print("       " + line)
        expect("Assertion" not in err and "Aborted" not in err, "no assertion of RocksDB fired")
        expect("[ERROR][GameData]Failed to update" in err, "the failed writes are logged")
        expect("[INFO][GameData]Store writable again" in err, "the store says it is writable again")
        expect(not any(name.startswith("LOG") for name in store_files), f"no RocksDB LOG file: {store_files}")
        # The log file shares the full disk: a line cut there ends before the
        # next one, and the lines lost are counted once it takes lines again.
        with open(os.path.join(data, "zibu.log"), encoding="utf-8", errors="replace") as f:
            log_lines = f.read().splitlines()
        glued = [line for line in log_lines if len(STAMP.findall(line)) > 1]
        print(f"     zibu.log: {len(log_lines)} lines, {len(glued)} run into another")
        for line in log_lines:
            if LOST.search(line):
                print("       " + line)
        expect(not glued, "no line of zibu.log runs into the next: " + " | ".join(glued[:3]))
    finally:
        if program:
            program.stop()
        if xvfb:
            xvfb.terminate()
            xvfb.wait()
        subprocess.run(["umount", data], check=False)
        shutil.rmtree(home, ignore_errors=True)
    return 1 if checks.failures else 0


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    exe, root = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if os.environ.get(MARK) == "1":
        return check(exe, root)
    if os.geteuid() != 0:
        print("skipped: a private tmpfs and network namespace need root")
        return SKIP
    if not shutil.which("unshare") or not shutil.which("Xvfb"):
        print("skipped: needs unshare and Xvfb")
        return SKIP
    return rerun_in_namespace(MARK, __file__, [exe, root])

if __name__ == "__main__":
    sys.exit(main())
