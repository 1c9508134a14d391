#!/usr/bin/env python3
"""Start-up time and memory of the program beside the web engine's own browser.

Runs the program's test build and MiniBrowser (the browser that ships with
the web engine) in turns on the same page, each several times, on a private
Xvfb display with fresh user folders per run, and prints per browser:

  load   seconds from process start until the page's load event has fired
         (the page reports it to the server here, the same way in both);
  event  for the program also: seconds until its "load-finished" event;
  pss    proportional set size in MiB, summed over the browser and all its
         child processes (the engine's web and network processes), read from
         /proc/<pid>/smaps_rollup a moment after the load;

then the ratios program / MiniBrowser of the medians.

The page is served on 127.0.0.1 at the port of the test build's entry URL
(http://vaelt.localhost:<port>/dashboard); host names under .localhost reach
loopback in the engine.

  tests/bench/startup.py --program build/src/main/vaelt-desktop-test [--runs 5]
"""

import argparse
import http.server
import os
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
SETTLE_SECONDS = 1.0
LOAD_LIMIT_SECONDS = 60.0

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


def make_server(port, beacons):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_GET(self):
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


def pss_kib(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as rollup:
                for line in rollup:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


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


def measure(command, base_environment, beacons, tag, with_events):
    folder = tempfile.mkdtemp(prefix="vaelt-bench-")
    try:
        environment = dict(base_environment)
        for name in ("home", "config", "data", "cache", "runtime"):
            os.makedirs(os.path.join(folder, name), mode=0o700)
        environment.update({
            "HOME": os.path.join(folder, "home"),
            "XDG_CONFIG_HOME": os.path.join(folder, "config"),
            "XDG_DATA_HOME": os.path.join(folder, "data"),
            "XDG_CACHE_HOME": os.path.join(folder, "cache"),
            "XDG_RUNTIME_DIR": os.path.join(folder, "runtime"),
        })
        events = os.path.join(folder, "events.jsonl")
        if with_events:
            open(events, "w").close()
            environment["VAELT_TEST_EVENTS"] = events
        started = time.monotonic()
        process = subprocess.Popen(command, env=environment, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            deadline = started + LOAD_LIMIT_SECONDS
            event = wait_for_event(events, "load-finished", deadline) if with_events else None
            loaded = beacons.wait(tag, deadline)
            if loaded is None or (with_events and event is None):
                sys.exit(f"{command[0]}: the page did not finish loading within "
                         f"{LOAD_LIMIT_SECONDS:.0f} s (exit status {process.poll()})")
            time.sleep(SETTLE_SECONDS)
            pss = pss_kib(descendants(process.pid))
        finally:
            stop(process)
        return {"load": loaded - started,
                "event": (event - started) if event is not None else None,
                "pss": pss / 1024.0}
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def summary(values):
    return (f"median {statistics.median(values):8.3f}  mean {statistics.mean(values):8.3f}  "
            f"min {min(values):8.3f}  max {max(values):8.3f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True,
                        help="the program's test build (it writes the load-finished event)")
    parser.add_argument("--minibrowser", default=MINIBROWSER)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--port", type=int, default=47080,
                        help="the port of the test build's entry URL")
    arguments = parser.parse_args()
    for path in (arguments.program, arguments.minibrowser):
        if not os.access(path, os.X_OK):
            sys.exit(f"not an executable: {path}")

    beacons = Beacons()
    try:
        server = make_server(arguments.port, beacons)
    except OSError as error:
        sys.exit(f"cannot serve on 127.0.0.1:{arguments.port}: {error}")
    url = f"http://vaelt.localhost:{arguments.port}/dashboard"
    scratch = tempfile.mkdtemp(prefix="vaelt-bench-session-")
    xvfb = bus = None
    try:
        xvfb, display = start_display(scratch)
        environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8",
                       **display}
        bus, address = start_bus(scratch, environment)
        environment["DBUS_SESSION_BUS_ADDRESS"] = address

        results = {"program": [], "MiniBrowser": []}
        for run in range(arguments.runs):
            # The program opens its entry URL, whose page reports an empty
            # tag; MiniBrowser's tag goes into the fragment, which the page
            # sends along.
            beacons.forget("")
            results["program"].append(measure([arguments.program], environment, beacons, "", True))
            tag = f"#minibrowser-{run}"
            results["MiniBrowser"].append(
                measure([arguments.minibrowser, url + tag], environment, beacons, tag, False))
            print(f"run {run + 1}/{arguments.runs}: "
                  f"program load {results['program'][-1]['load']:.3f} s, "
                  f"{results['program'][-1]['pss']:.1f} MiB; "
                  f"MiniBrowser load {results['MiniBrowser'][-1]['load']:.3f} s, "
                  f"{results['MiniBrowser'][-1]['pss']:.1f} MiB", flush=True)
    finally:
        for process in (bus, xvfb):
            if process is not None:
                stop(process)
        server.shutdown()
        shutil.rmtree(scratch, ignore_errors=True)

    print(f"\n{arguments.runs} runs each, page {url}")
    for name, runs in results.items():
        print(f"{name}:")
        print(f"  load  (s)   {summary([r['load'] for r in runs])}")
        if runs[0]["event"] is not None:
            print(f"  event (s)   {summary([r['event'] for r in runs])}")
        print(f"  pss   (MiB) {summary([r['pss'] for r in runs])}")
    for metric, unit in (("load", "time to load"), ("pss", "memory (PSS)")):
        ours = statistics.median(r[metric] for r in results["program"])
        theirs = statistics.median(r[metric] for r in results["MiniBrowser"])
        print(f"ratio program / MiniBrowser, {unit}: {ours / theirs:.2f}")


if __name__ == "__main__":
    main()
