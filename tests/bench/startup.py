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

The page is served on 127.0.0.1 at the port of the test build's entry URL
(http://vaelt.localhost:<port>/dashboard); host names under .localhost reach
loopback in all three browsers.

  tests/bench/startup.py --program build/programs/vaelt-desktop-test [--runs 5]
"""

import argparse
import collections
import http.server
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


def measure(command, base_environment, beacons, tag, with_events, samples, with_breakdown):
    folder = tempfile.mkdtemp(prefix="vaelt-bench-")
    try:
        environment = dict(base_environment)
        for name in ("home", "config", "data", "cache", "runtime", "profile"):
            os.makedirs(os.path.join(folder, name), mode=0o700)
        environment.update({
            "HOME": os.path.join(folder, "home"),
            "XDG_CONFIG_HOME": os.path.join(folder, "config"),
            "XDG_DATA_HOME": os.path.join(folder, "data"),
            "XDG_CACHE_HOME": os.path.join(folder, "cache"),
            "XDG_RUNTIME_DIR": os.path.join(folder, "runtime"),
        })
        command = [word.replace("{profile}", os.path.join(folder, "profile")) for word in command]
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
            taken = []
            for after in samples:
                time.sleep(max(0.0, loaded + after - time.monotonic()))
                taken.append(sample(process.pid))
            where = breakdown(process.pid) if with_breakdown else None
            if process.poll() is not None:
                sys.exit(f"{command[0]}: ended while it was measured "
                         f"(exit status {process.returncode})")
        finally:
            stop(process)
        return {"load": loaded - started,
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


def report(name, runs, samples, steady_from, with_breakdown):
    print(f"{name}:")
    print(f"  load  (s)     {summary([r['load'] for r in runs])}")
    if runs[0]["event"] is not None:
        print(f"  event (s)     {summary([r['event'] for r in runs])}")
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
    parser.add_argument("--port", type=int, default=47080,
                        help="the port of the test build's entry URL")
    arguments = parser.parse_args()
    samples = sorted(float(after) for after in arguments.samples.split(","))
    if not any(after >= arguments.steady_from for after in samples):
        sys.exit("no sample falls into the steady state: raise a sample or lower --steady-from")
    for path in (arguments.program, arguments.minibrowser):
        if not os.access(path, os.X_OK):
            sys.exit(f"not an executable: {path}")
    with_chromium = not arguments.no_chromium and os.access(arguments.chromium, os.X_OK)

    beacons = Beacons()
    try:
        server = make_server(arguments.port, beacons)
    except OSError as error:
        sys.exit(f"cannot serve on 127.0.0.1:{arguments.port}: {error}")
    url = f"http://vaelt.localhost:{arguments.port}/dashboard"
    scratch = tempfile.mkdtemp(prefix="vaelt-bench-session-")
    xvfb = bus = None
    browsers = ["program", "MiniBrowser"] + (["Chromium"] if with_chromium else [])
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
                if name == "program":
                    # The program opens its entry URL, whose page reports an
                    # empty tag; the others' tag goes into the fragment, which
                    # the page sends along.
                    beacons.forget("")
                    command, tag, events = [arguments.program], "", True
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
                result = measure(command, environment, beacons, tag, events, samples,
                                 arguments.breakdown)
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
    medians = {name: {"load": statistics.median(r["load"] for r in runs),
                      "steady": statistics.median(steady(r, samples, arguments.steady_from)
                                                  for r in runs)}
               for name, runs in results.items()}
    for other in browsers[1:]:
        for metric, unit in (("load", "time to load"), ("steady", "steady memory (PSS)")):
            ratio = medians["program"][metric] / medians[other][metric]
            print(f"ratio program / {other}, {unit}: {ratio:.2f}")


if __name__ == "__main__":
    main()
