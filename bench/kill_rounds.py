#!/usr/bin/env python3
"""Rounds of kill -9 against the real program while it stores what must be whole.

--mode shortcut: one HOME for every round. The program starts and its
  shortcut 1 is read through GET /api/config/shortcut; a client then POSTs
  /api/config/shortcut/1 alternating between two (type, param) values, and
  the program is killed with SIGKILL at a random moment. The store of the dead
  program (read with zibu_store_tool) and the next start's answer must both
  hold one of the two values whole.
--mode first-start: a new, empty data folder each round. The program is
  killed 0 to 300 ms after its GameData/ folder appears; the next start must
  give a first run's store: "data.version" 1, speed 2, strength 1, endurance
  1, will 3, intellect 4, and no "legacy".
--mode migration: a new data folder holding an older release's zibu.dat each
  round (the second clothes unlocked, a login, a user agent, experience, stars
  and task records), killed 0 to 300 ms after GameData/ appears; the next
  start must give the migrated store: 4/3/3/5/6 (bonus 2), "legacy" 1, the
  user agent, a protected login, none of the old keys, and no zibu.dat left.
  --kill-after legacy-gone times the kill from the end of the import instead,
  so that it falls in the migration's own writes.

Prints the figures; exits 1 when a store was found torn or wrong. Run it with
a display, in a network namespace of its own (the panel's port is fixed) with
a private /dev/shm, for example:
  unshare -n -m bash -c 'ip link set lo up; mount -t tmpfs tmpfs /dev/shm;
    xvfb-run -a python3 bench/kill_rounds.py --mode first-start --rounds 40'
--bin and --root run another build (its binary, and the folder it runs in for
its resources/); the store is always read with this build's tool.
"""
import argparse
import http.client
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PANEL = ("127.0.0.1", 8053)
DEAD_HOST = "https://127.0.0.1:9"
SHORTCUTS = [(1, "/tmp/zibu-kill-rounds/folder-a"), (2, "https://127.0.0.1:9/page-b")]
SEED = {"speed": 2, "strength": 1, "endurance": 1, "will": 3, "intellect": 4}
MIGRATION_BONUS = 2  # "clothes.1.active" in the legacy file
# Long enough that its protected form is longer than the protected form of an
# empty login: the length tells a kept login from a lost one.
LEGACY_COOKIES = "SESSDATA=" + "legacy-login-" * 12
LEGACY_AGENT = "Mozilla/5.0 legacy"


def leb128(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        out.append(b | (0x80 if n else 0))
        if not n:
            return bytes(out)


def legacy_file():
    """An older release's zibu.dat: type byte, key, value, lengths as LEB128."""
    entries = [(2, "clothes.1.active", b"\x01"), (0, "cookies", LEGACY_COOKIES.encode()),
               (0, "user-agent", LEGACY_AGENT.encode()), (1, "attr.exp", leb128(150000)),
               (1, "starcnt", leb128(2)), (1, "attr.speed", leb128(70))]
    for task in range(1, 14):
        entries.append((1, "task.%d.status" % task, leb128(3)))
        entries.append((1, "task.%d.end_time" % task, leb128(1700000000 + task)))
    data = bytearray()
    for kind, key, value in entries:
        k = key.encode()
        data += bytes([kind]) + leb128(len(k)) + k + leb128(len(value)) + value
    return bytes(data)


def dump(tool, folder):
    """Every key of the store at `folder` with its raw bytes; None when there
    is no store to open."""
    if not os.path.isdir(folder):
        return None
    run = subprocess.run([tool, "hex", folder], capture_output=True, text=True)
    if run.returncode != 0:
        return None
    values = {}
    for line in run.stdout.splitlines():
        key, _, hexed = line.partition(" ")
        values[key] = bytes.fromhex(hexed)
    return values


def as_int(raw):
    if raw is None:
        return None
    return int.from_bytes((raw + b"\0\0\0\0")[:4], "little", signed=True)


class Program:
    def __init__(self, binary, root, env, log):
        # A session of its own: nothing sent to this script's process group
        # reaches it.
        self.proc = subprocess.Popen([binary], cwd=root, env=env, stdout=log, stderr=log, start_new_session=True)

    def wait_for_panel(self, timeout=90.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("the program ended early (%s)" % self.proc.returncode)
            try:
                return request("GET", "/api/profile")
            except (OSError, http.client.HTTPException, ValueError):
                pass
            time.sleep(0.05)
        raise RuntimeError("the panel did not answer within %.0f s" % timeout)

    def kill(self):
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGKILL)
        self.proc.wait()

    def stop(self):
        """The ordinary exit (SIGTERM), SIGKILL when it hangs."""
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGTERM)
        try:
            self.proc.wait(30)
        except subprocess.TimeoutExpired:
            self.kill()


def request(method, path, body=None, timeout=5):
    conn = http.client.HTTPConnection(*PANEL, timeout=timeout)
    try:
        headers = {"Content-Type": "application/json"} if body is not None else {}
        conn.request(method, path, body, headers)
        reply = conn.getresponse()
        data = reply.read()
        if reply.status != 200:
            raise ValueError("%s %s answered %d" % (method, path, reply.status))
        return json.loads(data) if data else None
    finally:
        conn.close()


class ShortcutSwitcher(threading.Thread):
    """POSTs shortcut 1, alternating between the two values."""

    def __init__(self, first):
        super().__init__(daemon=True)
        self.next = first
        self.answered = 0
        self.refused = []
        self.stop = False

    def run(self):
        try:
            conn = http.client.HTTPConnection(*PANEL, timeout=10)
            while not self.stop:
                kind, param = SHORTCUTS[self.next]
                conn.request("POST", "/api/config/shortcut/1", json.dumps({"type": kind, "param": param}),
                             {"Content-Type": "application/json"})
                reply = conn.getresponse()
                reply.read()
                if reply.status != 200:
                    self.refused.append(reply.status)
                self.answered += 1
                self.next = 1 - self.next
        except (OSError, http.client.HTTPException):
            pass


class Rounds:
    def __init__(self, args):
        self.args = args
        self.rng = random.Random(args.seed)
        self.figures = {}
        self.failures = []
        self.runtime = tempfile.mkdtemp(prefix="zibu-kill-run-")
        os.chmod(self.runtime, 0o700)

    def count(self, name, n=1):
        self.figures[name] = self.figures.get(name, 0) + n

    def environment(self, home):
        env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=self.runtime,
                   XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_DATA_HOME=os.path.join(home, ".local/share"),
                   XDG_CACHE_HOME=os.path.join(home, ".cache"))
        for role in ("API", "LIVE", "PASSPORT", "SPACE", "MAIN", "LIVEROOM", "POST", "SITE"):
            env["ZIBU_ENDPOINT_" + role] = DEAD_HOST
        return env

    def start(self, home, log):
        return Program(self.args.bin, self.args.root, self.environment(home), log)

    # -- shortcut ---------------------------------------------------------

    def shortcut(self):
        home = tempfile.mkdtemp(prefix="zibu-kill-")
        store = os.path.join(home, "Documents", "zibu", "GameData")
        os.makedirs(os.path.dirname(store))
        log = open(os.path.join(home, "program.out"), "ab")
        expected = None  # what the last dead store held
        try:
            for round_no in range(self.args.rounds):
                program = self.start(home, log)
                try:
                    program.wait_for_panel()
                    shown = request("GET", "/api/config/shortcut")[1]
                    shown = (shown["type"], shown["param"])
                except (RuntimeError, ValueError, OSError, http.client.HTTPException) as error:
                    program.kill()
                    self.failures.append("round %d: the start failed: %s" % (round_no, error))
                    self.count("starts failed")
                    continue
                if round_no == 0:
                    # The first value, stored whole before any kill.
                    request("POST", "/api/config/shortcut/1",
                            json.dumps({"type": SHORTCUTS[0][0], "param": SHORTCUTS[0][1]}))
                elif shown != expected:
                    self.failures.append("round %d: the start shows %r, the store held %r" % (round_no, shown, expected))
                switcher = ShortcutSwitcher(1)
                switcher.start()
                time.sleep(self.rng.uniform(0.05, 1.0))
                program.kill()
                switcher.stop = True
                switcher.join(5)
                self.count("rounds")
                self.count("shortcut writes answered", switcher.answered)
                if switcher.refused:
                    self.count("answers other than 200", len(switcher.refused))
                values = dump(self.args.tool, store) or {}
                raw_type, raw_param = values.get("shortcut.1.type"), values.get("shortcut.1.param")
                pair = (as_int(raw_type), raw_param.decode("utf-8", "replace") if raw_param is not None else None)
                whole = pair in SHORTCUTS
                self.count("whole" if whole else "torn")
                if not whole:
                    self.failures.append("round %d: stored %r" % (round_no, pair))
                expected = pair
                print("round %d: %d writes answered, stored %s" % (round_no, switcher.answered,
                                                                   "whole" if whole else "TORN %r" % (pair,)),
                      flush=True)
        finally:
            log.close()
            self.cleanup(home)

    # -- first start and migration --------------------------------------------

    def killed_start(self, with_legacy):
        """One round: a new data folder, killed at a random moment (0 to 300 ms
        after GameData/ appears, by default), then started again and stopped."""
        home = tempfile.mkdtemp(prefix="zibu-kill-")
        data = os.path.join(home, "Documents", "zibu")
        store = os.path.join(data, "GameData")
        os.makedirs(data)
        if with_legacy:
            with open(os.path.join(data, "zibu.dat"), "wb") as out:
                out.write(legacy_file())
        log = open(os.path.join(home, "program.out"), "ab")
        try:
            program = self.start(home, log)
            deadline = time.monotonic() + 60
            while not os.path.isdir(store) and program.proc.poll() is None and time.monotonic() < deadline:
                time.sleep(0.0005)
            if self.args.kill_after == "legacy-gone":
                # The import has ended: the migration follows at once.
                legacy = os.path.join(data, "zibu.dat")
                while os.path.exists(legacy) and program.proc.poll() is None and time.monotonic() < deadline:
                    time.sleep(0.0002)
            delay = self.rng.uniform(0.0, self.args.window_ms / 1000.0)
            time.sleep(delay)
            program.kill()
            at_kill = dump(self.args.tool, store)
            started, retried = None, False
            for attempt in range(2):
                again = self.start(home, log)
                try:
                    again.wait_for_panel()
                    started = True
                except RuntimeError as error:
                    log.flush()
                    with open(log.name, "rb") as out:
                        tail = out.read()[-1500:].decode("utf-8", "replace")
                    started = "%s; the program's last output:\n%s" % (error, tail)
                again.stop()
                # A start ended by a signal from outside (another job on the
                # machine) says nothing of the store: once more.
                if started is True or "Exit requested by a signal" not in started:
                    break
                retried = True
            if retried:
                self.count("next starts ended by an outside signal, started again")
            after = dump(self.args.tool, store)
            legacy_left = os.path.exists(os.path.join(data, "zibu.dat"))
            return delay, at_kill, started, after, legacy_left, home
        finally:
            log.close()

    def check_first_start(self, after):
        problems = []
        if as_int(after.get("data.version")) != 1:
            problems.append("data.version %r" % as_int(after.get("data.version")))
        for name, value in SEED.items():
            if as_int(after.get("attr." + name)) != value:
                problems.append("%s %r" % (name, as_int(after.get("attr." + name))))
        if "legacy" in after:
            problems.append("legacy %r" % as_int(after["legacy"]))
        return problems

    def check_migration(self, after, legacy_left):
        problems = []
        if as_int(after.get("data.version")) != 1:
            problems.append("data.version %r" % as_int(after.get("data.version")))
        for name, value in SEED.items():
            found = as_int(after.get("attr." + name))
            if found != value + MIGRATION_BONUS:
                problems.append("%s %r" % (name, found))
        if as_int(after.get("legacy")) != 1:
            problems.append("legacy %r" % as_int(after.get("legacy")))
        if after.get("user-agent") != LEGACY_AGENT.encode():
            problems.append("user-agent %r" % after.get("user-agent"))
        cookies = after.get("cookies")
        if not cookies or len(cookies) < len(LEGACY_COOKIES):
            problems.append("login lost (%d bytes stored)" % len(cookies or b""))
        elif cookies == LEGACY_COOKIES.encode():
            problems.append("login stored in the clear")
        for old in ("starcnt", "clothes.1.active", "task.1.status"):
            if old in after:
                problems.append("%s kept" % old)
        if legacy_left:
            problems.append("zibu.dat left")
        return problems

    def state_at_kill(self, at_kill, with_legacy):
        if at_kill is None:
            return "no store yet"
        if not at_kill:
            return "empty store"
        check = self.check_migration(at_kill, False) if with_legacy else self.check_first_start(at_kill)
        if not check:
            return "whole store"
        return "store in between"

    def starts(self, with_legacy):
        for round_no in range(self.args.rounds):
            delay, at_kill, started, after, legacy_left, home = self.killed_start(with_legacy)
            state = self.state_at_kill(at_kill, with_legacy)
            self.count("rounds")
            self.count("killed with " + state)
            if started is not True or after is None:
                problems = ["the next start failed: %s" % (started if started is not True else "no store")]
            elif with_legacy:
                problems = self.check_migration(after, legacy_left)
            else:
                problems = self.check_first_start(after)
            self.count("wrong after the next start" if problems else "right after the next start")
            if problems:
                self.failures.append("round %d (killed %.0f ms after %s, %s): %s" %
                                     (round_no, delay * 1000, self.moment(), state, ", ".join(problems)))
            print("round %d: killed %3.0f ms after %s, %s; next start %s" %
                  (round_no, delay * 1000, self.moment(), state,
                   "WRONG: " + ", ".join(problems) if problems else "right"),
                  flush=True)
            self.cleanup(home)

    def moment(self):
        return "zibu.dat was gone" if self.args.kill_after == "legacy-gone" else "GameData/ appeared"

    def cleanup(self, home):
        if self.args.keep:
            print("HOME kept at", home)
        else:
            shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--mode", choices=["shortcut", "first-start", "migration"], required=True)
    parser.add_argument("--bin", default=os.path.join(ROOT, "build/zibu"))
    parser.add_argument("--root", default=ROOT, help="the folder the program runs in (its resources/)")
    parser.add_argument("--tool", default=os.path.join(ROOT, "build/bench/zibu_store_tool"))
    parser.add_argument("--rounds", type=int, default=40)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--kill-after", choices=["store", "legacy-gone"], default="store",
                        help="first-start and migration: the kill is timed from GameData/ appearing, or (migration) "
                        "from zibu.dat being deleted once imported, that is the start of the migration itself")
    parser.add_argument("--window-ms", type=float, default=300.0, help="the kill comes 0 to this many ms after")
    parser.add_argument("--keep", action="store_true", help="keep the temporary HOMEs")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("no display: run under xvfb-run")
    if args.seed is None:
        args.seed = random.randrange(1 << 30)

    rounds = Rounds(args)
    try:
        if args.mode == "shortcut":
            rounds.shortcut()
        else:
            rounds.starts(args.mode == "migration")
    finally:
        shutil.rmtree(rounds.runtime, ignore_errors=True)

    print("mode %s, binary %s, seed %d" % (args.mode, args.bin, args.seed))
    for name, value in sorted(rounds.figures.items()):
        print("%-34s %d" % (name, value))
    for failure in rounds.failures:
        print(failure)
    return 1 if rounds.failures else 0


if __name__ == "__main__":
    sys.exit(main())
