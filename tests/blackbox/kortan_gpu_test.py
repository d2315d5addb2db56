#!/usr/bin/env python3
"""Black-box tests of the built kortan-gpu: the offline modes, the start-up
failures and their exit codes, and the run lifecycle (stop command, end of
input, signals, giving up on the GPU).

Standard library only. The paths of the built files come from the
environment (set by ctest):
  KORTAN_GPU      the test build of the program (kortan-gpu-testbuild), with
                  the CPU device library beside it
  KORTAN_GPU_SHIPPED the shipped program, which must ignore the test switches
  KORTAN_FAULTLIB the fault-injecting device library
  KORTAN_POOLSIM  the local pool simulator
"""

import os
import queue
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

KORTAN = os.environ.get("KORTAN_GPU", "build/kortan-gpu-testbuild")
SHIPPED = os.environ.get("KORTAN_GPU_SHIPPED", "build/kortan-gpu")
FAULTLIB = os.environ.get("KORTAN_FAULTLIB", "build/tests/libtrovfault.so")
POOLSIM = os.environ.get("KORTAN_POOLSIM", "build/kortan-poolsim")

BANNER = "kortan-gpu 0.1.3 - VESK Ambrel trov GPU pool miner"
SELFTEST_OK = "trov self-test OK (real shard1 block verified)"
STAMP = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d "
USAGE = [
    "usage: kortan-gpu -pool 127.0.0.1:3341 -user 1S01<your address> [-worker rig1] [-batch 8192]",
    "       kortan-gpu -check 32",
]
EXIT_LINE = re.compile(STAMP + r"exit: accepted=\d+ rejected=\d+ dropped=\d+ blocks=\d+$")
FINAL_STATUS = re.compile(
    r'\{"accepted":\d+,"blocks":\d+,"connected":false,"hashrate":[0-9.e+-]+,'
    r'"rejected":\d+,"type":"status","uptime_sec":\d+\}$'
)
# Every timeout and period a hundred times shorter: a report every 150 ms.
FAST = {"KORTAN_TEST_TIME_SCALE": "0.01"}
LIMIT = 60  # seconds any single run may take before the test fails


def base_env(extra=None):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("TROV", "KORTAN_TEST"))}
    env.update(extra or {})
    return env


def run(args, env=None, cwd=None, exe=KORTAN, stdin=subprocess.DEVNULL):
    p = subprocess.run([exe] + args, env=base_env(env), cwd=cwd, stdin=stdin,
                       capture_output=True, text=True, timeout=LIMIT)
    return p.returncode, p.stdout.splitlines(), p.stderr


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Running:
    """A started process whose output lines are collected as they come."""

    def __init__(self, cmd, env=None):
        self.proc = subprocess.Popen(cmd, env=base_env(env), stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     text=True)
        self.lines = []
        self._new = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self._new.put(line.rstrip("\n"))
        self._new.put(None)

    def wait_for(self, pattern, timeout=LIMIT):
        """The first match of `pattern` in a line, waiting for more lines."""
        rx = re.compile(pattern)
        for line in self.lines:
            if m := rx.search(line):
                return m
        deadline = time.monotonic() + timeout
        while (left := deadline - time.monotonic()) > 0:
            try:
                line = self._new.get(timeout=left)
            except queue.Empty:
                break
            if line is None:
                break
            self.lines.append(line)
            if m := rx.search(line):
                return m
        raise AssertionError(f"no line matching {pattern!r}; got {self.lines[-20:]}")

    def finish(self, timeout=LIMIT):
        """Waits for the end; returns the exit code with all lines read."""
        rc = self.proc.wait(timeout=timeout)
        while (line := self._new.get(timeout=timeout)) is not None:
            self.lines.append(line)
        return rc

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for f in (self.proc.stdin, self.proc.stdout):
            try:
                f.close()
            except OSError:
                pass


def assert_summary_then_final_status(test, lines):
    """One exit summary, later the final status line with "connected":false as
    the very last line. Other tasks may still write lines between the two."""
    exits = [i for i, l in enumerate(lines) if EXIT_LINE.match(l)]
    test.assertEqual(len(exits), 1, lines)
    test.assertTrue(lines, lines)
    test.assertRegex(lines[-1], FINAL_STATUS)


class OfflineModes(unittest.TestCase):
    def test_check_prints_the_gate_lines_and_ends(self):
        rc, out, err = run(["-check", "32"])
        self.assertEqual(rc, 0, err)
        self.assertEqual(len(out), 4, out)
        self.assertEqual(out[:2], [BANNER, SELFTEST_OK])
        self.assertRegex(out[2], r"^GPU device 0: .+$")
        self.assertEqual(out[3], "GPU/CPU cross-check OK (32 nonces x 2 heights, bit-exact vs qd.Det)")
        self.assertEqual(err, "")

    def test_check_wins_over_bench(self):
        rc, out, _ = run(["-check", "8", "-bench", "10"])
        self.assertEqual(rc, 0)
        self.assertEqual(out[-1], "GPU/CPU cross-check OK (8 nonces x 2 heights, bit-exact vs qd.Det)")

    def test_bench_prints_the_new_job_and_the_rate(self):
        rc, out, _ = run(["-bench", "1"])
        self.assertEqual(rc, 0)
        self.assertEqual(len(out), 6, out)
        self.assertEqual(out[3], "GPU/CPU cross-check OK (4 nonces x 2 heights, bit-exact vs qd.Det)")
        self.assertRegex(out[4], "^" + STAMP + "new job bench height=9262262 share_diff=0$")
        name = out[2][len("GPU device 0: "):]
        m = re.fullmatch(r"bench: batch=8192 hashes=(\d+) -> (\d+) H/s \((.+)\)", out[5])
        self.assertTrue(m, out[5])
        hashes, rate = int(m[1]), int(m[2])
        self.assertEqual(hashes % 8192, 0)
        self.assertEqual(rate, hashes)  # one second
        self.assertEqual(m[3], name)

    def test_batch_cap_and_threads_notice_come_before_the_gpu(self):
        rc, out, _ = run(["-check", "1", "-batch", "300000", "-threads", "4"])
        self.assertEqual(rc, 0)
        self.assertEqual(out[2:4], ["batch 300000 capped at 262144",
                                    "ignoring -threads 4; one GPU uses one launcher (batch 262144)"])
        self.assertEqual(out[5], "GPU/CPU cross-check OK (1 nonces x 2 heights, bit-exact vs qd.Det)")


class ExitCodes(unittest.TestCase):
    def test_1_pool_run_without_user(self):
        rc, out, _ = run([])
        self.assertEqual(rc, 1)
        self.assertEqual(out[:2], [BANNER, SELFTEST_OK])
        self.assertEqual(out[3], "GPU/CPU cross-check OK (4 nonces x 2 heights, bit-exact vs qd.Det)")
        self.assertEqual(out[4:], USAGE)

    def test_2_command_line_errors_and_help(self):
        cases = {
            ("-nosuch",): "flag provided but not defined: -nosuch",
            ("-batch", "x1"): '-batch',
            ("-user",): "flag needs an argument: -user",
            ("-h",): None,
            ("--help",): None,
            # Found before anything runs: a cross-check too large to allocate,
            # a pool address in a scheme the stratum client does not speak.
            ("-check", "9223372036854775807"):
                'invalid value "9223372036854775807" for flag -check: more nonces than',
            ("-pool", "http://127.0.0.1:3341", "-user", "1S01abc"):
                'invalid value "http://127.0.0.1:3341" for flag -pool: unsupported scheme "http"',
            # Ports that would wrap, and one scheme rule for both addresses.
            ("-pool", "127.0.0.1:99999", "-user", "1S01abc"):
                'invalid value "127.0.0.1:99999" for flag -pool: invalid port "99999"',
            ("-http", "http://127.0.0.1:99999", "-user", "1S01abc"):
                'invalid value "http://127.0.0.1:99999" for flag -http: invalid port "99999"',
            ("-http", "ftp://127.0.0.1:8341", "-user", "1S01abc"):
                'for flag -http: unsupported protocol scheme "ftp"',
        }
        for args, complaint in cases.items():
            with self.subTest(args=args):
                rc, out, err = run(list(args))
                self.assertEqual(rc, 2)
                self.assertEqual(out, [])
                self.assertIn("Usage of ", err)
                self.assertIn("-batch int", err)
                if complaint:
                    self.assertIn(complaint, err.splitlines()[0])

    def test_3_self_test_failure(self):
        rc, out, _ = run(["-check", "1"], env={"KORTAN_TEST_BREAK_SELFTEST": "1"})
        self.assertEqual(rc, 3)
        self.assertEqual(out, [BANNER, "trov self-test failed: header hash mismatch"])

    def test_3_shipped_program_ignores_the_test_switches(self):
        rc, out, _ = run(["-check", "1"], exe=SHIPPED,
                         env={"KORTAN_TEST_BREAK_SELFTEST": "1", **FAST})
        self.assertEqual(rc, 0)
        self.assertEqual(out[:2], [BANNER, SELFTEST_OK])

    def test_4_no_library_anywhere_lists_the_executable_folder_first(self):
        with tempfile.TemporaryDirectory() as tmp:
            bindir, workdir = os.path.join(tmp, "bin"), os.path.join(tmp, "work")
            os.mkdir(bindir)
            os.mkdir(workdir)
            exe = shutil.copy(KORTAN, bindir)
            # Before any usage text, even without -user.
            rc, out, _ = run([], cwd=workdir, exe=exe)
        self.assertEqual(rc, 4)
        self.assertEqual(out, [
            BANNER, SELFTEST_OK,
            "GPU: trov GPU library not found (pass -lib or set TROV_GPU_LIB; looked for "
            f"{bindir}/libtrovdet.so, {workdir}/libtrovdet.so)",
        ])

    def test_4_device_open_failure(self):
        rc, out, _ = run(["-check", "1", "-lib", FAULTLIB], env={"TROVFAULT_COUNT": "0"})
        self.assertEqual(rc, 4)
        self.assertEqual(out[-1], f"GPU: {FAULTLIB}: no CUDA device (count 0)")

    def test_5_cross_check_failure(self):
        rc, out, _ = run(["-check", "1"], env={"TROV_GPU_LIB": FAULTLIB, "TROVFAULT_NAN_AT": "0"})
        self.assertEqual(rc, 5)
        self.assertEqual(out[2], "GPU device 0: trovfault")
        self.assertRegex(out[3], r"^GPU/CPU cross-check failed: GPU/CPU determinant mismatch "
                                 r"height=9262262 index=0 cpu=[0-9a-f]+ \(\S+\) gpu=7ff8[0-9a-f]+ \(NaN\)$")
        self.assertEqual(len(out), 4)


class RunLifecycle(unittest.TestCase):
    """Pool runs against a port nobody listens on: the stop paths need no pool."""

    def start(self, extra_env=None):
        env = dict(FAST, **(extra_env or {}))
        m = Running([KORTAN, "-user", "1S01abc.rig", "-pool", f"127.0.0.1:{free_port()}"], env)
        self.addCleanup(m.kill)
        # The first report line comes from the supervisor loop, which starts
        # after the signal subscription.
        m.wait_for("^" + STAMP + r"hashrate \d+ H/s \| batch 8192 \| .+ \| up \d+s$")
        return m

    def assert_clean_end(self, m, rc):
        self.assertEqual(rc, 0, m.lines[-5:])
        assert_summary_then_final_status(self, m.lines)

    def test_end_of_input_from_the_start(self):
        rc, out, _ = run(["-user", "1S01abc", "-pool", f"127.0.0.1:{free_port()}"], env=dict(FAST))
        self.assertEqual(rc, 0)
        assert_summary_then_final_status(self, out)

    def test_a_closed_standard_input_is_the_end_of_input(self):
        # Started with descriptor 0 closed (`<&-`): the program's own pipes
        # must not take its number, or the run would never see the end.
        p = subprocess.run(["/bin/sh", "-c", 'exec "$@" <&-', "sh", KORTAN, "-user", "1S01abc",
                            "-pool", f"127.0.0.1:{free_port()}"],
                           env=base_env(FAST), capture_output=True, text=True, timeout=LIMIT)
        self.assertEqual(p.returncode, 0)
        assert_summary_then_final_status(self, p.stdout.splitlines())

    def test_a_closed_standard_output_does_not_end_the_run(self):
        # Whatever read the output went away at once: writes fail, and the
        # run goes on and ends as usual (no death by SIGPIPE).
        runs = [["-check", "1"], ["-user", "1S01abc", "-pool", f"127.0.0.1:{free_port()}"]]
        for args in runs:
            with self.subTest(args=args):
                p = subprocess.Popen([KORTAN] + args, env=base_env(), stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
                p.stdout.close()
                try:
                    p.stdin.write(b"stop\n")
                    p.stdin.close()
                except BrokenPipeError:
                    pass
                self.assertEqual(p.wait(timeout=LIMIT), 0)

    def test_stop_command(self):
        m = self.start()
        m.proc.stdin.write("stop now\n\n  \tStOp \r\n")
        m.proc.stdin.flush()
        self.assert_clean_end(m, m.finish())

    def test_signals_stop_once_and_a_second_one_is_harmless(self):
        for first, second in [(signal.SIGINT, signal.SIGINT), (signal.SIGTERM, signal.SIGINT)]:
            with self.subTest(first=first.name, second=second.name):
                m = self.start()
                m.proc.send_signal(first)
                m.proc.send_signal(second)
                try:
                    m.proc.stdin.write("stop\n")
                    m.proc.stdin.flush()
                except BrokenPipeError:
                    pass  # already gone; the exit code tells how
                self.assert_clean_end(m, m.finish())

    def test_eight_gpu_failures_in_a_pool_run_exit_4(self):
        sim = Running([POOLSIM, "-port", "0", "-http-port", "0", "-share-target", "1" + "0" * 40])
        self.addCleanup(sim.kill)
        port = sim.wait_for(r"stratum=127\.0\.0\.1:(\d+)")[1]
        # The cross-check's four-nonce batches pass; every 16-nonce batch of
        # the mining loop has a bad swap sign at index 5.
        m = Running([KORTAN, "-user", "1S01abc", "-pool", f"127.0.0.1:{port}", "-batch", "16",
                     "-lib", FAULTLIB], dict(FAST, TROVFAULT_SIGN_AT="5"))
        self.addCleanup(m.kill)
        rc = m.finish()
        self.assertEqual(rc, 4, m.lines[-5:])
        fails = [l for l in m.lines if re.match(STAMP + "GPU batch: ", l)]
        self.assertEqual(len(fails), 8, m.lines)
        self.assertEqual(fails[0][20:], "GPU batch: gpu: swap sign 0 at batch index 5")
        assert_summary_then_final_status(self, m.lines)


if __name__ == "__main__":
    unittest.main(verbosity=2)
