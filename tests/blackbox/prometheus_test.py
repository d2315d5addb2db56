#!/usr/bin/env python3
"""A real Prometheus server (Debian's prometheus package) scrapes the
miner's /metrics through a one-minute pool run against the simulator; its
own HTTP API then must show the miner's accepted shares as the exit summary
counts them, and the pool connection as up. promtool checks the page's text.

Standard library only; the paths of the built files come from the
environment as for kortan_gpu_test.py. prometheus and promtool are looked
up on PATH.
"""

import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

from kortan_gpu_test import FAST, STAMP, free_port
from monitor_test import API_LINE, LOGIN, get, wait_until
from pool_test import EXIT_SUMMARY, PoolRun

RUN_SECONDS = 60


class Scraped(PoolRun):
    def prometheus(self, target):
        """A Prometheus server scraping `target` every second; its address."""
        exe = shutil.which("prometheus")
        self.assertIsNotNone(exe, "prometheus not installed (tools/install-deps.sh)")
        d = tempfile.TemporaryDirectory()
        self.addCleanup(d.cleanup)
        config = os.path.join(d.name, "prometheus.yml")
        with open(config, "w") as f:
            f.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                    "scrape_configs:\n  - job_name: kortan\n"
                    f"    static_configs:\n      - targets: ['{target}']\n")
        web = f"127.0.0.1:{free_port()}"
        p = subprocess.Popen([exe, f"--config.file={config}",
                              f"--storage.tsdb.path={os.path.join(d.name, 'data')}",
                              f"--web.listen-address={web}"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def end():
            p.terminate()
            p.wait(timeout=60)
        self.addCleanup(end)
        wait_until("prometheus ready", lambda: self.ready(web))
        return web

    @staticmethod
    def ready(web):
        try:
            with urllib.request.urlopen(f"http://{web}/-/ready", timeout=2) as r:
                return r.status == 200
        except OSError:
            return False

    @staticmethod
    def query(web, expr):
        """The value of the instant query `expr`, or None when it has none."""
        url = f"http://{web}/api/v1/query?" + urllib.parse.urlencode({"query": expr})
        with urllib.request.urlopen(url, timeout=10) as r:
            result = json.load(r)["data"]["result"]
        return float(result[0]["value"][1]) if result else None

    def test_prometheus_sees_what_the_exit_summary_counts(self):
        sim = self.simulator("-job-every", "0.3")
        m = self.miner(env={**FAST, "KORTAN_API": "127.0.0.1:0"})
        port = int(m.wait_for(API_LINE)[1])
        m.line(LOGIN)
        web = self.prometheus(f"127.0.0.1:{port}")

        status, text = get(port, "/metrics")
        self.assertEqual(status, 200)
        lint = subprocess.run([shutil.which("promtool") or "promtool", "check", "metrics"],
                              input=text, capture_output=True, text=True, timeout=60)
        self.assertEqual((lint.returncode, lint.stdout, lint.stderr), (0, "", ""), text)

        time.sleep(RUN_SECONDS)  # the run itself: mining while being scraped
        # Without the pool the counters stand still; once Prometheus has
        # scraped the disconnect, its latest value is the final one.
        sim.kill()
        wait_until("a scrape after the disconnect",
                   lambda: self.query(web, "kortan_pool_connected") == 0)
        scraped = self.query(web, "kortan_shares_accepted_total")
        m.proc.stdin.write("stop\n")
        m.proc.stdin.flush()
        self.assertEqual(m.finish(), 0)
        accepted = int(m.wait_for(EXIT_SUMMARY)[1])
        self.assertGreater(accepted, 0)
        self.assertEqual(scraped, accepted)
        was_up = self.query(web, f"max_over_time(kortan_pool_connected[{RUN_SECONDS * 2}s])")
        self.assertEqual(was_up, 1)


if __name__ == "__main__":
    unittest.main()
