"""The CUDA library's kernels on the CPU: finds NVIDIA's binary tools (from
the PyPI wheels tools/install-deps.sh installs), lists and extracts the PTX
and machine code embedded in a built libtrovdet.so, and launches the PTX under
ptxsim (../shared/tools/ptxsim) with the geometry the library's host code
uses. Shared by the PTX bit-identity test and bench/roofline.py."""

import glob
import os
import re
import shutil
import struct
import subprocess
import sys
import sysconfig

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GEOMETRY_H = os.path.join(REPO, "trovdet", "kernel", "geometry.h")


def tool(name):
    """Path of an NVIDIA tool: on PATH, in /usr/local/cuda/bin, or in a pip
    wheel's nvidia/*/bin, in this Python's site-packages or in the virtual
    environment tools/install-deps.sh fills (KORTAN_VENV, or .venv beside the
    sources); None when absent."""
    found = shutil.which(name) or shutil.which(name, path="/usr/local/cuda/bin")
    if found:
        return found
    venv = os.environ.get("KORTAN_VENV", os.path.join(REPO, ".venv"))
    bases = [sysconfig.get_paths()["purelib"], sysconfig.get_paths()["platlib"]]
    bases += sorted(glob.glob(os.path.join(venv, "lib", "python3*", "site-packages")))
    for base in bases:
        hits = sorted(glob.glob(os.path.join(base, "nvidia", "*", "bin", name)))
        if hits:
            return hits[-1]
    return None


def ptxsim_dir(explicit=None):
    """The ptxsim directory: `explicit`, $PTXSIM_DIR, or ../shared/tools/ptxsim
    beside the repository; None when absent."""
    for d in (explicit, os.environ.get("PTXSIM_DIR"),
              os.path.join(os.path.dirname(REPO), "shared", "tools", "ptxsim")):
        if d and os.path.isfile(os.path.join(d, "ptxsim.py")):
            return d
    return None


def import_ptxsim(explicit=None):
    d = ptxsim_dir(explicit)
    if d is None:
        return None
    if d not in sys.path:
        sys.path.insert(0, d)
    import ptxsim  # noqa: E402
    return ptxsim


def geometry(path=GEOMETRY_H):
    """TROV_KERNEL_GROUP and TROV_KERNEL_HASHES_PER_GROUP from geometry.h."""
    text = open(path).read()
    values = {}
    for name in ("TROV_KERNEL_GROUP", "TROV_KERNEL_HASHES_PER_GROUP"):
        m = re.search(r"#define\s+" + name + r"\s+\(?(\d+)", text)
        if not m:
            raise RuntimeError(f"{path}: no #define {name}")
        values[name] = int(m.group(1))
    return values["TROV_KERNEL_GROUP"], values["TROV_KERNEL_HASHES_PER_GROUP"]


def _cuobjdump():
    c = tool("cuobjdump")
    if c is None:
        raise RuntimeError("cuobjdump not found (pip install nvidia-cuda-cuobjdump)")
    return c


def embedded_files(lib):
    """The (kind, name) of every image in the library's fatbin, e.g.
    ('elf', 'libtrovdet.3.sm_86.cubin'), ('ptx', 'libtrovdet.1.sm_120.ptx')."""
    out = subprocess.run([_cuobjdump(), "-lelf", "-lptx", lib], check=True, capture_output=True,
                         text=True).stdout
    files = []
    for line in out.splitlines():
        m = re.match(r"(ELF|PTX) file\s+\d+: (\S+)", line)
        if m:
            files.append(("elf" if m.group(1) == "ELF" else "ptx", m.group(2)))
    return files


def extract(lib, name, workdir):
    """Extracts the embedded file `name` into workdir; returns its path."""
    flag = "-xptx" if name.endswith(".ptx") else "-xelf"
    subprocess.run([_cuobjdump(), flag, name, os.path.abspath(lib)], check=True, cwd=workdir,
                   capture_output=True)
    return os.path.join(workdir, name)


def embedded_ptx(lib, workdir):
    """The text of the PTX embedded in the library (the newest generation's)."""
    ptx = [n for k, n in embedded_files(lib) if k == "ptx"]
    if len(ptx) != 1:
        raise RuntimeError(f"{lib}: expected one embedded PTX, found {ptx}")
    return open(extract(lib, ptx[0], workdir)).read()


def cubin(lib, sm, workdir):
    """Path of the extracted machine code for sm_<sm>."""
    for kind, name in embedded_files(lib):
        if kind == "elf" and name.endswith(f".sm_{sm}.cubin"):
            return extract(lib, name, workdir)
    raise RuntimeError(f"{lib}: no machine code for sm_{sm}")


class Kernels:
    """The kernels of one PTX text, launched as the CUDA library's host code
    launches them: grid = ceil(count / hashes per group) blocks of
    TROV_KERNEL_GROUP threads, no dynamic shared memory."""

    def __init__(self, ptxsim, ptx_text, group=None, per_group=None):
        self.ptxsim = ptxsim
        self.dev = ptxsim.Device()
        self.mod = ptxsim.Module(ptx_text, self.dev)
        g, h = geometry()
        self.group = group or g
        self.per_group = per_group or h
        self.stats = []

    def _run(self, kernel, count, inputs, args_after_inputs, out_sizes, args_after_outputs=()):
        buf_in = self.dev.malloc(max(1, len(inputs)))
        self.dev.write(buf_in, inputs)
        outs = [self.dev.malloc(max(1, n)) for n in out_sizes]
        grid = (count + self.per_group - 1) // self.per_group
        st = self.mod.launch(kernel, grid=(grid, 1, 1), block=(self.group, 1, 1),
                             args=[buf_in, count, *args_after_inputs, *outs, *args_after_outputs],
                             shared=0)
        self.stats.append(st)
        return [self.dev.read(o, n) for o, n in zip(outs, out_sizes)]

    def factor(self, hashes, ulvar):
        """Pivots (bytes, 240 per hash) and signs (bytes, 4 per hash)."""
        count = len(hashes) // 32
        return self._run("trov_factor_kernel", count, hashes, [ulvar], [240 * count, 4 * count])

    def forced(self, hashes, ulvar, hash_index, row, word, value):
        """As factor, with the seeded generator word `word` of row `row` of
        hash `hash_index` replaced by `value` (trov_forced_kernel)."""
        count = len(hashes) // 32
        return self._run("trov_forced_kernel", count, hashes, [ulvar], [240 * count, 4 * count],
                         [hash_index, row, word, value])

    def lu(self, matrices, kernel="trov_lu_kernel"):
        """Pivots and signs of row-major 30x30 double matrices (bytes)."""
        count = len(matrices) // (900 * 8)
        return self._run(kernel, count, matrices, [], [240 * count, 4 * count])

    def search(self, job, start, count, capacity):
        """The search of `count` nonces from `start` with the job's bytes (a
        trov_search_job), as one chunk of the library's trov_search_batch:
        the hash, factor and filter kernels over one scratch. Returns the
        number found and the candidate records' bytes (256 each, as many as
        found, at most `capacity`)."""
        ulvar = struct.unpack_from("<i", job, 756)[0]  # trov_search_job.ulvar
        dev = self.dev
        buf_job = dev.malloc(len(job))
        dev.write(buf_job, job)
        hashes, pivots, signs = dev.malloc(32 * count), dev.malloc(240 * count), dev.malloc(4 * count)
        found = dev.malloc(4)
        dev.write(found, bytes(4))
        cands = dev.malloc(256 * max(1, capacity))
        grid = ((count + self.per_group - 1) // self.per_group, 1, 1)
        block = (self.group, 1, 1)
        for kernel, args in (("trov_search_hash_kernel", [buf_job, start, count, hashes]),
                             ("trov_factor_kernel", [hashes, count, ulvar, pivots, signs]),
                             ("trov_search_filter_kernel",
                              [buf_job, count, 0, pivots, signs, found, cands, capacity])):
            self.stats.append(self.mod.launch(kernel, grid=grid, block=block, args=args, shared=0))
        n = struct.unpack("<I", dev.read(found, 4))[0]
        return n, dev.read(cands, 256 * min(n, capacity))
