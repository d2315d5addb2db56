#!/usr/bin/env python3
"""Soak run: kortan-gpu against the local pool simulator for a long while
(30 minutes by default) with a job change every second and each stratum
connection dropped 20 seconds after it was accepted. Samples the resident
sets of both processes, compares the accepted and rejected counts of both
sides, and judges every submit of the simulator's event log again with the
simulator's -verify mode (the project's proof of work on the header of the
job's newjob line). Not part of CI; run it by hand, e.g.

    nice tools/soak.py --build build --minutes 30

The logs, the samples (rss.csv) and the report (report.json) go to --out.
Exit code 0 when every verdict re-verifies, the miner ended cleanly and
the counters agree; 1 otherwise.
"""

import argparse
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "blackbox"))
from procmem import Sampler  # noqa: E402

USER, WORKER = "1S01abc", "soak"
# The simulator's first share target and its raises: shares flow fast right
# after each login and slow down as the session's target climbs.
SIM_DEFAULTS = ["-share-target", "1", "-vardiff", "4", "-vardiff-mul", "16"]


class Tee:
    """Copies a process's output lines to a file and keeps the lines that
    match any of `keep` (compiled patterns)."""

    def __init__(self, proc, path, keep):
        self.kept = []
        self.count = 0
        self._proc, self._path, self._keep = proc, path, keep
        self._seen = threading.Condition()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        with open(self._path, "w") as out:
            for line in self._proc.stdout:
                out.write(line)
                line = line.rstrip("\n")
                with self._seen:
                    self.count += 1
                    if any(rx.search(line) for rx in self._keep):
                        self.kept.append(line)
                        self._seen.notify_all()

    def wait_for(self, pattern, timeout):
        rx = re.compile(pattern)
        with self._seen:
            ok = self._seen.wait_for(lambda: any(rx.search(l) for l in self.kept), timeout)
            if not ok:
                raise SystemExit(f"soak: no line matching {pattern!r} in {self._path}")
            return next(rx.search(l) for l in self.kept if rx.search(l))

    def join(self, timeout):
        self._thread.join(timeout)

    def matching(self, pattern):
        rx = re.compile(pattern)
        with self._seen:
            return [l for l in self.kept if rx.search(l)]


def slope_per_hour(samples):
    """Least-squares slope of VmRSS over time, KiB per hour."""
    if len(samples) < 2:
        return 0.0
    n = len(samples)
    mt = sum(s[0] for s in samples) / n
    mr = sum(s[1] for s in samples) / n
    var = sum((s[0] - mt) ** 2 for s in samples)
    cov = sum((s[0] - mt) * (s[1] - mr) for s in samples)
    return cov / var * 3600 if var else 0.0


def memory_report(samples, warm):
    """Growth figures of one process's samples, measured after `warm` seconds."""
    if not samples:
        return {}
    after = [s for s in samples if s[0] >= warm] or samples[-1:]
    quarters = []
    for q in range(4):
        part = after[q * len(after) // 4:(q + 1) * len(after) // 4]
        if part:
            quarters.append(round(sum(s[1] for s in part) / len(part)))
    return {
        "samples": len(samples),
        "rss_first_kib": samples[0][1],
        "rss_at_warm_kib": after[0][1],
        "rss_last_kib": samples[-1][1],
        "rss_max_kib": max(s[1] for s in samples),
        "hwm_kib": max(s[2] for s in samples),
        "growth_after_warm_kib": samples[-1][1] - after[0][1],
        "slope_after_warm_kib_per_hour": round(slope_per_hour(after), 1),
        "quarter_means_kib": quarters,
    }


def ints(line, *keys):
    return [int(re.search(rf"\b{k}=(\d+)", line)[1]) for k in keys]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build"),
                    help="build directory with kortan-gpu-testbuild, libtrovdet.so and "
                         "kortan-poolsim")
    ap.add_argument("--minutes", type=float, default=30, help="length of the run")
    ap.add_argument("--job-every", type=float, default=1, help="seconds between job changes")
    ap.add_argument("--drop-every", type=float, default=20,
                    help="seconds after which the simulator drops each connection")
    ap.add_argument("--time-scale", type=float, default=0.1,
                    help="KORTAN_TEST_TIME_SCALE for the miner (its test build); 0.1 keeps its "
                         "reconnect delay (at most 3.2 s) short of the drop period; 1 runs the "
                         "shipped timings")
    ap.add_argument("--sample", type=float, default=10, help="seconds between RSS samples")
    ap.add_argument("--batch", default="64", help="the miner's -batch")
    ap.add_argument("--nice", type=int, default=19, help="niceness of both processes")
    ap.add_argument("--sim-args", default=" ".join(SIM_DEFAULTS),
                    help="further simulator flags (share target and vardiff)")
    ap.add_argument("--out", help="directory for the logs and the report (default: a new one)")
    a = ap.parse_args()

    build = os.path.abspath(a.build)
    # The test build: the shipped program with the time-scale switch.
    miner_exe = os.path.join(build, "kortan-gpu-testbuild")
    sim_exe = os.path.join(build, "kortan-poolsim")
    out = a.out or tempfile.mkdtemp(prefix="kortan-soak-")
    os.makedirs(out, exist_ok=True)
    seconds = a.minutes * 60
    nice = ["nice", "-n", str(a.nice)]

    sim = subprocess.Popen(
        nice + [sim_exe, "-port", "0", "-http-port", "0", "-job-every", str(a.job_every),
                "-drop-every", str(a.drop_every), *a.sim_args.split()],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
    sim_out = Tee(sim, os.path.join(out, "poolsim.log"),
                  [re.compile(r"^(listening|summary|exit) ")])
    pool = sim_out.wait_for(r"stratum=(\S+)", 10)[1]

    env = {k: v for k, v in os.environ.items() if not k.startswith(("TROV", "KORTAN_TEST"))}
    if a.time_scale != 1:
        env["KORTAN_TEST_TIME_SCALE"] = str(a.time_scale)
    miner = subprocess.Popen(
        nice + [miner_exe, "-pool", pool, "-user", USER, "-worker", WORKER, "-batch", a.batch],
        env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    miner_out = Tee(miner, os.path.join(out, "miner.log"),
                    [re.compile(p) for p in (r" exit: ", r" hashrate ", r"pool connection lost",
                                             r" logged in ")])
    # nice execs the program in place, so the pids are the programs' own.
    miner_mem, sim_mem = Sampler(miner.pid, a.sample), Sampler(sim.pid, a.sample)
    started = time.monotonic()
    print(f"soak: {a.minutes:g} min, logs in {out}", flush=True)
    while (left := seconds - (time.monotonic() - started)) > 0:
        time.sleep(min(left, 60))
        if miner.poll() is not None or sim.poll() is not None:
            break
        m = miner_mem.samples[-1] if miner_mem.samples else (0, 0, 0)
        print(f"soak: {(time.monotonic() - started) / 60:5.1f} min, miner RSS {m[1]} KiB, "
              f"sim lines {sim_out.count}", flush=True)
    elapsed = time.monotonic() - started

    miner_samples, sim_samples = miner_mem.stop(), sim_mem.stop()
    try:
        miner.stdin.write("stop\n")
        miner.stdin.flush()
    except BrokenPipeError:
        pass
    miner_rc = miner.wait(timeout=60)
    sim.send_signal(signal.SIGINT)
    sim.wait(timeout=60)
    miner_out.join(60)
    sim_out.join(60)

    with open(os.path.join(out, "rss.csv"), "w") as f:
        f.write("process,seconds,vmrss_kib,vmhwm_kib\n")
        for name, samples in (("miner", miner_samples), ("poolsim", sim_samples)):
            for t, rss, hwm in samples:
                f.write(f"{name},{t:.1f},{rss},{hwm}\n")

    verify = subprocess.run([sim_exe, "-verify", os.path.join(out, "poolsim.log")],
                            capture_output=True, text=True)
    vline = verify.stdout.splitlines()[0] if verify.stdout else ""
    problems = [l for l in verify.stdout.splitlines() if l.startswith("problem ")]

    exits = miner_out.matching(r" exit: accepted=")
    summary = sim_out.matching(r"^summary ")
    m_acc, m_rej, m_drop, m_blk = ints(exits[-1], "accepted", "rejected", "dropped",
                                       "blocks") if exits else (-1,) * 4
    s_acc, s_rej, s_blk, s_conns = ints(summary[-1], "accepted", "rejected", "blocks",
                                        "connections") if summary else (-1,) * 4
    v_sub, v_acc, v_rej, v_chk = ints(vline, "submits", "accepted", "rejected",
                                      "rechecked") if vline else (-1,) * 4
    rates = [int(re.search(r"hashrate (\d+) H/s", l)[1]) for l in miner_out.matching(" hashrate ")]
    warm = min(120.0, elapsed / 10)
    report = {
        "minutes": round(elapsed / 60, 2),
        "time_scale": a.time_scale,
        "job_every_s": a.job_every,
        "drop_every_s": a.drop_every,
        "sim_args": a.sim_args,
        "miner_exit_code": miner_rc,
        "miner": {"accepted": m_acc, "rejected": m_rej, "dropped": m_drop, "blocks": m_blk},
        "poolsim": {"accepted": s_acc, "rejected": s_rej, "blocks": s_blk,
                    "connections": s_conns},
        "logins": len(miner_out.matching(" logged in ")),
        "lost_sessions": len(miner_out.matching("pool connection lost")),
        "mean_reported_hashrate": round(sum(rates) / len(rates)) if rates else 0,
        "verify": {"submits": v_sub, "accepted": v_acc, "rejected": v_rej, "rechecked": v_chk,
                   "problems": len(problems), "first_problems": problems[:10]},
        "miner_memory": memory_report(miner_samples, warm),
        "poolsim_memory": memory_report(sim_samples, warm),
        "warm_up_s": round(warm),
    }
    with open(os.path.join(out, "report.json"), "w") as f:
        json.dump(report, f, indent=2)
    print(json.dumps(report, indent=2))

    # A share answered as the stop came may not have been read by the miner.
    missed = (s_acc - m_acc, s_rej - m_rej)
    agree = min(missed) >= 0 and sum(missed) <= 1 and (v_acc, v_rej) == (s_acc, s_rej)
    good = miner_rc == 0 and verify.returncode == 0 and agree
    print("soak: " + ("OK" if good else "FAILED"), flush=True)
    return 0 if good else 1


if __name__ == "__main__":
    sys.exit(main())
