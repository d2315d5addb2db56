#!/usr/bin/env python3
"""The default device library (the libtrovdet.so beside the program) on
stand-in GPU drivers: which backend it picks, that -device reaches the
chosen backend's device, that a GPU driver that is present but failing stops
the start with its own text and exit 4, and what kortan-gpu-devices lists.

Environment (set by ctest):
  KORTAN_GPU_SHIPPED       the program, the default library beside it
  KORTAN_GPU_DEVICES       kortan-gpu-devices, beside the same libraries
  KORTAN_FAKE_CUDA         a stand-in NVIDIA driver (soname libcuda.so.1);
                           the CUDA cases are skipped without it
  KORTAN_GPU_TYPED_OPENCL  an OpenCL loader that calls PoCL's device a GPU
"""

import json
import os
import re
import subprocess
import tempfile
import unittest

SHIPPED = os.environ.get("KORTAN_GPU_SHIPPED", "build/kortan-gpu")
DEVICES = os.environ.get("KORTAN_GPU_DEVICES", "build/kortan-gpu-devices")
FAKE_CUDA = os.environ.get("KORTAN_FAKE_CUDA", "")
GPU_OPENCL = os.environ.get("KORTAN_GPU_TYPED_OPENCL", "")
BUILD = os.path.dirname(os.path.abspath(SHIPPED))
LIMIT = 120


def env_with(preload=None, **extra):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("TROV", "KORTAN_TEST", "FAKE_CUDA", "LD_PRELOAD"))}
    if preload:
        env["LD_PRELOAD"] = preload
        # Under AddressSanitizer the stand-in is loaded before its runtime.
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + " verify_asan_link_order=0"
    env.update(extra)
    return env


def miner(args, **kw):
    p = subprocess.run([SHIPPED] + args, env=env_with(**kw), stdin=subprocess.DEVNULL,
                       capture_output=True, text=True, timeout=LIMIT)
    return p.returncode, p.stdout.splitlines()


def device_line(lines):
    return next((l for l in lines if l.startswith("GPU device ")), None)


def has_opencl_device():
    p = subprocess.run([DEVICES, "--json"], env=env_with(), capture_output=True, text=True,
                       timeout=LIMIT)
    opencl = next(b for b in json.loads(p.stdout)["backends"] if b["backend"] == "OpenCL")
    return bool(opencl["devices"])


class DefaultLibrary(unittest.TestCase):
    """The program started with no -lib, so the default library decides."""

    def test_without_gpu_driver_mines_on_cpu(self):
        # This machine has no NVIDIA driver, and PoCL's only device is the CPU
        # itself: the CPU backend, not OpenCL on the CPU.
        rc, out = miner(["-check", "1"])
        self.assertEqual(rc, 0, out)
        self.assertRegex(device_line(out), r"^GPU device 0: CPU: .+, \d+ threads?, ")

    @unittest.skipUnless(GPU_OPENCL, "no stand-in OpenCL loader")
    def test_opencl_gpu_chosen_without_cuda(self):
        if not has_opencl_device():
            self.skipTest("no OpenCL platform on this machine")
        rc, out = miner(["-check", "1"], preload=GPU_OPENCL)
        self.assertEqual(rc, 0, out)
        self.assertRegex(device_line(out), r"^GPU device 0: OpenCL: ")

    @unittest.skipUnless(FAKE_CUDA, "no stand-in NVIDIA driver")
    def test_cuda_chosen_and_device_index_reaches_it(self):
        with tempfile.TemporaryDirectory() as tmp:
            log = os.path.join(tmp, "driver.log")
            for device in (0, 1):
                with self.subTest(device=device):
                    open(log, "w").close()
                    rc, out = miner(["-check", "1", "-device", str(device)], preload=FAKE_CUDA,
                                    FAKE_CUDA_DEVICES="2", FAKE_CUDA_LOG=log)
                    self.assertEqual(rc, 0, out)
                    self.assertEqual(device_line(out),
                                     f"GPU device {device}: CUDA: Fake GPU {device}")
                    self.assertIn(f"GPU/CPU cross-check OK (1 nonces x 2 heights, bit-exact vs qd.Det)", out)
                    with open(log) as f:
                        self.assertEqual(set(f.read().split("\n")) - {""},
                                         {f"cuDevicePrimaryCtxRetain {device}"})
            # Past the chosen backend's devices: the program's own range check.
            rc, out = miner(["-check", "1", "-device", "2"], preload=FAKE_CUDA, FAKE_CUDA_DEVICES="2")
            self.assertEqual(rc, 4)
            self.assertTrue(out[-1].startswith("GPU: ") and out[-1].endswith(
                "CUDA device 2 out of range (count 2)"), out)

    @unittest.skipUnless(FAKE_CUDA, "no stand-in NVIDIA driver")
    def test_failing_driver_is_reported_not_replaced(self):
        # A driver that loads but cannot start: its own words and exit 4,
        # never a quiet fall back to the CPU.
        rc, out = miner(["-check", "1"], preload=FAKE_CUDA, FAKE_CUDA_INIT_RESULT="999")
        self.assertEqual(rc, 4, out)
        self.assertEqual(out[-1], f"GPU: {BUILD}/libtrovdet.so: cuda device count: "
                                  "CUDA: cuInit: CUDA_ERROR_UNKNOWN: unknown error")
        self.assertIsNone(device_line(out))

    @unittest.skipUnless(FAKE_CUDA, "no stand-in NVIDIA driver")
    def test_driver_without_devices_falls_through(self):
        rc, out = miner(["-check", "1"], preload=FAKE_CUDA, FAKE_CUDA_DEVICES="0")
        self.assertEqual(rc, 0, out)
        self.assertRegex(device_line(out), r"^GPU device 0: CPU: ")

    def test_lib_naming_a_backend_selects_it(self):
        rc, out = miner(["-check", "1", "-lib", os.path.join(BUILD, "cpu", "libtrovdet.so")])
        self.assertEqual(rc, 0, out)
        self.assertRegex(device_line(out), r"^GPU device 0: CPU: ")


class DeviceList(unittest.TestCase):
    def listing(self, *args, **kw):
        p = subprocess.run([DEVICES] + list(args), env=env_with(**kw), capture_output=True,
                           text=True, timeout=LIMIT)
        self.assertEqual(p.returncode, 0, p.stderr)
        return p.stdout

    @unittest.skipUnless(FAKE_CUDA, "no stand-in NVIDIA driver")
    def test_three_cuda_devices_with_pci_ids(self):
        got = json.loads(self.listing("--json", preload=FAKE_CUDA, FAKE_CUDA_DEVICES="3"))
        cuda = got["backends"][0]
        self.assertEqual(cuda["backend"], "CUDA")
        self.assertEqual([(d["device"], d["name"], d["pci"], d["version"], d["memory_bytes"],
                           d["default"]) for d in cuda["devices"]],
                         [(i, f"Fake GPU {i}", f"0000:{0x10 + i:02x}:00.0", "compute 8.6",
                           (8 + i) << 30, True) for i in range(3)])
        self.assertEqual(got["default"]["backend"], "CUDA")
        cpu = got["backends"][2]
        self.assertEqual([d["default"] for d in cpu["devices"]], [False])
        text = self.listing(preload=FAKE_CUDA, FAKE_CUDA_DEVICES="3")
        self.assertIn("  -device 2  Fake GPU 2  [default]\n"
                      "      gpu, pci 0000:12:00.0, 10.0 GiB, compute 8.6\n", text)
        self.assertIn("mines on CUDA", text)

    def test_this_machine(self):
        got = json.loads(self.listing("--json"))
        labels = [b["backend"] for b in got["backends"]]
        self.assertEqual(labels, ["CUDA", "OpenCL", "CPU"])
        cpu = got["backends"][2]
        self.assertEqual(len(cpu["devices"]), 1)
        self.assertEqual(cpu["devices"][0]["kind"], "cpu")
        self.assertGreater(cpu["devices"][0]["memory_bytes"], 0)
        self.assertEqual(got["default"]["backend"], "CPU")
        for d in got["backends"][1]["devices"]:  # PoCL, when installed
            self.assertTrue(re.match(r"OpenCL \d", d["version"]), d)

    @unittest.skipUnless(FAKE_CUDA, "no stand-in NVIDIA driver")
    def test_failing_driver_shown_with_its_text(self):
        text = self.listing(preload=FAKE_CUDA, FAKE_CUDA_INIT_RESULT="999")
        self.assertIn("CUDA (", text)
        self.assertIn("cuInit: CUDA_ERROR_UNKNOWN: unknown error", text)
        self.assertIn("would not start: CUDA: cuInit: CUDA_ERROR_UNKNOWN", text)


if __name__ == "__main__":
    unittest.main(verbosity=2)
