"""What the full-disk checks share: the older release's data file, the panel's
requests, filling a disk, starting the program and the namespace they run in."""
import http.client
import os
import signal
import subprocess
import sys
import time

SKIP = 77


def leb128(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        out.append(b | (0x80 if n else 0))
        if not n:
            return bytes(out)


def legacy_entries(entries):
    """The older release's data file: integer entries of type 1."""
    data = bytearray()
    for key, value in entries:
        k = key.encode()
        v = leb128(value)
        data += bytes([1]) + leb128(len(k)) + k + leb128(len(v)) + v
    return bytes(data)


def request(method, path, timeout=10):
    conn = http.client.HTTPConnection("127.0.0.1", 8053, timeout=timeout)
    try:
        conn.request(method, path, body=b"" if method != "GET" else None)
        response = conn.getresponse()
        return response.status, response.read()
    finally:
        conn.close()


def fill_leaving(path, room=0):
    """Writes `path` until the disk is full, then gives `room` bytes back."""
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    chunk = 1 << 16
    try:
        while chunk > 0:
            try:
                if os.write(fd, b"x" * chunk) <= 0:
                    chunk //= 2
            except OSError:
                chunk //= 2
        if room:
            size = os.fstat(fd).st_size
            os.ftruncate(fd, max(0, size - room))
    finally:
        os.close(fd)


class Checks:
    """Prints each check as an "ok" or "FAIL" line and keeps what failed."""

    def __init__(self):
        self.failures = []

    def expect(self, condition, what):
        print(("ok   " if condition else "FAIL ") + what, flush=True)
        if not condition:
            self.failures.append(what)


def start_xvfb():
    """An X server of our own, its number chosen by itself: (process, display)."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as r:
        return xvfb, ":" + r.readline().strip()


class ProgramBase:
    """The program with a home of its own and every remote endpoint pointed at
    a dead local port; stderr goes to a file in the home."""
    hidden = ("HOME", "DISPLAY")

    def __init__(self, exe, root, home, display):
        self.exe, self.root, self.home, self.display = exe, root, home, display
        self.process = None
        self.stderr_path = os.path.join(home, "stderr.txt")
        self.stderr_start = 0

    def env(self):
        dead = "https://127.0.0.1:9"
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_") and k not in self.hidden}
        run = os.path.join(self.home, "run")
        os.makedirs(run, mode=0o700, exist_ok=True)
        env.update(HOME=self.home, DISPLAY=self.display, XDG_RUNTIME_DIR=run, NO_AT_BRIDGE="1",
                   XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                   XDG_DATA_HOME=os.path.join(self.home, ".local/share"),
                   XDG_CACHE_HOME=os.path.join(self.home, ".cache"))
        for name in ("API", "LIVE", "PASSPORT", "SPACE", "MAIN", "LIVEROOM", "POST", "SITE"):
            env["ZIBU_ENDPOINT_" + name] = dead
        return env

    def launch(self):
        env = self.env()
        err = open(self.stderr_path, "ab")
        self.process = subprocess.Popen([self.exe], cwd=self.root, env=env, stdin=subprocess.DEVNULL,
                                        stdout=err, stderr=err)

    def alive(self):
        return self.process is not None and self.process.poll() is None

    def stop(self):
        if not self.alive():
            return self.process.returncode if self.process else None
        self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return None

    def stderr(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            f.seek(self.stderr_start)
            return f.read()


def rerun_in_namespace(mark, script, args):
    """Runs `script` again in a private mount and network namespace with
    `mark` set; 77 with the reason when the machine refuses one."""
    # A machine (a container, say) may refuse namespaces even to root.
    probe = subprocess.run(["unshare", "-n", "-m", "--propagation", "private", "true"], capture_output=True, text=True)
    if probe.returncode != 0:
        print("skipped: no private namespace here: " + probe.stderr.strip())
        return SKIP
    env = dict(os.environ, **{mark: "1"})
    return subprocess.run(["unshare", "-n", "-m", "--propagation", "private", sys.executable, os.path.abspath(script)]
                          + list(args), env=env).returncode
