#!/usr/bin/env python3
"""Hostile-pool black-box tests of kortan-gpu: the real program against the
local pool simulator's fault modes, stratum and HTTP getwork. In every
scenario the miner must keep running, keep its resident set bounded, count
exactly the answers the pool really gave, and mine again once the pool
behaves.

Standard library only; run by ctest like pool_test.py, whose helpers are
used here. The job flood runs 3 seconds; KORTAN_HOSTILE_FULL=1 runs the full
10 seconds. At the end a table of the scenarios (what the miner did, its
peak resident set) goes to standard error, and to the file named by
KORTAN_HOSTILE_REPORT when that is set.
"""

import json
import os
import re
import sys
import time
import unittest

from kortan_gpu_test import STAMP
from pool_test import EXIT_SUMMARY, LOGGED_IN, PoolRun, event
from procmem import Sampler

FULL = os.environ.get("KORTAN_HOSTILE_FULL") == "1"
FLOOD_SECONDS = 10 if FULL else 3
FLOOD_RATE = 1000
# Set for a sanitizer build, which is slower and keeps shadow memory and a
# quarantine of freed blocks.
SANITIZER = os.environ.get("KORTAN_HOSTILE_SANITIZER") == "1"
# The resident set the miner may reach in any scenario. It idles at about
# 12 MiB; a stratum line is capped at 1 MiB and an HTTP body at 1 MiB. The
# sanitizer bound still catches growth without limit.
RSS_LIMIT_KIB = (1024 if SANITIZER else 48) * 1024
# The share of the flood the simulator must get out: a slower miner reads
# more slowly, and the simulator then waits on the connection.
FLOOD_SHARE = 0.2 if SANITIZER else 0.8
# Faults off until the test cues them, so they never race the miner's start.
CUED = ("-fault-from", "1e9")
ACCEPTED = r"^submit .* result=accepted "
LOST = STAMP + "pool connection lost: "

RESULTS = []  # (scenario, what the miner did, peak VmHWM in KiB)


class Hostile(PoolRun):
    def start_miner(self, *args):
        m = self.miner(*args)
        self.mem = Sampler(m.proc.pid, 0.02)
        self.addCleanup(self.mem.stop)
        return m

    def cue(self, sim, word):
        """Turns the simulator's faults on ("fault") or off ("heal"); the
        simulator's line that confirms it."""
        sim.proc.stdin.write(word + "\n")
        sim.proc.stdin.flush()
        state = "on" if word == "fault" else "off"
        return sim.line(rf"^cue t=\d+ faults={state}$")

    def stop(self, m, sim, extra_rejected=0):
        """Stops the miner (which must still run) and the simulator, and
        checks the miner's exit, its memory, and its counters against the
        simulator's, which counts `extra_rejected` fewer rejections (answers
        it gave without judging a share). Every line of both is then in."""
        self.assertIsNone(m.proc.poll(), "the miner ended by itself: " + repr(m.lines[-5:]))
        self.mem.stop()
        peak = self.mem.peak_kib()
        rc = m.stop()
        self.assert_clean_stop(m, rc)
        accepted, rejected, _, blocks = self.summary(m)
        pool = self.events(sim, "summary")[0]
        pool_acc, pool_rej = int(pool["accepted"]), int(pool["rejected"]) + extra_rejected
        # The answer to a share sent just before the stop may not have been
        # read; nothing else may differ.
        self.assertGreaterEqual(pool_acc, accepted)
        self.assertGreaterEqual(pool_rej, rejected)
        self.assertLessEqual(pool_acc - accepted + pool_rej - rejected, 1,
                             (accepted, rejected, pool))
        self.assertEqual(blocks, int(pool["blocks"]))
        self.assertGreater(peak, 0)
        self.assertLessEqual(peak, RSS_LIMIT_KIB)
        self.counts = f"accepted {accepted}, rejected {rejected} (pool {pool_acc}/{pool_rej})"
        self.peak = peak

    def record(self, name, story):
        """Adds the scenario to the table, with the figures of the last stop."""
        RESULTS.append((name, f"{story}; {self.counts}", self.peak))

    def mined_again(self, m, sim, pattern=ACCEPTED, after=None):
        """Waits for the simulator's first accepted share matching `pattern`
        (after the line `after`, if given) and for the miner to count it."""
        line = sim.line_after(after, pattern) if after else sim.line(pattern)
        nth = sum(1 for l in sim.lines[:sim.lines.index(line) + 1] if re.match(ACCEPTED, l))
        # One answer at a time: the status lines count up through every value.
        m.line(rf'^\{{"accepted":{nth},')

    def new_job_ids(self, m):
        return [re.match(STAMP + r"new job (\S+) ", l)[1] for l in m.lines
                if re.match(STAMP + "new job ", l)]


class Stratum(Hostile):
    def test_healthy_pool_for_comparison(self):
        sim = self.simulator("-job-every", "0.2")
        m = self.start_miner()
        self.mined_again(m, sim, after=sim.wait_count(ACCEPTED, 5)[-1])
        self.stop(m, sim)
        self.record("healthy pool (baseline)", "mined")

    def test_a_line_that_never_ends(self):
        sim = self.simulator("-endless-line", "-bad-conns", "1", "-job-every", "0.2")
        m = self.start_miner()
        self.mined_again(m, sim, r"^submit t=\d+ conn=2 .* result=accepted ")
        self.stop(m, sim)
        lost = [l for l in m.lines if re.match(LOST, l)]
        self.assertEqual(len(lost), 1, lost)
        self.assertRegex(lost[0],
                         r": read tcp \S+: line longer than 1048576 bytes; reconnecting in ")
        self.assertEqual(len([l for l in m.lines if re.match(LOGGED_IN, l)]), 2)
        read = int(self.events(sim, "endless")[0]["bytes"])
        # It read at least the capped line, and then stopped reading.
        self.assertGreaterEqual(read, 1 << 20)
        self.assertLess(read, 64 << 20)
        self.record("a line that never ends",
                    f"ended the session at the 1 MiB line cap ({read / (1 << 20):.0f} MiB sent "
                    "before it hung up), reconnected, mined")

    def test_ten_thousand_lines_of_garbage(self):
        sim = self.simulator("-garbage", "10000", "-bad-conns", "1", "-job-every", "0.2")
        m = self.start_miner()
        garbage = sim.line(r"^garbage t=\d+ conn=1 ")
        self.mined_again(m, sim, after=garbage)
        self.stop(m, sim)
        self.assertRegex(garbage, r" lines=10000 bytes=\d+$")
        self.assertFalse([l for l in m.lines if re.match(LOST, l)])
        self.assertEqual(set(self.new_job_ids(m)) - {e["id"] for e in self.events(sim, "job")},
                         set())
        mib = int(re.search(r"bytes=(\d+)", garbage)[1]) / (1 << 20)
        self.record("10,000 lines of garbage",
                    f"ignored all ({mib:.1f} MiB), stayed on the connection, mined on")

    def test_wrong_types_in_every_member(self):
        # Four connections, each with another login answer whose result does
        # not read, each lasting a second; the fifth is a healthy one.
        sim = self.simulator("-wrong-types", "-bad-conns", "4", "-drop-every", "1",
                             "-job-every", "0.2")
        m = self.start_miner()
        self.mined_again(m, sim, r"^submit t=\d+ conn=5 .* result=accepted ")
        self.stop(m, sim)
        self.assertFalse([l for l in m.lines if "login failed" in l or "BLOCK" in l])
        # After each login the job came from the push that followed the junk.
        logins = [i for i, l in enumerate(m.lines) if re.match(LOGGED_IN, l)]
        self.assertEqual(len(logins), 5)
        for a, b in zip(logins, logins[1:]):
            self.assertTrue([l for l in m.lines[a:b] if re.match(STAMP + "new job ", l)])
        self.assertEqual(set(self.new_job_ids(m)) - {e["id"] for e in self.events(sim, "job")},
                         set())
        bad = [e for e in self.events(sim, "submit")
               if e["conn"] in "1234" and e["result"] == "accepted"]
        self.assertTrue(bad)
        junk = sum(int(e["lines"]) for e in self.events(sim, "wrongtypes"))
        self.record("valid JSON of wrong types in every member",
                    f"ignored {junk} wrong-typed lines, logged in without a job 4 times and took "
                    f"the pushed one, {len(bad)} shares accepted on those connections")

    def test_a_pool_that_never_answers_a_submit(self):
        sim = self.simulator("-no-answer", "-job-every", "0.2")
        m = self.start_miner()
        sim.wait_count(r"^unanswered ", 3)
        healed = self.cue(sim, "heal")
        self.mined_again(m, sim, after=healed)
        self.stop(m, sim)
        self.assertFalse([l for l in m.lines if re.match(LOST, l)])
        unanswered = len(self.events(sim, "unanswered"))
        self.record("accepts the login, never answers a submit",
                    f"kept submitting ({unanswered} unanswered, each after a settle wait), "
                    "stayed connected, counted the answers once they came")

    def test_a_pool_that_closes_at_each_step(self):
        steps = {
            "login": "before the login answer",
            "submit": "between the job and the share answer",
            "midline": "in the middle of the share answer",
        }
        for step, when in steps.items():
            with self.subTest(step):
                sim = self.simulator("-close-at", step, "-bad-conns", "2", "-job-every", "0.2")
                m = self.start_miner()
                self.mined_again(m, sim, r"^submit t=\d+ conn=3 .* result=accepted ")
                self.stop(m, sim)
                lost = [l for l in m.lines if re.match(LOST, l)]
                self.assertEqual(len(lost), 2, lost)
                for line in lost:
                    self.assertRegex(line, LOST + "EOF; reconnecting in ")
                closes = self.events(sim, "closeat")
                self.assertEqual([(e["conn"], e["step"]) for e in closes],
                                 [("1", step), ("2", step)])
                self.record(f"closes the connection {when}",
                            "lost the session (EOF) twice, reconnected, mined")

    def test_a_flood_of_jobs(self):
        sim = self.simulator(*CUED, "-flood", str(FLOOD_RATE), "-job-every", "0.2")
        m = self.start_miner()
        m.line(LOGGED_IN)
        on = self.cue(sim, "fault")
        time.sleep(FLOOD_SECONDS)
        off = self.cue(sim, "heal")
        self.mined_again(m, sim, after=off)
        self.stop(m, sim)
        lines = sim.lines[sim.lines.index(on):sim.lines.index(off)]
        flood = [event(l)[1]["id"] for l in lines if l.startswith("newjob ")]
        self.assertGreaterEqual(len(flood), FLOOD_SHARE * FLOOD_RATE * FLOOD_SECONDS)
        # Every flood job reached the miner.
        seen = set(self.new_job_ids(m))
        self.assertEqual([j for j in flood if j not in seen], [])
        self.assertFalse([l for l in m.lines if re.match(LOST, l)])
        self.record(f"job flood ({FLOOD_RATE}/s for {FLOOD_SECONDS} s)",
                    f"took all {len(flood)} jobs, stayed connected, mined after the flood")


class HTTPGetwork(Hostile):
    def test_failing_answers(self):
        kinds = {
            "500": "answers 500",
            "404": "answers 404",
            "endless": "answers with a body that never ends",
            "slow": "takes 20 s (0.2 s scaled) to answer",
        }
        for kind, what in kinds.items():
            with self.subTest(kind):
                # The first accepted share adjusts the target (0 to 1): then
                # every nonce is a share and submits flow without a pause.
                sim = self.simulator(*CUED, "-http-fault", kind, "-http-delay", "0.2",
                                     "-job-every", "0.2", "-share-target", "0",
                                     "-vardiff", "1", "-vardiff-mul", "1")
                m = self.start_miner("-http", f"http://{self.http}")
                m.line(STAMP + r"new job \S+ height=\d+ share_diff=1$")
                on = self.cue(sim, "fault")
                sim.line_after(on, r"^httpfault t=\d+ conn=http path=/work ")
                sim.line_after(on, r"^httpfault t=\d+ conn=http path=/submit ")
                if kind == "slow":
                    # Healed only once the miner has timed out a poll and a
                    # submit (and so marked itself disconnected).
                    m.line(STAMP + "getwork: ")
                    m.line(STAMP + "submit: ")
                off = self.cue(sim, "heal")
                self.mined_again(m, sim, after=off)
                lines = sim.lines[sim.lines.index(on):sim.lines.index(off)]
                faults = [event(l)[1] for l in lines if l.startswith("httpfault ")]
                polls = sum(f["path"] == "/work" for f in faults)
                posts = len(faults) - polls
                # A submit answered 500 or 404 counts as rejected: its body
                # does not say accepted.
                self.stop(m, sim, extra_rejected=posts if kind in ("500", "404") else 0)
                failed = [l for l in m.lines if re.match(STAMP + "(getwork|submit): ", l)]
                # The connected states of the status lines before the exit, repeats left out.
                end = next(i for i, l in enumerate(m.lines) if re.match(EXIT_SUMMARY, l))
                states = [json.loads(l)["connected"] for l in m.lines[:end] if l.startswith("{")]
                runs = [a for a, b in zip(states, states[1:] + [None]) if a != b]
                if kind == "endless":
                    # The first JSON value is all that is read: nothing fails.
                    self.assertEqual(failed, [])
                    self.assertEqual(runs, [True])
                    story = "read each answer up to its JSON value, mined through the fault"
                elif kind == "slow":
                    self.assertTrue([l for l in failed if "getwork: " in l])
                    self.assertTrue([l for l in failed if "submit: " in l])
                    # Lost with the first timed-out poll, back with the first job after.
                    self.assertEqual(runs, [True, False, True])
                    story = f"timed out {len(failed)} requests (not counted)"
                else:
                    self.assertEqual(failed, [])
                    self.assertEqual(runs, [True])  # a failing status is no lost connection
                    story = f"ignored {polls} polls, counted {posts} submits rejected"
                self.record(f"HTTP pool {what}", story + ", mined again after")


def tearDownModule():
    if not RESULTS:
        return
    rows = ["| scenario | what the miner did | peak RSS |", "|---|---|---|"]
    rows += [f"| {name} | {story} | {peak / 1024:.1f} MiB |" for name, story, peak in RESULTS]
    table = "\n".join(rows) + "\n"
    sys.stderr.write("\n" + table)
    if path := os.environ.get("KORTAN_HOSTILE_REPORT"):
        with open(path, "w") as f:
            f.write(table)


if __name__ == "__main__":
    unittest.main(verbosity=2)
