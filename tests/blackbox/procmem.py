"""The resident set of a running process from /proc/<pid>/status, read once
or sampled in the background, for the hostile-pool tests and the soak run.
Standard library only."""

import threading
import time


def memory_kib(pid):
    """(VmRSS, VmHWM) of process `pid` in KiB; None once it has gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            text = f.read()
    except OSError:
        return None
    values = {}
    for line in text.splitlines():
        key, _, rest = line.partition(":")
        if key in ("VmRSS", "VmHWM"):
            values[key] = int(rest.split()[0])
    if len(values) != 2:
        return None  # a zombie has no memory lines
    return values["VmRSS"], values["VmHWM"]


class Sampler:
    """Samples a process's resident set every `period` seconds on a thread of
    its own until stopped; `samples` holds (seconds since start, VmRSS, VmHWM)."""

    def __init__(self, pid, period):
        self.pid, self.period = pid, period
        self.samples = []
        self._start = time.monotonic()
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while True:
            m = memory_kib(self.pid)
            if m is not None:
                self.samples.append((time.monotonic() - self._start, *m))
            if self._stop.wait(self.period):
                return

    def stop(self):
        """Stops sampling, with one last sample if the process still runs."""
        self._stop.set()
        self._thread.join()
        if (m := memory_kib(self.pid)) is not None:
            self.samples.append((time.monotonic() - self._start, *m))
        return self.samples

    def peak_kib(self):
        """The highest VmHWM seen, 0 before the first sample."""
        return max((s[2] for s in self.samples), default=0)
