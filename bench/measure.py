#!/usr/bin/env python3
"""Runs benchmark contenders interleaved and reports what the benches report.

    measure.py [--rounds N] [--warm N] [--ratio A/B]... [--before CMD]
               [--until TEXT] --case NAME -- ARGV... [--case NAME -- ARGV...]...

The options come before the cases: a case's argument vector runs up to the
next --case, so an option after a case would be taken as its argument.

Every round runs each case once, in an order rotated from round to round so
that no case always runs first or last on a busy machine. Each run is one
process (its own argument vector, no shell), timed by wall clock. Its peak
resident memory is what GNU time (/usr/bin/time, the Debian package "time")
reports for it: the largest of the program and the children it waited for.
GNU time starts the program from its own small process; a child forked from
this Python process would count Python's pages (about 15 MiB) before its
exec as the program's. Before the rounds each case runs --warm times
untimed (caches, first-open work). --before runs a shell command before every
timed run (for example dropping the page cache), outside the time.

Printed: per case the median, lowest and highest wall time in ms and the
largest peak RSS in KiB; per --ratio A/B the median of A/B taken within each
round (a pair measured side by side), with the lowest and highest; the same
for the CPU time (user + system, in microseconds from the kernel, of the
program and the children it waited for), which a busy machine disturbs less
than the wall time; and the machine's load (1-minute average) at the start,
median over the runs, and at the end. A run that exits non-zero is reported
and fails the measurement.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

GNU_TIME = "/usr/bin/time"


def parse(argv):
    opts = {"rounds": 7, "warm": 1, "ratios": [], "before": None, "until": None, "cases": []}
    i = 0
    while i < len(argv):
        a = argv[i]
        if a == "--rounds":
            opts["rounds"] = int(argv[i + 1])
            i += 2
        elif a == "--warm":
            opts["warm"] = int(argv[i + 1])
            i += 2
        elif a == "--ratio":
            opts["ratios"].append(tuple(argv[i + 1].split("/", 1)))
            i += 2
        elif a == "--before":
            opts["before"] = argv[i + 1]
            i += 2
        elif a == "--until":
            opts["until"] = argv[i + 1]
            i += 2
        elif a == "--case":
            name = argv[i + 1]
            if argv[i + 2] != "--":
                sys.exit("measure.py: --case NAME must be followed by --")
            j = i + 3
            while j < len(argv) and argv[j] != "--case":
                j += 1
            opts["cases"].append((name, argv[i + 3:j]))
            i = j
        else:
            sys.exit("measure.py: unknown argument " + a)
    if not opts["cases"]:
        sys.exit("measure.py: no --case given")
    return opts


def load():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def waited(proc):
    """The exit status and the CPU ms (user + system) of a started process
    and every child it waited for, from the kernel's account of it."""
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    return proc.returncode, (usage.ru_utime + usage.ru_stime) * 1000


def run_once(argv, before, until=None):
    """Wall ms, peak RSS (KiB), with `until` the ms to the first output line
    holding it, and CPU ms, of one run of argv."""
    if before:
        subprocess.run(before, shell=True, check=False)
    with tempfile.NamedTemporaryFile("r", prefix="measure-rss-") as report:
        # GNU time writes its report (the peak RSS in KiB) to its own file,
        # so that the program's standard error stays the program's.
        timed = [GNU_TIME, "-f", "%M", "-o", report.name] + argv
        until_ms = None
        tail = []
        start = time.monotonic()
        if until is None:
            with subprocess.Popen(timed, stdout=subprocess.DEVNULL) as proc:
                code, cpu = waited(proc)
        else:
            wanted = until.encode()
            with subprocess.Popen(timed, stdout=subprocess.PIPE, stderr=subprocess.STDOUT) as proc:
                for line in proc.stdout:
                    if until_ms is None and wanted in line:
                        until_ms = (time.monotonic() - start) * 1000
                    tail = (tail + [line.decode(errors="replace").rstrip("\n")])[-10:]
                code, cpu = waited(proc)
        wall = (time.monotonic() - start) * 1000
        lines = report.read().split()
    if code != 0:
        sys.exit("measure.py: %s exited with %d%s" % (" ".join(argv), code,
                                                      "".join("\n  " + t for t in tail)))
    if until is not None and until_ms is None:
        sys.exit("measure.py: %s printed no line holding %r%s" % (" ".join(argv), until,
                                                                  "".join("\n  " + t for t in tail)))
    if not lines or not lines[-1].isdigit():
        sys.exit("measure.py: GNU time gave no peak RSS for %s" % " ".join(argv))
    return wall, int(lines[-1]), until_ms, cpu


def report(title, names, ratios, walls, rss, runs):
    """The medians of one kind of time per case, then its ratios; without
    `rss`, no peak RSS."""
    if title:
        print(title)
    width = max(len(n) for n in names)
    for n in names:
        w = walls[n]
        print("%-*s  median %8.1f ms  (%.1f .. %.1f over %d runs)%s"
              % (width, n, statistics.median(w), min(w), max(w), runs,
                 "  peak RSS %d KiB" % max(rss[n]) if rss else ""))
    for a, b in ratios:
        pairs = [x / y for x, y in zip(walls[a], walls[b]) if y > 0]
        print("ratio %s / %s: median %.2f (%.2f .. %.2f over %d pairs)"
              % (a, b, statistics.median(pairs), min(pairs), max(pairs), len(pairs)))


def main():
    opts = parse(sys.argv[1:])
    if not os.access(GNU_TIME, os.X_OK):
        sys.exit("measure.py: needs GNU time at %s (Debian package \"time\")" % GNU_TIME)
    cases = opts["cases"]
    names = [n for n, _ in cases]
    for a, b in opts["ratios"]:
        if a not in names or b not in names:
            sys.exit("measure.py: ratio %s/%s names an unknown case" % (a, b))
    start_load = load()
    for _, argv in cases:
        for _ in range(opts["warm"]):
            run_once(argv, None, opts["until"])
    walls = {n: [] for n in names}
    untils = {n: [] for n in names}
    rss = {n: [] for n in names}
    cpus = {n: [] for n in names}
    loads = []
    for r in range(opts["rounds"]):
        order = cases[r % len(cases):] + cases[:r % len(cases)]
        for name, argv in order:
            wall, peak, until_ms, cpu = run_once(argv, opts["before"], opts["until"])
            walls[name].append(wall)
            cpus[name].append(cpu)
            untils[name].append(until_ms)
            rss[name].append(peak)
            loads.append(load())
    end_load = load()
    print("load (1-min average): %.1f at the start, %.1f median over the runs, %.1f at the end; %d CPUs"
          % (start_load, statistics.median(loads), end_load, os.cpu_count()))
    if opts["until"] is None:
        report(None, names, opts["ratios"], walls, rss, opts["rounds"])
    else:
        report("to the first line holding %r:" % opts["until"], names, opts["ratios"], untils, rss,
               opts["rounds"])
        report("to the end of the run:", names, opts["ratios"], walls, rss, opts["rounds"])
    report("CPU time (user + system):", names, opts["ratios"], cpus, None, opts["rounds"])


if __name__ == "__main__":
    main()
