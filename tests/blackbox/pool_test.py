#!/usr/bin/env python3
"""Black-box tests of kortan-gpu's pool runs: the real program with the CPU
device library against the local pool simulator, over stratum and HTTP
getwork, checking both sides' output lines and the miner's exit code.

Standard library only; the paths of the built files come from the
environment as for kortan_gpu_test.py, whose process helpers are used here.
"""

import json
import os
import queue
from collections import Counter
import re
import signal
import time
import unittest

from kortan_gpu_test import FAST, KORTAN, LIMIT, POOLSIM, STAMP, Running
from kortan_gpu_test import assert_summary_then_final_status

USER, WORKER = "1S01abc", "rig"
# Small batches keep the CPU backend's batches short, so shares come quickly.
BATCH = "64"
# The device library, when not the one beside the program: the test build
# without the search runs the same tests on the five functions alone.
LIB = os.environ.get("KORTAN_POOL_LIB")
LOGGED_IN = STAMP + r"logged in to (127\.0\.0\.1:\d+) as " + USER + r"\." + WORKER + "$"
EXIT_SUMMARY = STAMP + r"exit: accepted=(\d+) rejected=(\d+) dropped=(\d+) blocks=(\d+)$"


class Proc(Running):
    """A running process whose lines can also be counted as they come."""

    def wait_count(self, pattern, count, timeout=LIMIT):
        """The first `count` lines matching `pattern`, waiting for more lines."""
        rx = re.compile(pattern)
        deadline = time.monotonic() + timeout
        found = [line for line in self.lines if rx.search(line)]
        while len(found) < count:
            left = deadline - time.monotonic()
            try:
                line = self._new.get(timeout=left) if left > 0 else None
            except queue.Empty:
                line = None
            if line is None:
                raise AssertionError(f"{len(found)} of {count} lines matching {pattern!r}; "
                                     f"got {self.lines[-20:]}")
            self.lines.append(line)
            if rx.search(line):
                found.append(line)
        return found[:count]

    def line(self, pattern, timeout=LIMIT):
        """The first whole line matching `pattern`, waiting for more lines."""
        return self.wait_count(pattern, 1, timeout)[0]

    def line_after(self, earlier, pattern, timeout=LIMIT):
        """The first line matching `pattern` after the line `earlier`."""
        rx = re.compile(pattern)
        before = sum(1 for line in self.lines[:self.lines.index(earlier) + 1] if rx.search(line))
        return self.wait_count(pattern, before + 1, timeout)[-1]

    def stop(self):
        """Sends the stop command; the exit code once the process has ended."""
        self.proc.stdin.write("stop\n")
        self.proc.stdin.flush()
        return self.finish()


def event(line):
    """A simulator event line as (name, fields); quoted values are decoded."""
    name, _, rest = line.partition(" ")
    fields = {}
    for m in re.finditer(r'(\w+)=("(?:[^"\\]|\\.)*"|\S+)', rest):
        key, value = m[1], m[2]
        fields[key] = json.loads(value) if value.startswith('"') else value
        if key == "header":
            break
    return name, fields


class PoolRun(unittest.TestCase):
    """One simulator and one or more miners per test."""

    def simulator(self, *flags):
        sim = Proc([POOLSIM, "-port", "0", "-http-port", "0", *flags])
        self.addCleanup(sim.kill)
        m = sim.wait_for(r"^listening t=\d+ stratum=(127\.0\.0\.1:\d+) http=(127\.0\.0\.1:\d+)( .*)?$")
        self.stratum, self.http = m[1], m[2]
        return sim

    def miner(self, *args, env=FAST):
        target = [] if args and args[0] == "-http" else ["-pool", self.stratum]
        lib = ["-lib", LIB] if LIB else []
        m = Proc([KORTAN, "-user", USER, "-worker", WORKER, "-batch", BATCH, *lib, *target, *args],
                 env)
        self.addCleanup(m.kill)
        return m

    def events(self, sim, name):
        """The simulator's events called `name`, after ending the simulator so
        that every event is in."""
        if sim.proc.poll() is None:
            sim.proc.send_signal(signal.SIGINT)
            sim.finish()
        return [f for n, f in map(event, sim.lines) if n == name]

    def assert_clean_stop(self, m, rc):
        self.assertEqual(rc, 0, m.lines[-5:])
        assert_summary_then_final_status(self, m.lines)

    def summary(self, m):
        return [int(x) for x in m.wait_for(EXIT_SUMMARY).groups()]


class Stratum(PoolRun):
    def test_login_first_job_and_counted_shares(self):
        # A job change every 0.3 s: until the pool adjusts its target, each
        # job (generation) gets one share.
        sim = self.simulator("-job-every", "0.3")
        m = self.miner()
        logged_in = m.line(LOGGED_IN)
        self.assertEqual(re.match(LOGGED_IN, logged_in)[1], self.stratum)
        self.assertTrue(json.loads(m.line_after(logged_in, r"^\{"))["connected"])
        self.assertRegex(m.line(STAMP + "new job "), STAMP + r"new job \d+ height=\d+ share_diff=1$")
        m.line(r'^\{"accepted":3,')
        self.assert_clean_stop(m, m.stop())
        login = self.events(sim, "login")[0]
        self.assertEqual((login["rpc"], login["user"], login["worker"], login["agent"]),
                         ("1", USER, WORKER, "kortan-gpu/0.1.3"))
        accepted, rejected, _, blocks = self.summary(m)
        submits = self.events(sim, "submit")
        # The answer to a share sent just before the stop may not have been read.
        counted = [s["result"] for s in submits[:accepted + rejected]]
        self.assertIn(len(submits) - len(counted), (0, 1))
        self.assertEqual((accepted, rejected), (counted.count("accepted"), counted.count("rejected")))
        self.assertGreaterEqual(accepted, 3)
        self.assertEqual(blocks, 0)
        # The probe rule: one share per job, request ids counting on from the login.
        self.assertEqual(max(Counter(s["job"] for s in submits).values()), 1, submits)
        rpcs = [int(e["rpc"]) for e in self.events(sim, "submit") + self.events(sim, "keepalive")]
        self.assertEqual(sorted(rpcs), list(range(2, 2 + len(rpcs))))

    def test_probe_rule_until_the_target_changes_then_the_queue_rule(self):
        # Every accepted share doubles the session's target: the pool has
        # adjusted after the first share, and shares flow for the same job.
        sim = self.simulator("-vardiff", "1", "-vardiff-mul", "2")
        m = self.miner()
        sim.wait_count(r"^submit .*result=accepted", 6)
        self.assert_clean_stop(m, m.stop())
        submits = self.events(sim, "submit")
        self.assertEqual({s["job"] for s in submits}, {"1"})
        self.assertEqual([s["share_target"] for s in submits[:1]], ["1"])
        self.assertNotIn("1", [s["share_target"] for s in submits[1:]])
        # Same job id and height with a new target: a new job each time.
        jobs = [line for line in m.lines if re.match(STAMP + "new job 1 ", line)]
        self.assertGreaterEqual(len(jobs), 5)

    def test_job_change_flushes_the_queue(self):
        # Every share is a block candidate, which no queue rule holds back,
        # and no submit is answered: the writer sends the first share, then
        # waits its settle time (20 s at this scale) while the next ones
        # wait in the queue. Once a third candidate is logged, the second
        # one's enqueue is done: the job change must find it queued.
        sim = self.simulator("-block-target", "1", "-no-answer")
        m = self.miner(env={"KORTAN_TEST_TIME_SCALE": "10"})
        m.wait_count(STAMP + r"BLOCK candidate height=\d+ nonce=\d+$", 3)
        sim.proc.stdin.write("job\n")
        sim.proc.stdin.flush()
        flushed = m.line(STAMP + r"discarded \d+ queued shares$")
        count = int(re.search(r"discarded (\d+)", flushed)[1])
        self.assertGreaterEqual(count, 1)
        # The next log line but the report (another task's) is the new job.
        following = m.line_after(flushed, "^" + STAMP + "(?!hashrate |BLOCK candidate )")
        self.assertRegex(following, STAMP + r"new job 2 height=\d+ share_diff=\d+$")
        self.assert_clean_stop(m, m.stop())
        self.assertGreaterEqual(self.summary(m)[2], count)

    def test_a_block_closes_its_height(self):
        # Every accepted share is a block; with the target adjusted at once,
        # shares would flow for this one job if the height stayed open.
        sim = self.simulator("-block", "-vardiff", "1", "-vardiff-mul", "2")
        m = self.miner()
        block = m.line(STAMP + "BLOCK accepted by pool!$")
        self.assertEqual(json.loads(m.line_after(block, r"^\{"))["blocks"], 1)
        # Some batches later, no share of the closed height has followed but
        # one that may have been on its way as the answer came.
        m.wait_count(STAMP + "hashrate ", 5)
        self.assert_clean_stop(m, m.stop())
        submits = self.events(sim, "submit")
        self.assertLessEqual(len(submits), 2, submits)
        _, _, _, blocks = self.summary(m)
        self.assertEqual(blocks, sum(s["block"] == "true" for s in submits))

    def test_stop_paths_with_a_live_connection(self):
        sim = self.simulator()
        stops = {
            "stop command": lambda m: m.proc.stdin.write("  Stop\r\n"),
            "end of input": lambda m: m.proc.stdin.close(),
            "SIGINT": lambda m: m.proc.send_signal(signal.SIGINT),
            "SIGTERM": lambda m: m.proc.send_signal(signal.SIGTERM),
        }
        for n, (name, stop) in enumerate(stops.items(), start=1):
            with self.subTest(name):
                m = self.miner()
                m.line(LOGGED_IN)
                m.line(r'^\{.*"connected":true')
                stop(m)
                if not m.proc.stdin.closed:
                    m.proc.stdin.flush()
                self.assert_clean_stop(m, m.finish())
                self.assertFalse([l for l in m.lines if "connection lost" in l])
                sim.wait_count(r"^disconnect .*reason=eof", n)

    def test_refused_login_exits_2_without_a_summary(self):
        self.simulator("-refuse-login", "unknown address")
        m = self.miner()
        self.assertEqual(m.finish(), 2)
        self.assertRegex(m.lines[-1], "^" + STAMP + "login failed: unknown address$")
        self.assertFalse([l for l in m.lines if re.match(EXIT_SUMMARY, l)])

    def test_pool_gone_reconnects_after_1s_then_2s_with_ids_from_1(self):
        # The first two connections close once they have had the login and
        # one more request. Shipped timings: the delays print as 1s and 2s.
        sim = self.simulator("-drop-after", "2", "-bad-conns", "2")
        m = self.miner(env={})
        lost = m.wait_count(STAMP + "pool connection lost: ", 2)
        self.assertRegex(lost[0], STAMP + r"pool connection lost: EOF; reconnecting in 1s$")
        self.assertRegex(lost[1], STAMP + r"pool connection lost: EOF; reconnecting in 2s$")
        m.wait_count(LOGGED_IN, 3)
        i = [k for k, line in enumerate(m.lines) if line in lost]
        self.assertEqual(json.loads(m.lines[i[0] - 1])["connected"], False)
        self.assert_clean_stop(m, m.stop())
        logins = self.events(sim, "login")
        self.assertEqual([(e["conn"], e["rpc"]) for e in logins[:3]],
                         [("1", "1"), ("2", "1"), ("3", "1")])
        second = [e for e in self.events(sim, "submit") + self.events(sim, "keepalive")
                  if e["conn"] in ("1", "2")]
        self.assertEqual(sorted((e["conn"], e["rpc"]) for e in second), [("1", "2"), ("2", "2")])

    def test_an_overlong_line_ends_the_session(self):
        self.simulator("-long-line", str(2 << 20), "-bad-conns", "1")
        m = self.miner()
        self.assertRegex(m.line(STAMP + "pool connection lost: "),
                         STAMP + r"pool connection lost: read tcp \S+: line longer than 1048576 "
                                 r"bytes; reconnecting in 10ms$")
        m.wait_count(LOGGED_IN, 2)
        self.assert_clean_stop(m, m.stop())


class HTTPGetwork(PoolRun):
    def test_polls_submits_and_counts(self):
        sim = self.simulator("-job-every", "0.3")
        m = self.miner("-http", f"http://{self.http}//")
        job = m.line(STAMP + r"new job \d+ height=\d+ share_diff=1$")
        self.assertTrue(json.loads(m.line_after(job, r"^\{"))["connected"])
        m.line(r'^\{"accepted":2,')
        self.assert_clean_stop(m, m.stop())
        self.assertFalse([l for l in m.lines if "logged in" in l])
        polls = self.events(sim, "getwork")
        self.assertGreaterEqual(len(polls), 2)
        self.assertEqual({(p["login"], p["status"]) for p in polls}, {(USER, "200")})
        submits = self.events(sim, "submit")
        self.assertEqual({(s["login"], s["worker"]) for s in submits}, {(USER, WORKER)})
        accepted, rejected, _, _ = self.summary(m)
        self.assertEqual(accepted, sum(s["result"] == "accepted" for s in submits[:accepted + rejected]))
        self.assertGreaterEqual(accepted, 2)


if __name__ == "__main__":
    unittest.main(verbosity=2)
