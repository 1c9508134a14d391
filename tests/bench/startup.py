#!/usr/bin/env python3
"""Start-up time and steady memory of the program beside other browsers.

Runs the program's test build, MiniBrowser (the browser that ships with the
web engine) and, when it is installed, Chromium's --app window in turns on
the same page, each several times, as real windows on one private Xvfb
display, with fresh user folders per run, and prints per browser:

  load    seconds from process start until the page's load event has fired
          (the page reports it to the server here, the same way in all);
  event   for the program also: seconds until its "load-finished" event;
  pss     proportional set size in MiB of the browser's whole process tree
          (its engine's web, network and GPU processes included), read from
          /proc/<pid>/smaps_rollup at several moments after the load, per
          process kind (main, web, network, gpu, other) and in total;
  steady  per run the median of the samples taken from --steady-from seconds
          after the load on, then the median over the runs: what a user who
          keeps the window open lives with;

then the ratios of the medians: program / MiniBrowser, program / Chromium.
PSS splits a page of a shared library among every process on the machine
that maps it, so the same browsers running elsewhere on the machine at the
time lower the figures: measure on an otherwise quiet machine, and trust the
medians over single samples.
With --breakdown it also prints where the memory of each process kind goes,
by kind of mapping (smaps), at the last sample.
With --phases it also prints where the time until the load goes, in seconds
from process start, medians over the runs: for the program from its own
"startup" events (main, context-built, toolkit-ready, web-context-ready,
loop-ready, window-created, web-process-up, request-started,
response-committed, load-finished; desktop/test_hooks.hpp says what each marks),
and for every browser as seen from outside: its first visible window (polled
with xdotool every 10 ms, so some 15 ms late), its network and web processes
(polled in its process tree every 2 ms), the page's request reaching the
server and its answer sent, and the load event's report.
With --leftover-folders N each run of the program (not of the other
browsers) finds N package folders that an earlier version left, of
--leftover-entries entries each, in a temporary folder of its own (TMPDIR),
and the report says when the program's start had swept them all: what a
start costs that has them to remove.
With --compare it measures further test builds in the same turns, to tell
builds apart on a machine whose load changes while it is measured; each
ratio also comes per run, where both met about the same machine.

The page is served on 127.0.0.1 at the port of the test build's entry URL
(http://vaelt.localhost:<port>/dashboard); host names under .localhost reach
loopback in all three browsers.

  tests/bench/startup.py --program build/programs/vaelt-desktop-test [--runs 5]
"""

import argparse
import collections
import http.server
import json
import os
import re
import secrets
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
CHROMIUM = "/usr/bin/chromium"
LOAD_LIMIT_SECONDS = 60.0
KINDS = ("main", "web", "network", "gpu", "other")
# The program's window: its inner size, which Chromium's window is given too.
WINDOW_SIZE = (1440, 900)

PAGE = b"""<!doctype html>
<html><head><meta charset="utf-8"><title>Vaelt dashboard</title>
<style>body { font: 16px sans-serif; margin: 24px; } a { display: block; margin: 8px 0; }</style>
</head><body>
<h1>Vaelt dashboard</h1>
<p>A page of the stand-in service, the same for every browser measured.</p>
<a href="/page/projects">Projects</a><a href="/page/members">Members</a>
<script>
  addEventListener("load", () => fetch("/bench/loaded?run=" + encodeURIComponent(location.hash)));
</script>
</body></html>
"""


class Requests:
    """When the server received each page request and sent its answer."""

    def __init__(self):
        self._lock = threading.Lock()
        self._seen = []

    def record(self, path, received, answered):
        with self._lock:
            self._seen.append((path, received, answered))

    def first(self, path, since):
        """The (received, answered) times of the first request for `path` since `since`."""
        with self._lock:
            for seen, received, answered in self._seen:
                if seen == path and received >= since:
                    return received, answered
        return None


class Beacons:
    """Times at which pages reported their load event, by run tag."""

    def __init__(self):
        self._cond = threading.Condition()
        self._times = {}

    def record(self, tag):
        with self._cond:
            self._times.setdefault(tag, time.monotonic())
            self._cond.notify_all()

    def forget(self, tag):
        with self._cond:
            self._times.pop(tag, None)

    def wait(self, tag, deadline):
        with self._cond:
            while tag not in self._times:
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self._cond.wait(left)
            return self._times[tag]


def make_server(port, beacons, requests):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_GET(self):
            received = time.monotonic()
            if self.path.startswith("/bench/loaded"):
                tag = self.path.partition("run=")[2]
                beacons.record(tag.replace("%23", "#"))
                body = b""
                kind = "text/plain"
            else:
                body = PAGE
                kind = "text/html; charset=utf-8"
            self.send_response(200)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(body)
            self.wfile.flush()
            requests.record(self.path, received, time.monotonic())

        def log_message(self, *args):
            pass

    http.server.ThreadingHTTPServer.allow_reuse_address = True
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def wildcard_cookie_file(path):
    """An X authority file whose one cookie fits every display."""
    field = lambda data: struct.pack(">H", len(data)) + data
    cookie = secrets.token_bytes(16)
    with open(path, "wb") as out:
        out.write(b"\xff\xff" + field(b"") + field(b"") + field(b"MIT-MAGIC-COOKIE-1") + field(cookie))


def start_display(folder):
    authority = os.path.join(folder, "xauthority")
    wildcard_cookie_file(authority)
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24",
         "-nolisten", "tcp", "-auth", authority, "-noreset"],
        pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        start_new_session=True)
    os.close(write_end)
    with os.fdopen(read_end) as numbers:
        number = numbers.readline().strip()
    if not number.isdigit():
        stop(xvfb)
        sys.exit("Xvfb did not start")
    return xvfb, {"DISPLAY": ":" + number, "XAUTHORITY": authority}


def start_bus(folder, environment):
    read_end, write_end = os.pipe()
    daemon = subprocess.Popen(
        ["dbus-daemon", "--session", "--nofork", "--nopidfile",
         "--address=unix:path=" + os.path.join(folder, "bus"), "--print-address=" + str(write_end)],
        pass_fds=[write_end], env=environment, stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL, start_new_session=True)
    os.close(write_end)
    with os.fdopen(read_end) as addresses:
        address = addresses.readline().strip()
    if not address:
        stop(daemon)
        sys.exit("the session bus did not start")
    return daemon, address


def stop(process):
    """Ends a process started in a session of its own, and its group."""
    if process.poll() is None:
        try:
            os.killpg(process.pid, signal.SIGTERM)
            process.wait(timeout=5)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            pass
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()


def descendants(root):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rpartition(")")[2].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append(int(entry))
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def process_kind(pid, root):
    """main, web, network, gpu or other, from the process's command line."""
    if pid == root:
        return "main"
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
            words = cmdline.read().decode(errors="replace").split("\0")
    except OSError:
        return "other"
    # Chromium's zygote children rewrite their command line into one string.
    line = " ".join(words)
    program = os.path.basename(words[0])
    if program == "WebKitWebProcess" or "--type=renderer" in line:
        return "web"
    if program == "WebKitNetworkProcess" or "network.mojom.NetworkService" in line:
        return "network"
    if program == "WebKitGPUProcess" or "--type=gpu-process" in line:
        return "gpu"
    return "other"


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as rollup:
            for line in rollup:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def sample(root):
    """PSS in MiB per process kind of the tree under `root`."""
    kinds = dict.fromkeys(KINDS, 0.0)
    for pid in descendants(root):
        kinds[process_kind(pid, root)] += pss_kib(pid) / 1024.0
    return kinds


GL_NAMES = ("libLLVM", "/dri/", "libgallium", "libGL", "libEGL", "libGLES", "libgbm", "libepoxy",
            "libvulkan", "libz3", "libdrm", "libglapi", "/dev/dri/", "libswiftshader",
            "libvk_swiftshader", "libvulkan")
ENGINE_NAMES = ("libwebkit2gtk", "libjavascriptcoregtk", "/chromium/chromium", "/chromium/lib",
                "WebKitWebProcess", "WebKitNetworkProcess", "WebKitGPUProcess")
FONT_SUFFIXES = (".ttf", ".otf", ".ttc", ".pcf", ".pcf.gz", ".pfb", ".woff", ".woff2")


def mapping_kind(name, permissions):
    """The kind of one mapping of /proc/<pid>/smaps, by its name."""
    if name == "[heap]":
        return "malloc heap"
    if name.startswith("[stack"):
        return "stacks"
    if name.startswith("["):
        return "kernel"
    if name == "" or name.startswith("[anon"):
        # The engines' JavaScript heaps, their JIT code and malloc's own
        # mmapped blocks all land here; only executable pages tell JIT code.
        return "JIT code" if "x" in permissions else "anonymous (JS heap, malloc, buffers)"
    if "memfd:" in name or name.startswith(("/SYSV", "/dev/shm", "/memfd")):
        return "shared memory"
    if any(part in name for part in GL_NAMES):
        return "GL and driver"
    if any(part in name for part in ENGINE_NAMES):
        return "engine code"
    if name.endswith(FONT_SUFFIXES) or "/fonts/" in name or "fontconfig" in name:
        return "fonts"
    if ".so" in name or os.access(name, os.X_OK):
        return "other libraries"
    return "caches and data files"


def breakdown(root):
    """PSS in MiB per process kind and mapping kind."""
    result = collections.defaultdict(collections.Counter)
    header = re.compile(r"^[0-9a-f]+-[0-9a-f]+ (\S+) \S+ \S+ \S+ *(.*)$")
    for pid in descendants(root):
        kind = process_kind(pid, root)
        current = None
        try:
            with open(f"/proc/{pid}/smaps") as smaps:
                for line in smaps:
                    matched = header.match(line)
                    if matched:
                        current = mapping_kind(matched.group(2).strip(), matched.group(1))
                    elif line.startswith("Pss:") and current is not None:
                        result[kind][current] += int(line.split()[1]) / 1024.0
        except OSError:
            pass
    return result


def child_pids(pid):
    """The children of `pid`, from the children lists of its threads."""
    found = []
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return found
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/children") as children:
                found.extend(int(word) for word in children.read().split())
        except OSError:
            pass
    return found


class Watcher:
    """Notes, from outside, when a browser's window first shows and when its
    web and network processes first appear."""

    def __init__(self, root, environment):
        self.root = root
        self.environment = environment
        self.seen = {}
        self._stop = threading.Event()
        self._threads = [threading.Thread(target=self._processes, daemon=True),
                         threading.Thread(target=self._window, daemon=True)]
        for thread in self._threads:
            thread.start()

    def stop(self):
        self._stop.set()
        for thread in self._threads:
            thread.join()

    def _processes(self):
        while not self._stop.is_set() and not {"web", "network"} <= self.seen.keys():
            todo = [self.root]
            while todo:
                pid = todo.pop()
                children = child_pids(pid)
                todo.extend(children)
                for child in children:
                    kind = process_kind(child, self.root)
                    if kind in ("web", "network"):
                        self.seen.setdefault(kind, time.monotonic())
            time.sleep(0.002)

    def _window(self):
        while not self._stop.is_set() and "window" not in self.seen:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.root)],
                                   env=self.environment, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL)
            if found.stdout.strip():
                self.seen.setdefault("window", time.monotonic())
            time.sleep(0.01)


def program_phases(path):
    """The program's start-up phases from its events: name -> monotonic seconds."""
    phases = {}
    with open(path) as events:
        for line in events:
            try:
                event = json.loads(line)
            except ValueError:
                continue
            if event.get("event") == "startup":
                phases.setdefault(event["phase"], event["monotonic"])
    return phases


def wait_for_event(path, name, deadline):
    while time.monotonic() < deadline:
        try:
            with open(path) as events:
                for line in events:
                    if f'"event":"{name}"' in line.replace(" ", ""):
                        return time.monotonic()
        except OSError:
            pass
        time.sleep(0.005)
    return None


# Older than the day after which a start takes an unheld package folder
# that an installer may have run from.
LEFTOVER_AGE_SECONDS = 2 * 24 * 3600


def make_leftovers(temp, count, entries):
    """`count` package folders of an earlier version in `temp`, of `entries`
    entries each (folders of up to 99 files), unheld and two days old."""
    made = []
    for index in range(count):
        folder = os.path.join(temp, f"Vaelt-0.2.2-updater-Left{index:02d}")
        os.mkdir(folder, 0o700)
        left, sub = entries, 0
        while left > 0:
            inner = os.path.join(folder, f"d{sub}")
            os.mkdir(inner)
            left -= 1
            for number in range(min(99, left)):
                with open(os.path.join(inner, f"f{number}"), "wb") as file:
                    file.write(b"x")
            left -= min(99, left)
            sub += 1
        old = time.time() - LEFTOVER_AGE_SECONDS
        os.utime(folder, (old, old))
        made.append(folder)
    return made


class SweepWatch:
    """When the first and the last of the leftover folders went, polled
    every 20 ms."""

    def __init__(self, paths):
        self.paths = list(paths)
        self.first_gone_at = None
        self.gone_at = None
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._watch, daemon=True)
        self._thread.start()

    def _watch(self):
        while not self._stop.is_set():
            there = sum(os.path.exists(path) for path in self.paths)
            if there < len(self.paths) and self.first_gone_at is None:
                self.first_gone_at = time.monotonic()
            if there == 0:
                self.gone_at = time.monotonic()
                return
            time.sleep(0.02)

    def wait(self, deadline):
        """Gives the times the first and the last went (None: not yet),
        waiting for the last until `deadline` at most."""
        self._thread.join(max(0.0, deadline - time.monotonic()))
        self._stop.set()
        self._thread.join()
        return self.first_gone_at, self.gone_at


def measure(command, base_environment, beacons, requests, tag, with_events, samples,
            with_breakdown, with_phases, leftovers=(0, 0)):
    folder = tempfile.mkdtemp(prefix="vaelt-bench-")
    try:
        environment = dict(base_environment)
        for name in ("home", "config", "data", "cache", "runtime", "profile", "tmp"):
            os.makedirs(os.path.join(folder, name), mode=0o700)
        environment.update({
            "HOME": os.path.join(folder, "home"),
            "XDG_CONFIG_HOME": os.path.join(folder, "config"),
            "XDG_DATA_HOME": os.path.join(folder, "data"),
            "XDG_CACHE_HOME": os.path.join(folder, "cache"),
            "XDG_RUNTIME_DIR": os.path.join(folder, "runtime"),
            "TMPDIR": os.path.join(folder, "tmp"),
        })
        left = make_leftovers(environment["TMPDIR"], *leftovers) if with_events else []
        # What was just written goes to the disk before the start, with or
        # without leftovers, so that the start does not meet its write-back.
        if with_events:
            os.sync()
        command = [word.replace("{profile}", os.path.join(folder, "profile")) for word in command]
        events = os.path.join(folder, "events.jsonl")
        if with_events:
            open(events, "w").close()
            environment["VAELT_TEST_EVENTS"] = events
        started = time.monotonic()
        process = subprocess.Popen(command, env=environment, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True)
        watcher = Watcher(process.pid, environment) if with_phases else None
        sweep = SweepWatch(left) if left else None
        phases = None
        try:
            deadline = started + LOAD_LIMIT_SECONDS
            event = wait_for_event(events, "load-finished", deadline) if with_events else None
            loaded = beacons.wait(tag, deadline)
            if loaded is None or (with_events and event is None):
                sys.exit(f"{command[0]}: the page did not finish loading within "
                         f"{LOAD_LIMIT_SECONDS:.0f} s (exit status {process.poll()})")
            if with_phases:
                watcher.stop()
                phases = {f"outside: {name}": at - started for name, at in watcher.seen.items()}
                request = requests.first("/dashboard", started)
                if request is not None:
                    phases["outside: request received"] = request[0] - started
                    phases["outside: answer sent"] = request[1] - started
                phases["outside: load reported"] = loaded - started
                if with_events:
                    phases.update({name: at - started
                                   for name, at in program_phases(events).items()})
            taken = []
            for after in samples:
                time.sleep(max(0.0, loaded + after - time.monotonic()))
                taken.append(sample(process.pid))
            where = breakdown(process.pid) if with_breakdown else None
            first, last = sweep.wait(time.monotonic() + LOAD_LIMIT_SECONDS) if sweep else (None,
                                                                                          None)
            if process.poll() is not None:
                sys.exit(f"{command[0]}: ended while it was measured "
                         f"(exit status {process.returncode})")
        finally:
            if watcher is not None:
                watcher.stop()
            stop(process)
        return {"load": loaded - started,
                "swept": None if not left else tuple(
                    (at - started) if at is not None else -1 for at in (first, last)),
                "phases": phases,
                "event": (event - started) if event is not None else None,
                "samples": taken,
                "breakdown": where}
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def total(kinds):
    return sum(kinds.values())


def steady(run, samples, steady_from):
    """The median of a run's samples taken from `steady_from` seconds on."""
    late = [total(kinds) for after, kinds in zip(samples, run["samples"]) if after >= steady_from]
    return statistics.median(late)


def summary(values):
    return (f"median {statistics.median(values):8.3f}  mean {statistics.mean(values):8.3f}  "
            f"min {min(values):8.3f}  max {max(values):8.3f}")


OUTSIDE_PHASES = ("outside: window", "outside: network", "outside: web",
                  "outside: request received", "outside: answer sent", "outside: load reported")


def report_phases(results):
    """One table: a row per phase, a column per browser, medians from process start."""
    names = list(results)
    program_names = []
    own = [run for name in names if name not in ("MiniBrowser", "Chromium") for run in results[name]]
    for run in own:
        for phase in sorted((run["phases"] or {}).items(), key=lambda item: item[1]):
            if not phase[0].startswith("outside") and phase[0] not in program_names:
                program_names.append(phase[0])
    print("\nphases, seconds from process start (medians over the runs; n = runs that saw it):")
    print(f"  {'phase':34}" + "".join(f"{name:>18}" for name in names))
    for phase in program_names + list(OUTSIDE_PHASES):
        cells = []
        for name in names:
            values = [r["phases"][phase] for r in results[name] if phase in r["phases"]]
            cells.append(f"{statistics.median(values):10.3f} (n={len(values)})" if values
                         else f"{'-':>18}")
        print(f"  {phase:34}" + "".join(f"{cell:>18}" for cell in cells))


def report(name, runs, samples, steady_from, with_breakdown):
    print(f"{name}:")
    print(f"  load  (s)     {summary([r['load'] for r in runs])}")
    if runs[0]["event"] is not None:
        print(f"  event (s)     {summary([r['event'] for r in runs])}")
    if runs[0].get("swept") is not None:
        # -1: not gone within the load limit after the samples.
        print("  leftover package folders, the first and the last gone (s after start, per "
              "run): " + ", ".join(f"{first:.2f}/{last:.2f}" for first, last in
                                   (r["swept"] for r in runs)))
    present = [kind for kind in KINDS if any(s[kind] > 0 for r in runs for s in r["samples"])]
    print("  pss (MiB, medians over the runs)  " +
          "".join(f"{kind:>9}" for kind in present) + f"{'total':>9}")
    for index, after in enumerate(samples):
        cells = "".join(f"{statistics.median(r['samples'][index][kind] for r in runs):9.1f}"
                        for kind in present)
        whole = statistics.median(total(r["samples"][index]) for r in runs)
        print(f"    {after:5.1f} s after load" + " " * 15 + cells + f"{whole:9.1f}")
    print(f"  steady pss (MiB) {summary([steady(r, samples, steady_from) for r in runs])}")
    if with_breakdown:
        print(f"  where it goes {samples[-1]:.0f} s after load (MiB, medians over the runs):")
        for kind in present:
            mappings = collections.Counter()
            names = {name for r in runs for name in r["breakdown"][kind]}
            for mapping in names:
                mappings[mapping] = statistics.median(r["breakdown"][kind][mapping] for r in runs)
            parts = ", ".join(f"{mapping} {size:.1f}" for mapping, size in mappings.most_common()
                              if size >= 0.05)
            print(f"    {kind}: {parts}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True,
                        help="the program's test build (it writes the load-finished event)")
    parser.add_argument("--minibrowser", default=MINIBROWSER)
    parser.add_argument("--chromium", default=CHROMIUM,
                        help="Chromium's executable; measured when it exists")
    parser.add_argument("--no-chromium", action="store_true", help="leave Chromium out")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--samples", default="1,5,10,20",
                        help="seconds after the load at which memory is sampled")
    parser.add_argument("--steady-from", type=float, default=5.0,
                        help="samples from this many seconds after the load on make the steady "
                             "state")
    parser.add_argument("--breakdown", action="store_true",
                        help="also print memory by process and mapping kind")
    parser.add_argument("--compare", action="append", default=[], metavar="PROGRAM",
                        help="another test build measured in the same turns (repeatable), "
                             "named by its file name: to compare builds on one noisy machine")
    parser.add_argument("--phases", action="store_true",
                        help="also print where the time until the load goes, by phase")
    parser.add_argument("--port", type=int, default=47080,
                        help="the port of the test build's entry URL")
    parser.add_argument("--leftover-folders", type=int, default=0, metavar="N",
                        help="package folders an earlier version left, for the program's start "
                             "to sweep")
    parser.add_argument("--leftover-entries", type=int, default=10000,
                        help="entries in each leftover package folder")
    arguments = parser.parse_args()
    samples = sorted(float(after) for after in arguments.samples.split(","))
    if not any(after >= arguments.steady_from for after in samples):
        sys.exit("no sample falls into the steady state: raise a sample or lower --steady-from")
    for path in (arguments.program, arguments.minibrowser, *arguments.compare):
        if not os.access(path, os.X_OK):
            sys.exit(f"not an executable: {path}")
    with_chromium = not arguments.no_chromium and os.access(arguments.chromium, os.X_OK)

    if arguments.phases and shutil.which("xdotool") is None:
        sys.exit("--phases needs xdotool")
    beacons = Beacons()
    requests = Requests()
    try:
        server = make_server(arguments.port, beacons, requests)
    except OSError as error:
        sys.exit(f"cannot serve on 127.0.0.1:{arguments.port}: {error}")
    url = f"http://vaelt.localhost:{arguments.port}/dashboard"
    scratch = tempfile.mkdtemp(prefix="vaelt-bench-session-")
    xvfb = bus = None
    builds = {"program": arguments.program}
    for path in arguments.compare:
        builds[f"{os.path.basename(path)} #{len(builds)}"] = path
    browsers = [*builds, "MiniBrowser"] + (["Chromium"] if with_chromium else [])
    results = {name: [] for name in browsers}
    try:
        xvfb, display = start_display(scratch)
        environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8",
                       **display}
        bus, address = start_bus(scratch, environment)
        environment["DBUS_SESSION_BUS_ADDRESS"] = address

        for run in range(arguments.runs):
            line = []
            # A different browser goes first in each run, so that none always
            # meets a machine the one before has just left busy.
            for name in browsers[run % len(browsers):] + browsers[:run % len(browsers)]:
                if name in builds:
                    # The program opens its entry URL, whose page reports an
                    # empty tag; the others' tag goes into the fragment, which
                    # the page sends along.
                    beacons.forget("")
                    command, tag, events = [builds[name]], "", True
                elif name == "MiniBrowser":
                    tag = f"#minibrowser-{run}"
                    command, events = [arguments.minibrowser, url + tag], False
                else:
                    tag = f"#chromium-{run}"
                    command = [arguments.chromium, "--user-data-dir={profile}", "--no-first-run",
                               "--disable-background-networking", "--disable-component-update",
                               "--disable-sync",
                               f"--window-size={WINDOW_SIZE[0]},{WINDOW_SIZE[1]}",
                               f"--app={url}{tag}"]
                    if os.geteuid() == 0:
                        command.insert(1, "--no-sandbox")
                    events = False
                result = measure(command, environment, beacons, requests, tag, events, samples,
                                 arguments.breakdown, arguments.phases,
                                 (arguments.leftover_folders, arguments.leftover_entries))
                results[name].append(result)
                line.append(f"{name} load {result['load']:.3f} s, steady "
                            f"{steady(result, samples, arguments.steady_from):.1f} MiB")
            print(f"run {run + 1}/{arguments.runs}: " + "; ".join(line), flush=True)
    finally:
        for process in (bus, xvfb):
            if process is not None:
                stop(process)
        server.shutdown()
        shutil.rmtree(scratch, ignore_errors=True)

    print(f"\n{arguments.runs} runs each, page {url}; samples at "
          f"{', '.join(f'{after:g}' for after in samples)} s after the load; steady state from "
          f"{arguments.steady_from:g} s on")
    for name, runs in results.items():
        report(name, runs, samples, arguments.steady_from, arguments.breakdown)
    if arguments.phases:
        report_phases(results)
    medians = {name: {"load": statistics.median(r["load"] for r in runs),
                      "steady": statistics.median(steady(r, samples, arguments.steady_from)
                                                  for r in runs)}
               for name, runs in results.items()}
    def run_value(run, metric):
        return run["load"] if metric == "load" else steady(run, samples, arguments.steady_from)

    for build in builds:
        for other in browsers[len(builds):]:
            for metric, unit in (("load", "time to load"), ("steady", "steady memory (PSS)")):
                ratio = medians[build][metric] / medians[other][metric]
                # The same ratio within each run, where both met about the
                # same machine (its load, and the other programs sharing the
                # pages PSS divides): its spread shows the noise.
                within = sorted(run_value(mine, metric) / run_value(theirs, metric)
                                for mine, theirs in zip(results[build], results[other]))
                line = (f"ratio {build} / {other}, {unit}: {ratio:.2f} (within each run: median "
                        f"{statistics.median(within):.2f}, min {within[0]:.2f}, "
                        f"max {within[-1]:.2f})")
                print(line)


if __name__ == "__main__":
    main()
