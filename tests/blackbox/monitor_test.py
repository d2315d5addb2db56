#!/usr/bin/env python3
"""Black-box tests of what watches a pool run: the local API (KORTAN_API,
KORTAN_API_TOKEN), the GPU health readings from a stand-in NVML library and
a fake hwmon tree, the thermal pause (KORTAN_TEMP_LIMIT), and the hang
watchdog (KORTAN_STALL_SEC). The real program runs against the local pool
simulator, as in pool_test.py.

Standard library only. Besides the paths kortan_gpu_test.py reads:
  KORTAN_FAKENVML the stand-in NVML library
"""

import json
import os
import re
import socket
import tempfile
import time
import unittest
import urllib.error
import urllib.request

from kortan_gpu_test import FAST, FAULTLIB, LIMIT, STAMP
from pool_test import BATCH, EXIT_SUMMARY, PoolRun, Proc

FAKENVML = os.environ.get("KORTAN_FAKENVML", "build/tests/libfakenvml.so")
API_LINE = STAMP + r"api listening on http://127\.0\.0\.1:(\d+)$"
LOGIN = STAMP + r"logged in to "
STATUS = re.compile(r'^\{"accepted":.*"type":"status".*\}$')
# A share target no determinant meets: the counters stay still, so the
# status line and the summary can be compared whole.
NEVER = "1" + "0" * 40
PCI = "0000:01:00.0"


def get(port, path, token=None, timeout=10):
    """(status, body) of GET path on the miner's API."""
    req = urllib.request.Request(f"http://127.0.0.1:{port}{path}")
    if token is not None:
        req.add_header("Authorization", f"Bearer {token}")
    try:
        with urllib.request.urlopen(req, timeout=timeout) as r:
            return r.status, r.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode()


def summary(port, **kw):
    status, body = get(port, "/summary", **kw)
    assert status == 200, (status, body)
    return json.loads(body)


def listening_ports(pid):
    """The TCP ports the process `pid` listens on, from /proc."""
    inodes = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if m := re.fullmatch(r"socket:\[(\d+)\]", target):
            inodes.add(m[1])
    ports = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            for row in f.read().splitlines()[1:]:
                cols = row.split()
                if cols[3] == "0A" and cols[9] in inodes:  # 0A: LISTEN
                    ports.append(int(cols[1].rsplit(":", 1)[1], 16))
    return ports


def wait_until(what, check, timeout=LIMIT):
    """Polls `check` until it returns a true value, which is returned."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if got := check():
            return got
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")


class Monitored(PoolRun):
    def start(self, env=None, sim_flags=(), lib=None):
        self.sim = self.simulator("-job-every", "0", *sim_flags)
        extra = ["-lib", lib] if lib else []
        m = self.miner(*extra, env={**FAST, **(env or {})})
        return m

    def api_port(self, m):
        return int(m.wait_for(API_LINE)[1])


class Api(Monitored):
    def test_no_variable_no_socket_and_the_same_lines(self):
        m = self.start()
        m.line(LOGIN)
        m.wait_count(r"^\{", 3)
        self.assertEqual(listening_ports(m.proc.pid), [])
        self.assertFalse([l for l in m.lines if "api" in l or "GPU paused" in l], m.lines)
        self.assertEqual(m.stop(), 0)

        m = self.start(env={"KORTAN_API": "127.0.0.1:0"})
        port = self.api_port(m)
        self.assertEqual(listening_ports(m.proc.pid), [port])
        self.assertEqual(m.stop(), 0)

    def test_summary_agrees_with_the_status_line(self):
        # A report every 3 s: the summary fetched right after a status line
        # agrees with it, or (when a report fell in between) with the next.
        m = self.start(env={"KORTAN_API": "127.0.0.1:0", "KORTAN_TEST_TIME_SCALE": "0.2"},
                       sim_flags=("-share-target", NEVER))
        port = self.api_port(m)
        m.line(LOGIN)
        last = m.wait_count(r"^\{", 2)[-1]
        s = summary(port)
        # Lines printed before the fetch may still be on their way here.
        nearby = [json.loads(last)] + [json.loads(l) for l in m.wait_count(r"^\{", 4)[2:]]
        fields = ["accepted", "blocks", "connected", "hashrate", "rejected", "type"]
        matching = [x for x in nearby if {k: x[k] for k in fields} == {k: s[k] for k in fields}]
        self.assertTrue(matching, (s, nearby))
        before, after = nearby[0], nearby[-1]
        self.assertLessEqual(before["uptime_sec"], s["uptime_sec"])
        self.assertLessEqual(s["uptime_sec"], after["uptime_sec"])
        self.assertEqual(s["shares"], {"accepted": 0, "rejected": 0, "dropped": s["dropped"],
                                       "blocks": 0})
        self.assertEqual(s["pool"], {"address": self.stratum, "connected": True, "tls": False})
        self.assertEqual(s["device"]["batch"], int(BATCH))
        self.assertEqual(s["version"], "0.1.3")
        self.assertNotIn("gpu", s)  # no NVML, no hwmon: no readings at all
        self.assertEqual(m.stop(), 0)

    def test_token_is_enforced(self):
        m = self.start(env={"KORTAN_API": "127.0.0.1:0", "KORTAN_API_TOKEN": "s3cret"})
        port = self.api_port(m)
        for path in ("/summary", "/metrics", "/nothing"):
            self.assertEqual(get(port, path)[0], 401)
            self.assertEqual(get(port, path, token="s3cre")[0], 401)
        self.assertEqual(get(port, "/summary", token="s3cret")[0], 200)
        self.assertEqual(get(port, "/metrics", token="s3cret")[0], 200)
        self.assertEqual(get(port, "/nothing", token="s3cret")[0], 404)
        self.assertEqual(m.stop(), 0)

    def test_hostile_clients_cost_only_their_own_connections(self):
        m = self.start(env={"KORTAN_API": "127.0.0.1:0"})
        port = self.api_port(m)
        m.line(LOGIN)
        hashes = summary(port)["hashes"]

        def conn():
            s = socket.create_connection(("127.0.0.1", port), timeout=LIMIT)
            self.addCleanup(s.close)
            return s

        def answer(s):
            data = b""
            while chunk := s.recv(65536):
                data += chunk
            return data

        # Slow clients: half a request line each, never finished.
        slow = [conn() for _ in range(8)]
        for s in slow:
            s.sendall(b"GET /summ")
        # Oversized headers, garbage, a body on a GET, a request without end.
        huge = conn()
        try:
            huge.sendall(b"GET /summary HTTP/1.1\r\nX: " + b"a" * 100000 + b"\r\n\r\n")
        except (BrokenPipeError, ConnectionResetError):
            pass
        garbage = conn()
        garbage.sendall(bytes(range(256)) * 4 + b"\r\n\r\n")
        self.assertTrue(answer(garbage).startswith(b"HTTP/1.1 400"))
        body = conn()
        body.sendall(b"GET /summary HTTP/1.1\r\nContent-Length: 4\r\n\r\nabcd")
        self.assertTrue(answer(body).startswith(b"HTTP/1.1 400"))
        # Meanwhile everyone else is served and mining goes on.
        self.assertGreater(wait_until("more hashes", lambda: summary(port)["hashes"] > hashes), 0)
        # The slow ones are cut off at the request time limit.
        for s in slow:
            self.assertEqual(answer(s), b"")
        self.assertTrue(m.proc.poll() is None)
        self.assertEqual(m.stop(), 0)


class Health(Monitored):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.state = os.path.join(self.dir.name, "nvml-state")
        self.sysfs = os.path.join(self.dir.name, "sys")

    def nvml(self, text):
        # Written aside and renamed, so a reader never sees half a file.
        tmp = self.state + ".new"
        with open(tmp, "w") as f:
            f.write(text)
        os.replace(tmp, self.state)

    def hwmon(self, files):
        d = os.path.join(self.sysfs, "bus/pci/devices", PCI, "hwmon/hwmon2")
        os.makedirs(d, exist_ok=True)
        for name, value in files.items():
            with open(os.path.join(d, name), "w") as f:
                f.write(f"{value}\n")

    def sensors_env(self, **more):
        return {"KORTAN_API": "127.0.0.1:0", "KORTAN_TEST_NVML_LIB": FAKENVML,
                "KORTAN_TEST_SYSFS_ROOT": self.sysfs, "KORTAN_TEST_PCI_BUS_ID": PCI,
                "FAKE_NVML_STATE": self.state, **more}

    def test_readings_in_summary_and_metrics(self):
        # NVML gives most; hwmon fills in the memory clock NVML leaves out.
        self.nvml(f"pci {PCI}\ntemp 61\npower_mw 150250\nfan 45\nsm_mhz 1800\nthrottle 4\n")
        self.hwmon({"temp1_input": 99000, "freq2_input": 7000000000})
        m = self.start(env=self.sensors_env())
        port = self.api_port(m)
        gpu = wait_until("readings", lambda: summary(port).get("gpu"))
        self.assertEqual(gpu, {"temperature_c": 61.0, "power_w": 150.25, "fan_ratio": 0.45,
                               "sm_clock_mhz": 1800.0, "memory_clock_mhz": 7000.0,
                               "throttle_reasons": 4})
        status, text = get(port, "/metrics")
        self.assertEqual(status, 200)
        labels = r'\{device="0",worker="rig"\}'
        for name, value in [("kortan_gpu_temperature_celsius", "61"),
                            ("kortan_gpu_power_watts", "150.25"),
                            ("kortan_gpu_fan_ratio", "0.45"),
                            ("kortan_gpu_memory_clock_hertz", "7000000000")]:
            self.assertRegex(text, f"(?m)^{name}{labels} {value}$")
        # NVML failing leaves only what hwmon has; never a zero in its place.
        self.nvml("fail 1\n")
        gpu = wait_until("hwmon only", lambda: (g := summary(port).get("gpu")) and
                         g.get("temperature_c") == 99.0 and g)
        self.assertEqual(gpu, {"temperature_c": 99.0, "memory_clock_mhz": 7000.0})
        # NVML hanging: the API still answers, mining goes on, and the
        # readings go stale and are dropped rather than shown old.
        self.nvml("block 1\n")
        os.remove(os.path.join(self.sysfs, "bus/pci/devices", PCI, "hwmon/hwmon2/temp1_input"))
        os.remove(os.path.join(self.sysfs, "bus/pci/devices", PCI, "hwmon/hwmon2/freq2_input"))
        wait_until("readings dropped", lambda: "gpu" not in summary(port))
        hashes = summary(port)["hashes"]
        wait_until("more hashes", lambda: summary(port)["hashes"] > hashes)
        self.nvml(f"pci {PCI}\ntemp 62\n")
        self.assertEqual(m.stop(), 0)

    def test_thermal_pause_and_resume(self):
        self.nvml(f"pci {PCI}\ntemp 60\n")
        m = self.start(env=self.sensors_env(KORTAN_TEMP_LIMIT="85"))
        port = self.api_port(m)
        m.line(LOGIN)
        wait_until("hashes", lambda: summary(port)["hashes"] > 0)
        self.nvml(f"pci {PCI}\ntemp 90\n")
        m.line(STAMP + r"GPU paused at 90C \(limit 85C\)$")
        s = summary(port)
        self.assertEqual((s["paused"], s["hashrate"], s["connected"]), (True, 0, True))
        # No batch starts while paused: once a batch in flight is done (two
        # reports of nothing, one every 150 ms) the count stands still.
        zero = r"hashrate 0 H/s"
        first = len(m.lines)
        seen = len([l for l in m.lines if re.search(zero, l)])
        m.wait_count(zero, seen + 2)
        held = summary(port)["hashes"]
        m.wait_count(zero, seen + 5)
        self.assertEqual(summary(port)["hashes"], held)
        self.assertFalse([l for l in m.lines[first:] if "lost" in l], m.lines[first:])
        self.nvml(f"pci {PCI}\ntemp 75\n")  # below the limit, not below the resume point
        self.nvml(f"pci {PCI}\ntemp 65\n")
        m.line(STAMP + r"GPU resumed at 65C \(resume below 70C\)$")
        wait_until("hashes again", lambda: summary(port)["hashes"] > held)
        self.assertEqual(len([l for l in m.lines if "GPU paused" in l]), 1, m.lines)
        self.assertEqual(m.stop(), 0)


class Watchdog(PoolRun):
    # The stand-in library's factor calls hang after the start-up cross-check
    # and a few batches.
    HANG = {"TROVFAULT_HANG_AFTER": "12"}

    def test_a_hung_device_call_ends_the_run_with_exit_4(self):
        self.simulator()
        m = self.miner("-lib", FAULTLIB, env={**FAST, **self.HANG, "KORTAN_STALL_SEC": "2"})
        m.line(LOGIN)
        self.assertEqual(m.finish(), 4, m.lines[-10:])
        m.wait_for(STAMP + r"GPU call not returned after 2s$")
        m.wait_for(EXIT_SUMMARY)
        self.assertRegex(m.lines[-1], r'"connected":false')

    def test_without_the_variable_no_watchdog(self):
        self.simulator()
        m = self.miner("-lib", FAULTLIB, env={**FAST, **self.HANG})
        m.line(LOGIN)
        # Reports of 0 H/s for over 3 s (a report every 150 ms): the device
        # hangs, and nothing ends the run.
        m.wait_count(r"hashrate 0 H/s", 25)
        self.assertIsNone(m.proc.poll())
        self.assertFalse([l for l in m.lines if "not returned" in l])
        self.assertEqual(m.stop(), 0)


if __name__ == "__main__":
    unittest.main()
