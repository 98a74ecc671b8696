#!/usr/bin/env python3
"""The own user's GET /api/task while another account holds connections open.

For each load and each build (its zibu_panel_bench, which serves with the
real owner of its clients' sockets), a server starts, the user "nobody" keeps
connections to it, and the own user then sends 30 requests one after the
other, each on a new connection, each given up after --give-up seconds. Prints
the median and the longest time of each series and how many had no answer.

  none         no other connection: the reference of the same run
  trickle-30   30 connections, each sending one more header line every 3 s
               (a connection the server has closed is opened again at its
               next line)
  trickle-200  the same with 200
  idle-200     200 connections that send nothing and are opened again as soon
               as the server closes them

Runs as root (to become nobody), in a network namespace and a /dev/shm of its
own, for example:
  unshare -n -m --propagation private bash -c 'ip link set lo up; \\
    mount -t tmpfs tmpfs /dev/shm; python3 bench/foreign_connections.py \\
    OLD/bench/zibu_panel_bench NEW/bench/zibu_panel_bench'
The load itself runs as "load LOAD PORT" of this script, as nobody.
"""

import argparse
import errno
import os
import selectors
import socket
import statistics
import subprocess
import sys
import tempfile
import time

LOADS = {"none": None, "trickle-30": ("trickle", 30), "trickle-200": ("trickle", 200), "idle-200": ("idle", 200)}
TRICKLE_SECONDS = 3.0


def load(kind, count, port):
    """Keeps `count` connections of `kind` to 127.0.0.1:port until stdin closes."""
    sel = selectors.DefaultSelector()
    slots = [None] * count  # socket or None
    due = [0.0] * count  # when a trickling slot acts next
    sent_lines = [0] * count
    ready_said = False

    def open_slot(i):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        err = s.connect_ex(("127.0.0.1", port))
        if err not in (0, errno.EINPROGRESS):
            s.close()
            return
        slots[i] = s
        sent_lines[i] = 0
        sel.register(s, selectors.EVENT_READ, i)

    def close_slot(i):
        s = slots[i]
        if s is None:
            return
        sel.unregister(s)
        s.close()
        slots[i] = None

    def send(i, data):
        try:
            slots[i].send(data)
        except (BlockingIOError, InterruptedError):
            pass  # not connected yet, or full: this line is skipped
        except OSError:
            close_slot(i)

    sel.register(sys.stdin, selectors.EVENT_READ, -1)
    start = time.monotonic()
    for i in range(count):
        open_slot(i)
        due[i] = start + TRICKLE_SECONDS * i / count  # spread over the period
    while True:
        now = time.monotonic()
        if kind == "trickle":
            for i in range(count):
                if due[i] > now:
                    continue
                due[i] += TRICKLE_SECONDS
                if slots[i] is None:
                    open_slot(i)
                if slots[i] is None:
                    continue
                if sent_lines[i] == 0:
                    send(i, b"GET /api/task HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n" % port)
                else:
                    send(i, b"X-Line-%d: %d\r\n" % (sent_lines[i], sent_lines[i]))
                sent_lines[i] += 1
        else:
            for i in range(count):
                if slots[i] is None:
                    open_slot(i)
        if not ready_said and all(s is not None for s in slots):
            print("ready", flush=True)
            ready_said = True
        timeout = 0.05 if kind == "trickle" else 0.2
        for key, _ in sel.select(timeout):
            i = key.data
            if i == -1:
                if not sys.stdin.buffer.read1(4096):
                    return
                continue
            try:
                data = slots[i].recv(4096)
            except (BlockingIOError, InterruptedError):
                continue
            except OSError:
                data = b""
            if not data:
                close_slot(i)


def fetch_once(port, give_up):
    """Seconds until the whole answer of one GET /api/task came, or None."""
    start = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=give_up) as s:
            s.settimeout(max(0.01, give_up - (time.monotonic() - start)))
            s.sendall(b"GET /api/task HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n" % port)
            reply = b""
            while True:
                s.settimeout(max(0.01, give_up - (time.monotonic() - start)))
                chunk = s.recv(65536)
                if not chunk:
                    break
                reply += chunk
    except OSError:
        return None
    if not reply.startswith(b"HTTP/1.1 200"):
        return None
    return time.monotonic() - start


def run_series(binary, load_name, script, requests, give_up):
    workdir = tempfile.mkdtemp(prefix="zibu-foreign-")
    os.chmod(workdir, 0o755)
    env = dict(os.environ, ZIBU_BENCH_DIR=workdir)
    server = subprocess.Popen([binary, "--serve", "8053"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, env=env, text=True)
    server.stdout.readline()  # the page folder
    port = int(server.stdout.readline().split()[1])
    loader = None
    try:
        if LOADS[load_name]:
            kind, count = LOADS[load_name]
            loader = subprocess.Popen(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                       "/usr/bin/python3", script, "load", kind, str(count), str(port)],
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            loader.stdout.readline()  # "ready": every connection was opened once
            time.sleep(TRICKLE_SECONDS + 0.5)  # a whole round of lines
        times = [fetch_once(port, give_up) for _ in range(requests)]
    finally:
        if loader:
            loader.stdin.close()
            loader.wait()
        server.stdin.close()
        server.wait()
        subprocess.run(["rm", "-rf", workdir])
    return times


def describe(times, give_up):
    answered = [t for t in times if t is not None]
    missing = len(times) - len(answered)
    if not answered:
        return "median      -     longest      -     no answer within %g s: %d of %d" % (give_up, missing, len(times))
    median = statistics.median([t if t is not None else float("inf") for t in times])
    longest = "> %g s" % give_up if missing else "%.1f ms" % (max(answered) * 1000)
    median_text = "> %g s" % give_up if median == float("inf") else "%.1f ms" % (median * 1000)
    return "median %10s  longest %10s  no answer within %g s: %d of %d" % (median_text, longest, give_up, missing,
                                                                            len(times))


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "load":
        load(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
        return
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("old", help="zibu_panel_bench of the build before")
    parser.add_argument("new", help="zibu_panel_bench of the build after")
    parser.add_argument("--loads", default=",".join(LOADS))
    parser.add_argument("--requests", type=int, default=30)
    parser.add_argument("--give-up", type=float, default=5.0)
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("needs root, to hold the connections as the user nobody")
    script = os.path.abspath(__file__)
    for round_, load_name in enumerate(args.loads.split(",")):
        builds = [("before", args.old), ("after", args.new)]
        if round_ % 2:
            builds.reverse()
        for label, binary in builds:
            times = run_series(binary, load_name, script, args.requests, args.give_up)
            print("%-12s %-7s %s" % (load_name, label, describe(times, args.give_up)), flush=True)


if __name__ == "__main__":
    main()
