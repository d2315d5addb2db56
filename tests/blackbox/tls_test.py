#!/usr/bin/env python3
"""Black-box tests of kortan-gpu's TLS pool connections and failover: the
program against the pool simulator serving TLS with certificates the tests
make (a CA of their own, trusted through SSL_CERT_FILE; a self-signed one; one
for another name), hostile TLS peers on loopback, and a primary pool that is
down for a while beside a backup.

Standard library and the openssl command only.
"""

import os
import re
import socket
import subprocess
import tempfile
import threading
import unittest

from kortan_gpu_test import FAST, STAMP
from pool_test import BATCH, LIB, USER, WORKER, Proc
from kortan_gpu_test import KORTAN, POOLSIM

LISTENING = (r"^listening t=\d+ stratum=(127\.0\.0\.1:\d+) http=(127\.0\.0\.1:\d+)"
             r"(?: stratum_tls=127\.0\.0\.1:(\d+) https=127\.0\.0\.1:(\d+))?$")
LOST = STAMP + r"pool connection lost: (.*); reconnecting in "


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


def make_certificates(d):
    """ca.pem; good.pem for localhost and 127.0.0.1 signed by it; other.pem
    for another name signed by it; self.pem self-signed for localhost. Keys
    beside them (*.key)."""
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=test CA",
            "-keyout", "ca.key", "-out", "ca.pem", cwd=d)
    for name, san in (("good", "DNS:localhost,IP:127.0.0.1"), ("other", "DNS:other.example")):
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + name,
                "-keyout", name + ".key", "-out", name + ".csr", cwd=d)
        with open(os.path.join(d, name + ".ext"), "w") as f:
            f.write("subjectAltName=" + san + "\n")
        openssl("x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                "-CAcreateserial", "-days", "2", "-extfile", name + ".ext", "-out", name + ".pem",
                cwd=d)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=localhost",
            "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
            "-keyout", "self.key", "-out", "self.pem", cwd=d)


def fingerprint(path):
    out = subprocess.run(["openssl", "x509", "-in", path, "-noout", "-fingerprint", "-sha256"],
                         check=True, capture_output=True, text=True).stdout
    return out.strip().split("=", 1)[1]  # "AB:CD:..."


class TLSRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.d = cls.dir.name
        make_certificates(cls.d)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def path(self, name):
        return os.path.join(self.d, name)

    def simulator(self, cert=None, *flags):
        tls = ["-tls-cert", self.path(cert + ".pem"), "-tls-key", self.path(cert + ".key")] \
            if cert else []
        sim = Proc([POOLSIM, "-port", "0", "-http-port", "0", *tls, *flags])
        self.addCleanup(sim.kill)
        m = sim.wait_for(LISTENING)
        return sim, m

    def miner(self, *args, env=None):
        lib = ["-lib", LIB] if LIB else []
        m = Proc([KORTAN, "-user", USER, "-worker", WORKER, "-batch", BATCH, *lib, *args],
                 {**FAST, "SSL_CERT_FILE": self.path("ca.pem"), **(env or {})})
        self.addCleanup(m.kill)
        return m


class TLS(TLSRun):
    def test_trusted_certificate_mines_over_stratum_and_https(self):
        sim, m = self.simulator("good")
        fp = fingerprint(self.path("good.pem")).replace(":", "").lower()
        for args in (["-pool", "stratum+ssl://localhost:" + m[3]],
                     ["-pool", "STRATUM+TLS://127.0.0.1:" + m[3]],
                     ["-http", "https://localhost:" + m[4]]):
            with self.subTest(args=args):
                miner = self.miner(*args)
                miner.line(STAMP + r"TLSv1\.[23] verified to \S+, server certificate SHA-256 " + fp +
                           "$")
                miner.line(r'^\{"accepted":[1-9]')
                self.assertEqual(miner.stop(), 0)

    def test_certificate_checks_refuse_with_a_reason_and_keep_reconnecting(self):
        sim, m = self.simulator("self")
        pool = "stratum+ssl://localhost:" + m[3]
        miner = self.miner("-pool", pool)
        lost = miner.wait_count(LOST, 2)
        self.assertIn("certificate verify failed: self-signed certificate", lost[0])
        miner.kill()

        # The right pin accepts exactly that certificate; a wrong one refuses it.
        right = fingerprint(self.path("self.pem"))
        miner = self.miner("-pool", pool, env={"KORTAN_TLS_FINGERPRINT": right})
        miner.line(STAMP + "logged in to stratum\\+ssl://localhost:" + m[3])
        miner.kill()
        wrong = fingerprint(self.path("good.pem"))
        miner = self.miner("-http", "https://localhost:" + m[4],
                           env={"KORTAN_TLS_FINGERPRINT": wrong})
        self.assertIn("is not the pinned one", miner.line(STAMP + "getwork: "))
        miner.kill()

        # Checks off: a warning at start, then the run logs in.
        miner = self.miner("-pool", pool, env={"KORTAN_TLS_INSECURE": "1"})
        miner.line(STAMP + "warning: KORTAN_TLS_INSECURE=1")
        miner.line(STAMP + r"TLSv1\.[23] unchecked to ")
        miner.line(STAMP + "logged in to ")

    def test_a_certificate_for_another_name_is_refused(self):
        sim, m = self.simulator("other")
        miner = self.miner("-pool", "stratum+ssl://localhost:" + m[3])
        self.assertRegex(miner.line(LOST), "certificate verify failed: hostname mismatch")

    def test_bad_settings_end_the_start(self):
        for env in ({"KORTAN_TLS_FINGERPRINT": "abc"}, {"KORTAN_FAILOVER_AFTER": "0"},
                    {"KORTAN_PRIMARY_RETRY": "x"}):
            with self.subTest(env=env):
                miner = self.miner("-pool", "127.0.0.1:1", env=env)
                self.assertEqual(miner.finish(), 2)


class HostileTLSPeer(TLSRun):
    """Peers that accept the connection and never complete a handshake."""

    def peer(self, send):
        srv = socket.socket()
        srv.bind(("127.0.0.1", 0))
        srv.listen(16)
        self.addCleanup(srv.close)
        conns = []
        self.addCleanup(lambda: [c.close() for c in conns])

        def serve():
            while True:
                try:
                    c, _ = srv.accept()
                except OSError:
                    return
                conns.append(c)
                if send:
                    try:
                        c.sendall(send)
                    except OSError:
                        pass

        threading.Thread(target=serve, daemon=True).start()
        return srv.getsockname()[1]

    def test_stalling_and_garbage_peers_fail_the_handshake_and_reconnect(self):
        for send, reason in ((b"", "i/o timeout"), (b"220 hello there\r\n" * 40, "")):
            with self.subTest(send=send[:10]):
                port = self.peer(send)
                miner = self.miner("-pool", "stratum+ssl://127.0.0.1:%d" % port)
                lost = miner.wait_count(LOST, 3)
                for line in lost:
                    self.assertIn("tls handshake with 127.0.0.1:%d: " % port, line)
                    self.assertIn(reason, line)
                miner.kill()


class Failover(TLSRun):
    def test_primary_down_then_back(self):
        # The primary is down for its first 6 s; the backup serves meanwhile.
        primary, p = self.simulator(None, "-down", "0-6", "-job-every", "0.5")
        backup, b = self.simulator(None, "-height", "5000000", "-job-every", "0.5")
        miner = self.miner("-pool", "%s,stratum+tcp://%s" % (p[1], b[1]),
                           env={"KORTAN_PRIMARY_RETRY": "1"})
        switched = miner.line(STAMP + "switching to pool " + re.escape(b[1]) +
                              " after 3 failed sessions$")
        self.assertEqual(len([x for x in miner.lines[:miner.lines.index(switched)]
                              if re.match(LOST, x)]), 3)
        miner.line_after(switched, STAMP + "logged in to " + re.escape(b[1]))
        backup.wait_for(r"^submit .*result=accepted")
        miner.line(STAMP + "back to primary pool " + re.escape(p[1]) + "$")
        primary.wait_for(r"^submit .*result=accepted")
        self.assertEqual(miner.stop(), 0)
        # No share of the backup's jobs (at their own height) went to the
        # primary, which would have refused it as a job it never gave.
        primary.proc.send_signal(2)
        primary.finish()
        self.assertFalse([x for x in primary.lines if "result=rejected" in x])

    def test_getwork_moves_to_the_backup(self):
        primary, p = self.simulator(None, "-down", "0-600")
        backup, b = self.simulator(None)
        miner = self.miner("-http", "http://%s,http://%s" % (p[2], b[2]),
                           env={"KORTAN_FAILOVER_AFTER": "2"})
        miner.line(STAMP + "switching to pool http://" + re.escape(b[2]) +
                   " after 2 failed sessions$")
        backup.wait_for(r"^submit .*result=accepted")


if __name__ == "__main__":
    unittest.main()
