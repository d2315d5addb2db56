#!/usr/bin/env python3
"""The HiveOS custom-miner scripts (packaging/hiveos): h-config.sh turns a
flight sheet into the run's settings, and h-stats.sh, as HiveOS's agent
sources it, reports what the recorded logs' last status lines say, with
temp and fan from the agent's GPU readings matched by PCI bus."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = os.path.join(HERE, "..", "..", "packaging", "hiveos")
LOGS = os.path.join(HERE, "data")


def last_status(path):
    with open(path) as f:
        return [json.loads(l) for l in f if l.startswith("{") and '"type":"status"' in l][-1]


class HiveOS(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)
        for name in ("h-config.sh", "h-run.sh", "h-stats.sh"):
            shutil.copy(os.path.join(SCRIPTS, name), self.dir)
        with open(os.path.join(SCRIPTS, "h-manifest.conf")) as f:
            manifest = f.read().replace("@PROJECT_VERSION@", "0.1.3")
        self.conf = os.path.join(self.dir, "kortan-gpu.conf")
        self.logs = os.path.join(self.dir, "log", "kortan-gpu")
        manifest = "\n".join(
            f"CUSTOM_CONFIG_FILENAME={self.conf}" if l.startswith("CUSTOM_CONFIG_FILENAME=") else
            f"CUSTOM_LOG_BASENAME={self.logs}" if l.startswith("CUSTOM_LOG_BASENAME=") else l
            for l in manifest.splitlines())
        with open(os.path.join(self.dir, "h-manifest.conf"), "w") as f:
            f.write(manifest + "\n")

    def bash(self, script, **env):
        p = subprocess.run(["bash", "-c", script], cwd=self.dir, capture_output=True, text=True,
                           env={**os.environ, **env}, timeout=60)
        self.assertEqual(p.returncode, 0, p.stderr)
        return p.stdout

    def test_config_from_flight_sheet(self):
        self.bash(". ./h-config.sh", CUSTOM_URL="stratum+tcp://pool.example:3341",
                  CUSTOM_TEMPLATE="1S01abc.rig7", CUSTOM_USER_CONFIG="-batch 65536 devices=0,2")
        got = self.bash(f". {self.conf}; printf '%s|' \"$KORTAN_POOL\" \"$KORTAN_USER\" "
                        "\"$KORTAN_DEVICES\" \"$KORTAN_OPTIONS\"")
        self.assertEqual(got, "stratum+tcp://pool.example:3341|1S01abc.rig7|0 2|-batch 65536|")

    def test_stats_match_the_last_status_lines(self):
        os.makedirs(os.path.dirname(self.logs))
        for dev in (0, 1):
            shutil.copy(os.path.join(LOGS, f"kortan-gpu-gpu{dev}.log"), f"{self.logs}-gpu{dev}.log")
        # The device list h-run.sh keeps: CUDA 0 on bus 0x0a, CUDA 1 on 0x1b.
        devices = {"backends": [{"backend": "CUDA", "devices": [
            {"device": 0, "pci": "0000:0a:00.0"}, {"device": 1, "pci": "0000:1b:00.0"}]}],
            "default": {"backend": "CUDA"}}
        with open(os.path.join(self.dir, "devices.json"), "w") as f:
            json.dump(devices, f)
        # The agent's readings: an onboard GPU first, ours in another order.
        gpu_stats = {"busids": ["00:02.0", "1b:00.0", "0a:00.0"], "temp": [35, 66, 58],
                     "fan": [0, 80, 45]}
        out = self.bash('. ./h-stats.sh; printf "%s\\n%s\\n" "$khs" "$stats"',
                        gpu_stats=json.dumps(gpu_stats))
        khs, stats = out.splitlines()
        stats = json.loads(stats)
        s0, s1 = last_status(f"{self.logs}-gpu0.log"), last_status(f"{self.logs}-gpu1.log")
        self.assertEqual(stats, {
            "hs": [s0["hashrate"], s1["hashrate"]], "hs_units": "hs",
            "temp": [58, 66], "fan": [45, 80],
            "uptime": max(s0["uptime_sec"], s1["uptime_sec"]),
            "ar": [s0["accepted"] + s1["accepted"], s0["rejected"] + s1["rejected"]],
            "algo": "trov", "ver": "0.1.3", "bus_numbers": [10, 27]})
        self.assertAlmostEqual(float(khs), (s0["hashrate"] + s1["hashrate"]) / 1000)

    def test_no_log_yet_is_zero(self):
        out = self.bash('. ./h-stats.sh; printf "%s\\n%s\\n" "$khs" "$stats"')
        khs, stats = out.splitlines()
        self.assertEqual(float(khs), 0)
        self.assertEqual(json.loads(stats)["hs"], [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
