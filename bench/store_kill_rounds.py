#!/usr/bin/env python3
"""Rounds of kill -9 against the real program while it stores game steps.

Each round starts the program on one temporary HOME (kept from round to
round), buys and takes back attribute points through the panel (buy speed,
buy will, take will back, take speed back, over and over) while another
client switches random parts through POST /api/parts, and kills the program
with SIGKILL at a random moment. The store of the dead program is then read
with zibu_store_tool and checked:

- the attributes, the experience and "attr.buycnt" are exactly what a whole
  number of steps makes of the state the round began with (the answered
  requests, and perhaps the one in flight), up to whole experience ticks;
- every "part." value is 0 or 30, with one mouth and one set of clothes.

Prints the figures; exits 1 when a store was found torn. Run it under a
display, in a network namespace of its own (the panel's port is fixed):
  unshare -n bash -c 'ip link set lo up; xvfb-run -a python3 bench/store_kill_rounds.py --rounds 60'
"""
import argparse
import http.client
import json
import math
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PANEL = ("127.0.0.1", 8053)
PARTS = ["ParamMouth1", "ParamMouth2", "ParamMouth3", "ParamMouth4", "ParamMouth5", "ParamMouth6",
         "ParamEyeStar", "ParamHair", "ParamCloth1", "ParamCloth2", "ParamCloth3", "ParamBlackFace",
         "ParamRedFace", "ParamSweat", "ParamDizzy", "ParamREars", "ParamLEars", "ParamHat", "ParamGun",
         "ParamGlasses", "ParamShoes", "ParamLegs", "ParamTail"]
# One cycle of trades: (method, attribute).
CYCLE = [("POST", "speed"), ("POST", "will"), ("DELETE", "will"), ("DELETE", "speed")]
DEAD_HOST = "https://127.0.0.1:9"


def purchase_cost(bought):
    """The price of the point bought after `bought` purchases, as the game
    computes it: through a single-precision float, then its ceiling."""
    if bought >= 25:
        return 53000
    as_float = struct.unpack("f", struct.pack("f", (1.41 ** max(bought, 0)) * 10.0))[0]
    return int(math.ceil(as_float))


def next_state(state, step):
    """The trade state after the `step`th step of the cycle."""
    method, attr = CYCLE[step % len(CYCLE)]
    s = dict(state)
    if method == "POST":
        s["exp"] -= purchase_cost(s["buycnt"])
        s["buycnt"] += 1
        s[attr] += 1
    else:
        s["exp"] += purchase_cost(s["buycnt"] - 1) // 2
        s["buycnt"] -= 1
        s[attr] -= 1
    return s


def dump(tool, folder):
    out = subprocess.run([tool, "dump", folder], check=True, capture_output=True, text=True).stdout
    ints, floats = {}, {}
    for line in out.splitlines():
        key, as_int, as_float = line.rsplit(" ", 2)
        ints[key] = int(as_int)
        floats[key] = float(as_float)
    return ints, floats


def trade_state(ints):
    return {k: ints.get("attr." + k, 0) for k in ("speed", "will", "exp", "buycnt")}


class Program:
    def __init__(self, binary, env, log):
        self.proc = subprocess.Popen([binary], cwd=ROOT, env=env, stdout=log, stderr=log)

    def wait_for_panel(self, timeout=90.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("the program ended early (%s)" % self.proc.returncode)
            try:
                conn = http.client.HTTPConnection(*PANEL, timeout=2)
                conn.request("GET", "/api/profile")
                reply = conn.getresponse()
                body = reply.read()
                conn.close()
                if reply.status == 200:
                    return json.loads(body)
            except OSError:
                pass
            time.sleep(0.1)
        raise RuntimeError("the panel did not answer within %.0f s" % timeout)

    def kill(self):
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGKILL)
        self.proc.wait()


class Trader(threading.Thread):
    """Sends the cycle's requests one after another from step `first`."""

    def __init__(self, first):
        super().__init__(daemon=True)
        self.first = first
        self.answered = 0
        self.in_flight = False
        self.refused = None
        self.stop = False

    def run(self):
        try:
            conn = http.client.HTTPConnection(*PANEL, timeout=10)
            while not self.stop:
                method, attr = CYCLE[(self.first + self.answered) % len(CYCLE)]
                self.in_flight = True
                conn.request(method, "/api/attr/" + attr)
                reply = conn.getresponse()
                reply.read()
                if reply.status != 200:
                    self.refused = "%s %s answered %d" % (method, attr, reply.status)
                    self.in_flight = False
                    return
                self.answered += 1
                self.in_flight = False
        except (OSError, http.client.HTTPException):
            pass


class Switcher(threading.Thread):
    """Switches random parts at random moments; remembers the last switch."""

    def __init__(self, rng):
        super().__init__(daemon=True)
        self.rng = rng
        self.sent = 0
        self.last_sent = None
        self.stop = False

    def run(self):
        try:
            conn = http.client.HTTPConnection(*PANEL, timeout=10)
            while not self.stop:
                body = json.dumps({"param": self.rng.choice(PARTS), "enable": self.rng.random() < 0.5})
                conn.request("POST", "/api/parts", body, {"Content-Type": "application/json"})
                conn.getresponse().read()
                self.sent += 1
                self.last_sent = time.monotonic()
                time.sleep(self.rng.uniform(0.0, 0.35))
        except (OSError, http.client.HTTPException):
            pass


def check_parts(floats, before):
    """What is wrong with the stored parts, and how much of it is new since
    `before` (a value left half way stays until its part is switched)."""
    problems, new = [], 0
    values = {p: floats.get("part." + p) for p in PARTS}
    for part, value in values.items():
        if value is not None and value not in (0.0, 30.0):
            problems.append("%s=%g" % (part, value))
            new += value != before.get("part." + part)
    for group in ("ParamMouth", "ParamCloth"):
        shown = [p for p, v in values.items() if p.startswith(group) and v is not None and v > 0]
        stored = [p for p in values if p.startswith(group) and values[p] is not None]
        if stored and len(shown) != 1:
            problems.append("%d shown of %s: %s" % (len(shown), group, ",".join(shown)))
    return problems, new


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bin", default=os.path.join(ROOT, "build/zibu"))
    parser.add_argument("--tool", default=os.path.join(ROOT, "build/bench/zibu_store_tool"))
    parser.add_argument("--rounds", type=int, default=40)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--keep", action="store_true", help="keep the temporary HOME")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("no display: run under xvfb-run")
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    rng = random.Random(seed)

    home = tempfile.mkdtemp(prefix="zibu-kill-")
    runtime = tempfile.mkdtemp(prefix="zibu-kill-run-")
    data = os.path.join(home, "Documents", "zibu")
    store = os.path.join(data, "GameData")
    os.makedirs(data)
    env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local/share"), XDG_CACHE_HOME=os.path.join(home, ".cache"))
    for role in ("API", "LIVE", "PASSPORT", "SPACE", "MAIN", "LIVEROOM", "POST", "SITE"):
        env["ZIBU_ENDPOINT_" + role] = DEAD_HOST
    # An existing store at the current layout: plenty of experience, and an
    # intellect that makes every experience tick 500, far from any price.
    subprocess.run([args.tool, "put", store, "data.version", "1", "attr.speed", "10", "attr.endurance", "10",
                    "attr.strength", "10", "attr.will", "10", "attr.intellect", "100", "attr.exp", "50000000",
                    "attr.buycnt", "0"], check=True)

    figures = {"rounds": 0, "trade kills in flight": 0, "in-flight trades landed": 0, "trade steps": 0,
               "switches": 0, "kills within 0.6 s of a switch": 0, "torn trades": 0,
               "restarts with parts not whole": 0, "parts newly left half way": 0}
    failures = []
    ints, floats = dump(args.tool, store)
    state = trade_state(ints)
    step = 0
    log = open(os.path.join(home, "program.out"), "ab")
    try:
        for round_no in range(args.rounds):
            program = Program(args.bin, env, log)
            try:
                profile = program.wait_for_panel()
            except RuntimeError as error:
                program.kill()
                log.flush()
                with open(log.name, "rb") as out:
                    tail = out.read()[-3000:].decode("utf-8", "replace")
                failures.append("round %d: %s; the program's last output:\n%s" % (round_no, error, tail))
                args.keep = True
                break
            tick = profile["expdiff"]
            trader, switcher = Trader(step), Switcher(rng)
            trader.start()
            switcher.start()
            time.sleep(rng.uniform(0.3, 2.5))
            in_flight = trader.in_flight
            last_switch = switcher.last_sent
            program.kill()
            trader.stop = switcher.stop = True
            trader.join(5)
            switcher.join(5)
            now = time.monotonic()
            figures["rounds"] += 1
            figures["switches"] += switcher.sent
            figures["trade kills in flight"] += in_flight
            if last_switch is not None and now - last_switch < 0.6:
                figures["kills within 0.6 s of a switch"] += 1
            if trader.refused:
                failures.append("round %d: %s" % (round_no, trader.refused))

            before = floats
            ints, floats = dump(args.tool, store)
            found = trade_state(ints)
            matched = None
            expected = state
            for n in range(trader.answered + 2):
                if n >= trader.answered:
                    same = all(expected[k] == found[k] for k in ("speed", "will", "buycnt"))
                    extra = found["exp"] - expected["exp"]
                    if same and extra >= 0 and extra % max(tick, 1) == 0 and extra <= 5 * max(tick, 1):
                        matched = n
                        break
                expected = next_state(expected, step + n)
            if matched is None:
                figures["torn trades"] += 1
                failures.append("round %d: trades torn: %s after %d answered from %s" %
                                (round_no, found, trader.answered, state))
                # Go on from what is stored, at the phase its counts suggest.
                step += trader.answered
            else:
                figures["in-flight trades landed"] += matched > trader.answered
                figures["trade steps"] += matched
                step += matched
            state = found
            problems, new_problems = check_parts(floats, before)
            if problems:
                figures["restarts with parts not whole"] += 1
                figures["parts newly left half way"] += new_problems
                failures.append("round %d: parts: %s" % (round_no, " ".join(problems)))
            print("round %d: %d trades answered%s, %d switches, %s" %
                  (round_no, trader.answered, " and one in flight" if in_flight else "", switcher.sent,
                   "torn" if failures and failures[-1].startswith("round %d:" % round_no) else "whole"),
                  flush=True)
    finally:
        log.close()
        if args.keep:
            print("HOME kept at", home)
        else:
            shutil.rmtree(home, ignore_errors=True)
        shutil.rmtree(runtime, ignore_errors=True)

    print("seed %d" % seed)
    for name, value in figures.items():
        print("%-34s %d" % (name, value))
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
