#!/usr/bin/env python3
"""Roofline estimate of the CUDA library's hash-to-pivots kernel, from its
machine code (SASS), with no GPU.

Per GPU generation in the built library's fatbin it reads the kernel's SASS
(nvdisasm, with line information) and resource use (cuobjdump -res-usage),
and prints per hash: SASS instructions by phase, FP64 and INT32 operations,
local- and global-memory bytes, registers, stack frame, and occupancy; then
estimated hashes/s for reference GPUs, beside the same figures for the
previous design (one thread per hash, commit 5f58307) with --baseline; and
last the registers, stack frame and local memory of every kernel in the
library (the search's hash and filter kernels too) per generation.

How each SASS instruction is weighted by how often it runs (per hash): the
kernel's PTX (the library's embedded PTX, compiled with line information) runs
under ptxsim on --hashes random hashes, counting how often each straight-line
PTX segment runs, per thread and per warp (a warp's count is its busiest
lane's). That gives each source location (the innermost inlined line and the
line it was inlined at) its PTX instructions executed per hash. A
generation's SASS instruction at that location gets that total divided by
the number of PTX instructions its PTX has there, and divided again by how
often ptxas unrolled the SASS loop holding it (its copies of the loop's exit
test against the PTX's). SASS with no location of its own takes the weight of
the instruction before it. So loop bodies count with their measured trip
counts, and no loop bound is guessed from the machine code. Checked on the
previous design: 1.90M SASS instructions and 492 KB of local memory per hash
on sm_89, as a reading of its SASS by hand found (about 1.87M and 500 KB).

The model's assumptions (each figure below rests on them):
- Pipes, Volta and later (every reference GPU; source: NVIDIA Nsight Compute
  "Kernel Profiling Guide", section "Pipelines": "fma ... also performs
  integer multiplication operations (IMUL, IMAD)", "alu ... executes
  integer instructions, excluding IMAD and IMUL"): IMAD/IMUL (IMAD.WIDE, .HI
  and .SHL included) issue on the FMA pipe, the rest of the integer work on
  the ALU pipe; each takes 16 lanes per SM sub-partition, 64 per SM (on
  GA10x/AD10x only the "FMA heavy" half does IMAD, so 64 there too; the
  Blackwell RTX 5090's unified cores are counted the same, which is
  conservative). FP64 instructions (I2F.F64 and the like included) use the
  FP64 lanes: 2 per SM on GeForce parts, 32 on A100, 64 on H100.
- Issue: 4 schedulers per SM, one warp instruction each per clock; warp
  instructions are counted at the busiest lane of each warp.
- Memory: local and global bytes go to DRAM (no cache hits), so memory
  figures are floors; the search kernels' own traffic is a few hundred bytes
  per hash and far from binding.
- Per hash, a bound is the pipe's instructions over its lanes. Within one
  block the matrix build (integer) and the factorisation (FP64) run one
  after the other, and the blocks of a launch start together and stay in
  step, so the design's time per hash is the build's bound plus the
  factorisation's (phases added); the limit is the one bound over the whole
  hash (phases overlapped: what a design that overlaps them could reach).
- Latency is not modelled: a block takes as long whatever shares its SM, so
  a launch of B blocks on S resident slots (SMs x blocks per SM from the
  registers, shared memory and group size) runs ceil(B / S) waves, and a
  device whose slots stay part empty is estimated pessimistically.
- Batches: the search path's calls of one job that continue one another are
  served from the library's run-ahead, launches of 2 waves alternating on
  two streams, so the device is full at any -batch ("run-ahead" figures).
  Calls that do not continue one another (random starts) are searched on
  their own: chunks of at least a wave and a quarter of the batch on two
  streams, the device filled by the batch's blocks only ("on its own").
- The search's hash and filter kernels (Keccak-256 of the header, a few
  thousand instructions per hash) are left out: under 1% of a hash.
- Loop trip counts come from running the PTX under ptxsim (below); SASS
  instructions at a source location share its measured PTX executions, so
  copies that ptxas kept of a never-run inlined path count at the location's
  average rate (a few percent high, against a walk of the executed path).

Usage:
  bench/roofline.py [--lib build/cuda/libtrovdet.so] [--baseline] [--hashes 32] [--json]
With --json it prints one JSON object instead: "estimates", a list of
records {gpu, batch, mhs, limit_mhs, mhs_on_its_own} (batch 8192 and 262144;
mhs with the run-ahead, mhs_on_its_own for calls that do not continue one
another), and "per_hash", per architecture ("sm_89": {sass, fp64, int_alu,
int_fma, stack_bytes}).
(about 1 minute for the library, 20 s more for --baseline, on one core)
Needs nvdisasm and cuobjdump (PyPI nvidia-cuda-nvdisasm, nvidia-cuda-cuobjdump),
ptxsim (../shared/tools/ptxsim), and for --baseline nvcc and the CUDA 12 ptxas.
"""

import argparse
import collections
import glob
import json
import math
import os
import random
import re
import shutil
import subprocess
import sys
import sysconfig
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tools"))
import trovptx  # noqa: E402

# Reference GPUs. SM counts, boost clocks, FP64 lanes per SM and memory
# bandwidth from NVIDIA's architecture whitepapers and product pages:
# "NVIDIA Ampere GA102 GPU Architecture" (RTX 3080: 68 SMs, 1.71 GHz, FP64 at
# 1/64 of FP32 = 2 lanes, 760 GB/s), "NVIDIA Ada GPU Architecture" (RTX 4090:
# 128 SMs, 2.52 GHz, 2 FP64 lanes, 1008 GB/s), "NVIDIA A100 Tensor Core GPU
# Architecture" (A100 SXM4 40 GB: 108 SMs, 1.41 GHz, 32 FP64 lanes, 1555
# GB/s), "NVIDIA H100 Tensor Core GPU Architecture" (H100 SXM5: 132 SMs,
# 1.98 GHz, 64 FP64 lanes, 3.35 TB/s; H100 PCIe: 114 SMs, 1.755 GHz, 2.0
# TB/s), "NVIDIA RTX Blackwell GPU Architecture" (RTX 5090: 170 SMs, 2.41
# GHz, FP64 at 1/64 of FP32 = 2 lanes, 1792 GB/s).
GPUS = [
    # name, sm, SMs, boost GHz, FP64 lanes/SM, GB/s
    ("RTX 3080", 86, 68, 1.71, 2, 760),
    ("RTX 4090", 89, 128, 2.52, 2, 1008),
    ("A100", 80, 108, 1.41, 32, 1555),
    ("H100 SXM", 90, 132, 1.98, 64, 3350),
    ("H100 PCIe", 90, 114, 1.755, 64, 2000),
    ("RTX 5090", 120, 170, 2.41, 2, 1792),
]
ALU_LANES = 64  # per SM: integer work other than IMAD/IMUL
FMA_LANES = 64  # per SM: IMAD/IMUL (and FP32)
BATCHES = (8192, 262144)  # the program's default -batch and its largest
SEGMENT_WAVES = 2  # the run-ahead's launches (trovdet/cuda/search_ahead.cc)
MIN_CHUNKS = 4  # a search on its own: chunks of a quarter of it at least
MAX_SEARCH_CHUNK = 131072
ISSUE_PER_SM = 128  # 4 schedulers x 32 lanes

# Per generation: max warps per SM, max blocks per SM, shared memory per SM
# (bytes; CUDA C Programming Guide, compute capabilities table).
SM_LIMITS = {
    75: (32, 16, 64 << 10), 80: (64, 32, 164 << 10), 86: (48, 16, 100 << 10),
    89: (48, 24, 100 << 10), 90: (64, 32, 228 << 10), 100: (64, 32, 228 << 10),
    120: (48, 24, 100 << 10),
}
REGS_PER_SM = 65536

PHASES = [  # (phase, keywords of the inlined functions' names), first match wins
    ("seeding", ("seed", "wrap", "shift", "mulhi", "advance")),
    ("draws", ("int63", "uint64", "draw", "rng", "next", "cooked", "bytes", "feed", "mod3",
               "exact", "row")),
    ("factorisation", ("lu", "factor", "pivot", "elim", "swap", "scale", "mul", "sub", "div",
                       "shfl", "rank", "column", "bcast", "reduce", "element", "smalldouble",
                       "bits", "maxu32", "minu32", "ballot", "lowestlane")),
]


def stage_of(phase):
    """The block's two stages in time: the matrix build, then the
    factorisation."""
    return "factorisation" if phase == "factorisation" else "build"


def phase_of(function):
    low = function.lower()
    for phase, keys in PHASES:
        if any(k in low for k in keys):
            return phase
    return "other"


# ---------------------------------------------------------------- PTX side

def demangle(names):
    cf = shutil.which("c++filt")
    if not cf or not names:
        return {n: n for n in names}
    out = subprocess.run([cf], input="\n".join(names), capture_output=True, text=True).stdout
    plain = {}
    for n, d in zip(names, out.splitlines()):
        d = re.sub(r"\(.*$", "", d)  # parameters
        d = re.sub(r"<.*>", "", d)
        plain[n] = d.split("::")[-1].strip()
    return plain


def ptx_lines(ptx, kernel):
    """For the PTX of `kernel`: each PTX text line's (1-based) source key
    (file, line, and the file and line it was inlined at), each key's
    innermost function, and per key its static instructions and its
    conditional branches."""
    files = dict(re.findall(r'^\s*\.file\s+(\d+)\s+"([^"]+)"', ptx, re.M))
    strings = {}
    for m in re.finditer(r"(\$L__info_string\d+):((?:\s*\.b8[^\n]*\n)+)", ptx):
        data = bytes(int(b) for b in re.findall(r"\d+", " ".join(
            l.split(".b8", 1)[1] for l in m.group(2).splitlines() if ".b8" in l)))
        strings[m.group(1)] = data.split(b"\0")[0].decode()
    names = demangle(sorted(set(strings.values())))
    key_of_line, func_of_key = {}, {}
    instructions, branches = collections.Counter(), collections.Counter()
    entry, inside, key = None, False, None
    for no, text in enumerate(ptx.splitlines(), 1):
        m = re.match(r"\s*(?:\.visible\s+|\.weak\s+)?\.(?:entry|func)\s+([^\s(]+)", text)
        if m:
            entry = demangle([m.group(1)])[m.group(1)]
            inside = m.group(1) == kernel
            key = None
        m = re.match(r"\s*\.loc\s+(\d+)\s+(\d+)\s+\d+(.*)", text)
        if m:
            at = re.search(r"inlined_at\s+(\d+)\s+(\d+)", m.group(3))
            key = (os.path.basename(files.get(m.group(1), "?")), int(m.group(2)),
                   os.path.basename(files.get(at.group(1), "?")) if at else None,
                   int(at.group(2)) if at else None)
            fm = re.search(r"function_name\s+(\$L__info_string\d+)", m.group(3))
            func = names.get(strings.get(fm.group(1), ""), "?") if fm else entry
            func_of_key.setdefault(key, func)
            continue
        key_of_line[no] = key
        t = text.strip()
        if inside and t.endswith(";") and not t.startswith((".", "//", "{", "}")):
            instructions[key] += 1
            if re.match(r"@%?!?\w+\s+bra", t):
                branches[key] += 1
    return dict(key_of_line=key_of_line, func_of_key=func_of_key, instructions=instructions,
                branches=branches)


class BlockCounter:
    """Counts, under ptxsim, how often each PTX basic block runs per thread."""

    _current = None  # the counter whose module ptxsim is translating

    def __init__(self, ptxsim):
        self.ptxsim = ptxsim
        self.blocks = collections.defaultdict(list)  # (function, segment) -> PTX lines
        self.counts = collections.Counter()  # (function, segment, cta, thread) -> runs
        BlockCounter._current = self
        gen = ptxsim._Gen
        if getattr(gen, "_trov_counting", False):
            return
        original = gen.gen_instr

        # ptxsim's blocks run from label to label and may be left half-way by
        # a guarded branch, so a counter opens each straight-line segment.
        def gen_instr(g, ins, k):
            if k == 1 or g._trov_leaves:
                g._trov_segment = (g.cur_block, k)
                g.emit(f"_BC[({g.f.name!r}, {g._trov_segment!r}, T.ctaid[0], T.lin)] += 1")
            BlockCounter._current.blocks[(g.f.name, g._trov_segment)].append(ins.line)
            g._trov_leaves = ins.guard is not None and ins.op in ("bra", "ret", "exit", "brx")
            return original(g, ins, k)

        gen.gen_instr = gen_instr
        gen._trov_counting = True
        gen._trov_leaves = False

    def module(self, ptx):
        dev = self.ptxsim.Device()
        mod = self.ptxsim.Module(ptx, dev)
        mod.ns["_BC"] = self.counts
        return dev, mod

    def executions(self, kernel, key_of_line, hashes):
        """Per source key: PTX instructions executed per hash, counted per
        thread and per warp (a warp's busiest lane, times 32)."""
        per_thread = collections.Counter()
        warp_max = collections.defaultdict(int)
        for (fn, seg, cta, lin), n in self.counts.items():
            if fn == kernel:
                per_thread[seg] += n
                w = (seg, cta, lin // 32)
                warp_max[w] = max(warp_max[w], n)
        per_warp = collections.Counter()
        for (seg, cta, w), n in warp_max.items():
            per_warp[seg] += 32 * n
        dyn = collections.defaultdict(lambda: [0.0, 0.0])
        for (fn, seg), lines in self.blocks.items():
            if fn != kernel:
                continue
            for line in lines:
                d = dyn[key_of_line.get(line)]
                d[0] += per_thread[seg] / hashes
                d[1] += per_warp[seg] / hashes
        return dyn


# ---------------------------------------------------------------- SASS side

MEM_BYTES = {"8": 1, "U8": 1, "S8": 1, "16": 2, "U16": 2, "S16": 2, "64": 8, "128": 16}


def classify(op):
    """Pipe of a SASS opcode (with modifiers): fp64, fp32, int_fma (IMAD and
    IMUL, on the FMA pipe), int_alu (other integer work), mem, uniform or
    control."""
    base = op.split(".")[0]
    if base.startswith("D") and base in ("DADD", "DMUL", "DFMA", "DSETP", "DMNMX", "DSET"):
        return "fp64"
    if base in ("F2F", "I2F", "F2I", "FRND") and "64" in op.split(".", 1)[-1] and "F64" in op:
        return "fp64"
    if base in ("FADD", "FMUL", "FFMA", "FSETP", "FMNMX", "FSEL", "MUFU", "F2F", "I2F", "F2I",
                "FCHK", "FSET", "FRND", "HADD2", "HMUL2", "HFMA2"):
        return "fp32"
    if base in ("LDG", "STG", "LDL", "STL", "LDS", "STS", "LD", "ST", "ATOM", "ATOMS", "ATOMG",
                "RED", "LDC", "LDSM", "SHFL", "MATCH", "MEMBAR", "CCTL", "ERRBAR"):
        return "mem"
    if base.startswith("U") or base in ("R2UR", "S2UR"):
        return "uniform"
    if base in ("IMAD", "IMUL", "IDP", "IMMA"):
        return "int_fma"
    if base in ("BRA", "BRX", "JMP", "EXIT", "RET", "CALL", "BSSY", "BSYNC", "WARPSYNC", "BAR",
                "NOP", "YIELD", "BMOV", "BREAK", "KILL", "NANOSLEEP", "BPT", "VOTE", "VOTEU",
                "S2R", "CS2R", "DEPBAR"):
        return "control"
    return "int_alu"


def mem_bytes(op):
    parts = op.split(".")
    for p in parts[1:]:
        if p in MEM_BYTES:
            return MEM_BYTES[p]
    return 4


class Sass:
    __slots__ = ("key", "op", "guarded", "target")

    def __init__(self, key, op, guarded, target):
        self.key, self.op, self.guarded, self.target = key, op, guarded, target


def unroll_factors(instrs, ptx_branches):
    """Per SASS instruction, how many loop iterations of the PTX one pass
    through its innermost SASS loop covers: a loop that ptxas unrolled u
    times holds u copies of its exit test where the PTX has one. Loops are
    the ranges closed by backward branches."""
    loops = {}
    for i, ins in enumerate(instrs):
        if ins.op.startswith("BRA") and ins.target is not None and ins.target <= i:
            loops[ins.target] = max(loops.get(ins.target, i), i)
    spans = sorted(((e - t, t, e) for t, e in loops.items()))
    owner = [None] * len(instrs)  # innermost loop of each instruction
    for _, t, e in spans:
        for i in range(t, e + 1):
            if owner[i] is None:
                owner[i] = (t, e)
    factor = {}
    for _, t, e in spans:
        sass_tests = collections.Counter()
        for i in range(t, e + 1):
            ins = instrs[i]
            if owner[i] == (t, e) and ins.guarded and ins.op.startswith("BRA") and (
                    ins.target is None or not t <= ins.target <= e or i == e):
                sass_tests[ins.key] += 1
        matched = [k for k in sass_tests if ptx_branches.get(k)]
        ptx_tests = sum(ptx_branches[k] for k in matched)
        copies = sum(sass_tests[k] for k in matched)
        factor[(t, e)] = max(1, round(copies / ptx_tests)) if ptx_tests else 1
    return [factor[o] if o else 1 for o in owner]


def sass(cubin_path, kernel):
    """The kernel's SASS instructions (Sass: source key, opcode with
    modifiers, guarded, branch target index) in address order."""
    nvdisasm = trovptx.tool("nvdisasm")
    out = subprocess.run([nvdisasm, "-gi", "-c", cubin_path], capture_output=True, text=True,
                         check=True).stdout
    # With -gi a location is followed by the lines that inlined it, outward;
    # the first line of such a run is the innermost.
    instrs, labels, inside, key, in_chain = [], {}, False, None, False
    for text in out.splitlines():
        m = re.match(r"\s*\.section\s+\.text\.(\S+?),", text)
        if m:
            inside = m.group(1) == kernel
            key = None
            continue
        if not inside:
            continue
        m = re.match(r'\s*//## File "([^"]+)", line (\d+)(?: inlined at "([^"]+)", line (\d+))?',
                     text)
        if m:
            if not in_chain:
                key = (os.path.basename(m.group(1)), int(m.group(2)),
                       os.path.basename(m.group(3)) if m.group(3) else None,
                       int(m.group(4)) if m.group(4) else None)
            in_chain = True
            continue
        in_chain = False
        m = re.match(r"\s*(\.L_x_\d+):", text)
        if m:
            labels[m.group(1)] = len(instrs)
            continue
        m = re.match(r"\s*/\*[0-9a-f]+\*/\s+(@!?U?P\w+\s+)?([A-Z0-9_.]+)(.*)", text)
        if m:
            target = re.search(r"\((\.L_x_\d+)\)", m.group(3))
            instrs.append(Sass(key, m.group(2), bool(m.group(1)),
                               target.group(1) if target else None))
    for ins in instrs:
        ins.target = labels.get(ins.target) if ins.target else None
    return instrs


def all_resources(lib_or_cubin):
    """{kernel: {sm: (registers, stack bytes, shared bytes, local bytes)}} of
    every kernel in a library or cubin."""
    out = subprocess.run([trovptx.tool("cuobjdump"), "-res-usage", lib_or_cubin],
                         capture_output=True, text=True, check=True).stdout
    res, arch, current = collections.defaultdict(dict), None, None
    for line in out.splitlines():
        m = re.search(r"arch = sm_(\d+)", line)
        if m:
            arch = int(m.group(1))
        m = re.search(r"Function (\S+):", line)
        if m:
            current = m.group(1)
        m = re.search(r"REG:(\d+) STACK:(\d+) SHARED:(\d+) LOCAL:(\d+)", line)
        if m and current:
            res[current][arch] = tuple(int(x) for x in m.groups())
    return res


def resources(lib_or_cubin, kernel):
    """{sm: (registers, stack bytes, shared bytes, local bytes)} of the kernel."""
    return all_resources(lib_or_cubin).get(kernel, {})


def report_kernels(lib):
    """Every kernel of the library (the search's hash and filter kernels
    among them) per generation: registers/stack frame/local bytes, the
    stack frame and local memory to be 0 everywhere."""
    res = all_resources(lib)
    archs = sorted({sm for per in res.values() for sm in per})
    print("== every kernel: registers/stack bytes/local bytes per thread")
    print(f"{'kernel':>26} " + " ".join(f"{'sm_' + str(sm):>10}" for sm in archs))
    for kernel in sorted(res):
        cells = []
        for sm in archs:
            regs, stack, _, local = res[kernel].get(sm, (0, 0, 0, 0))
            cells.append(f"{regs}/{stack}/{local}" if sm in res[kernel] else "-")
        print(f"{kernel:>26} " + " ".join(f"{c:>10}" for c in cells))
    frames = [(k, sm) for k, per in res.items() for sm, r in per.items() if r[1] or r[3]]
    print("  stack frame or local memory in: " +
          (", ".join(f"{k} sm_{sm}" for k, sm in frames) if frames else "none"))


def occupancy(sm, regs, shared, group):
    max_warps, max_blocks, smem = SM_LIMITS[sm]
    warps_per_block = math.ceil(group / 32)
    regs_per_warp = math.ceil(max(regs, 1) * 32 / 256) * 256
    by_regs = (REGS_PER_SM // regs_per_warp) // warps_per_block
    by_smem = smem // (shared + (1024 if sm >= 80 else 0)) if shared else max_blocks
    blocks = min(max_blocks, by_regs, by_smem, max_warps // warps_per_block)
    return blocks * warps_per_block / max_warps, blocks


# ---------------------------------------------------------------- designs

def random_hashes(n, seed=2979593):
    r = random.Random(seed)
    return bytes(r.getrandbits(8) for _ in range(32 * n))


def landed_design(lib, workdir, n):
    """The library's kernel: SASS per generation and its embedded PTX."""
    group, per_group = trovptx.geometry()
    n = max(per_group, (n + per_group - 1) // per_group * per_group)
    cubins = {}
    for kind, name in trovptx.embedded_files(lib):
        m = re.search(r"\.sm_(\d+)\.cubin$", name)
        if kind == "elf" and m:
            cubins[int(m.group(1))] = trovptx.extract(lib, name, workdir)
    ptx = trovptx.embedded_ptx(lib, workdir)

    def launch(dev, mod, kernel):
        h = dev.malloc(32 * n)
        dev.write(h, random_hashes(n))
        p, s = dev.malloc(240 * n), dev.malloc(4 * n)
        mod.launch(kernel, grid=((n + per_group - 1) // per_group, 1, 1),
                   block=(group, 1, 1), args=[h, n, 1, p, s])

    # Every generation's machine code is assembled from this one PTX.
    return dict(name="landed kernel", kernel="trov_factor_kernel", cubins=cubins, ptx=ptx,
                arch_ptx=lambda sm: ptx, res_source=lib, group=group, launch=launch, hashes=n)


def cuda12_ptxas():
    for base in {sysconfig.get_paths()["purelib"], sysconfig.get_paths()["platlib"]}:
        hits = glob.glob(os.path.join(base, "nvidia", "cuda_nvcc", "bin", "ptxas"))
        if hits:
            return hits[0]
    return trovptx.tool("ptxas")


def baseline_design(workdir, n, archs):
    """Today's design before the shared kernel: one thread per hash (commit
    5f58307's trovdet/cuda/backend.cu), built with the same tools."""
    src = os.path.join(workdir, "baseline")
    os.makedirs(src, exist_ok=True)
    archive = subprocess.run(["git", "-C", trovptx.REPO, "archive", "5f58307", "src",
                              "trovdet/cuda/backend.cu", "trovdet/include", "trovdet/shared"],
                             capture_output=True, check=True).stdout
    subprocess.run(["tar", "-x", "-C", src], input=archive, check=True)
    nvcc = trovptx.tool("nvcc")
    ptxas = cuda12_ptxas()
    cubins, ptx_text, ptx_by_arch, kernels = {}, None, {}, {}
    for sm in archs:
        raw = os.path.join(src, f"base.sm_{sm}.ptx")
        subprocess.run([nvcc, "-ptx", f"-arch=compute_{sm}", "-std=c++17", "-O3", "-lineinfo",
                        "-fmad=false", "--prec-div=true", "--prec-sqrt=true",
                        "-I", os.path.join(src, "src"), "-I", os.path.join(src, "trovdet"),
                        "-I", os.path.join(src, "trovdet", "include"),
                        os.path.join(src, "trovdet", "cuda", "backend.cu"), "-o", raw],
                       check=True, capture_output=True)
        text = re.sub(r"\n\.version \d+\.\d+\n", "\n.version 8.7\n", open(raw).read(), count=1)
        open(raw, "w").write(text)
        cub = os.path.join(src, f"base.sm_{sm}.cubin")
        subprocess.run([ptxas, f"-arch=sm_{sm}", "-m64", "-O3", "-lineinfo", raw, "-o", cub],
                       check=True, capture_output=True)
        cubins[sm] = cub
        ptx_by_arch[sm] = text
        # The anonymous namespace's mangled name differs per compilation.
        kernels[sm] = re.search(r"\.entry\s+(\S*factorKernel\S*)\(", text).group(1)
        ptx_text = text
    kernel = re.search(r"\.entry\s+(\S*factorKernel\S*)\(", ptx_text).group(1)
    n = max(1, n)

    def launch(dev, mod, kernel):
        h = dev.malloc(32 * n)
        dev.write(h, random_hashes(n))
        p, s = dev.malloc(240 * n), dev.malloc(4 * n)
        mod.launch(kernel, grid=((n + 63) // 64, 1, 1), block=(64, 1, 1), args=[h, n, 1, p, s])

    return dict(name="today's design (one thread per hash, 5f58307)", kernel=kernel,
                cubins=cubins, ptx=ptx_text, arch_ptx=ptx_by_arch.get, arch_kernel=kernels.get,
                res_source=None, group=64,
                launch=launch, hashes=n)


# ---------------------------------------------------------------- report

def analyse(design, ptxsim):
    kernel_of = design.get("arch_kernel") or (lambda sm: design["kernel"])
    runs = {}  # PTX text -> (its lines, executions per source key)

    def simulate(ptx, kernel):
        if ptx not in runs:
            counter = BlockCounter(ptxsim)
            dev, mod = counter.module(ptx)
            design["launch"](dev, mod, kernel)
            lines = ptx_lines(ptx, kernel)
            runs[ptx] = (lines, counter.executions(kernel, lines["key_of_line"], design["hashes"]))
        return runs[ptx]

    if design["res_source"]:
        res = resources(design["res_source"], design["kernel"])
    else:
        res = {sm: next(iter(resources(cub, kernel_of(sm)).values()))
               for sm, cub in design["cubins"].items()}
    results = {}
    for sm, cub in sorted(design["cubins"].items()):
        # The PTX this generation's machine code was assembled from, run
        # under ptxsim: how many PTX instructions of each source line it has
        # and executes (NVVM unrolls per target).
        own, dyn = simulate(design["arch_ptx"](sm), kernel_of(sm))
        rates = {k: (d[0] / own["instructions"][k], d[1] / own["instructions"][k])
                 for k, d in dyn.items() if own["instructions"].get(k)}
        func_of_key = own["func_of_key"]
        ptx_branches = own["branches"]
        per_phase = collections.Counter()
        per_func = collections.Counter()
        pipes_t, pipes_w = collections.Counter(), collections.Counter()
        phase_pipes = collections.defaultdict(collections.Counter)  # warp-weighted
        local_bytes = global_bytes = fp64_arith = 0.0
        borrowed = 0
        last = (0.0, 0.0)
        instrs = sass(cub, kernel_of(sm))
        unrolled = unroll_factors(instrs, ptx_branches)
        for ins, u in zip(instrs, unrolled):
            if ins.key in rates:
                last = rates[ins.key]
            else:
                borrowed += 1
            rt, rw = last[0] / u, last[1] / u
            func = func_of_key.get(ins.key) or "?"
            per_phase[phase_of(func)] += rt
            per_func[func] += rt
            pipe = classify(ins.op)
            pipes_t[pipe] += rt
            pipes_w[pipe] += rw
            phase_pipes[stage_of(phase_of(func))][pipe] += rw
            base = ins.op.split(".")[0]
            if base in ("LDL", "STL"):
                local_bytes += rt * mem_bytes(ins.op)
            elif base in ("LDG", "STG"):
                global_bytes += rt * mem_bytes(ins.op)
            elif base in ("DADD", "DMUL", "DFMA"):
                fp64_arith += rt
        results[sm] = dict(per_phase=per_phase, per_func=per_func, pipes_t=pipes_t,
                           pipes_w=pipes_w, local=local_bytes, glob=global_bytes,
                           borrowed=borrowed, fp64_arith=fp64_arith, res=res.get(sm),
                           phase_pipes=phase_pipes)
    return results


def cycles_per_hash(pipes, fp64_lanes):
    """SM clocks per hash of warp-weighted pipe counts: the slowest of issue,
    the ALU, the FMA pipe and the FP64 lanes."""
    return max(sum(pipes.values()) / ISSUE_PER_SM, pipes["int_alu"] / ALU_LANES,
               pipes["int_fma"] / FMA_LANES, pipes["fp64"] / fp64_lanes)


def slots(sm, sms, res, group):
    """Blocks the whole device holds at once."""
    regs, _, shared, _ = res or (0, 0, 0, 0)
    _, per_sm = occupancy(sm, regs, shared, group) if sm in SM_LIMITS else (0, 1)
    return sms * max(per_sm, 1)


def fill_on_its_own(batch, device_slots, per_group):
    """The share of the device's slots a search of `batch` nonces on its own
    keeps busy: its chunks (a quarter of it, at least a wave, at most
    MAX_SEARCH_CHUNK) alternate on two streams, so up to two chunks run at
    once, and each round of them is as long as its longest."""
    wave = device_slots * per_group
    chunk = min(max(-(-batch // MIN_CHUNKS), wave), batch, MAX_SEARCH_CHUNK)
    chunk_blocks = -(-chunk // per_group)
    blocks = -(-batch // per_group)
    concurrent = min(device_slots, 2 * chunk_blocks)
    return blocks / (-(-blocks // concurrent) * device_slots)


def estimate(design, results):
    """Per reference GPU with its generation built: the bounds of a full
    device and the estimates per batch."""
    _, per_group = trovptx.geometry()
    out = []
    for name, sm, sms, ghz, fp64_lanes, gbs in GPUS:
        r = results.get(sm)
        if r is None:
            continue
        clk = ghz * 1e9 * sms
        pw = r["pipes_w"]
        bounds = {
            "issue": clk * ISSUE_PER_SM / max(sum(pw.values()), 1),
            "ALU": clk * ALU_LANES / max(pw["int_alu"], 1),
            "FMA": clk * FMA_LANES / max(pw["int_fma"], 1),
            "FP64": clk * fp64_lanes / max(pw["fp64"], 1),
            "memory": gbs * 1e9 / max(r["local"] + r["glob"], 1),
        }
        binding = min(bounds, key=bounds.get)
        limit = bounds[binding]  # phases overlapped, device full
        added = sum(cycles_per_hash(p, fp64_lanes) for p in r["phase_pipes"].values())
        full = min(clk / max(added, 1e-9), bounds["memory"])  # phases added, device full
        device_slots = slots(sm, sms, r["res"], design["group"])
        per_batch = {b: (full, full * fill_on_its_own(b, device_slots, per_group))
                     for b in BATCHES}
        out.append(dict(gpu=name, sm=sm, bounds=bounds, binding=binding, limit=limit, full=full,
                        slots=device_slots, per_batch=per_batch))
    return out


def per_hash(results):
    return {f"sm_{sm}": dict(sass=round(sum(r["pipes_t"].values())),
                             fp64=round(r["pipes_t"]["fp64"]),
                             int_alu=round(r["pipes_t"]["int_alu"]),
                             int_fma=round(r["pipes_t"]["int_fma"]),
                             stack_bytes=(r["res"] or (0, 0, 0, 0))[1])
            for sm, r in sorted(results.items())}


def report(design, results):
    print(f"== {design['name']}: {design['kernel']}, {design['hashes']} hashes under ptxsim, "
          f"{design['group']} threads per block")
    print(f"{'sm':>4} {'SASS/hash':>11} {'issue/hash':>11} {'INT ALU':>10} {'INT FMA':>10} "
          f"{'FP64/hash':>10} {'DADD+DMUL':>10} {'local B':>9} {'global B':>9} {'regs':>5} "
          f"{'stack':>6} {'smem':>6} {'occup.':>7}")
    for sm, r in sorted(results.items()):
        regs, stack, shared, _ = r["res"] or (0, 0, 0, 0)
        occ, _ = occupancy(sm, regs, shared, design["group"]) if sm in SM_LIMITS else (0, 0)
        print(f"{sm:>4} {sum(r['pipes_t'].values()):>11,.0f} {sum(r['pipes_w'].values()):>11,.0f} "
              f"{r['pipes_t']['int_alu']:>10,.0f} {r['pipes_t']['int_fma']:>10,.0f} "
              f"{r['pipes_t']['fp64']:>10,.0f} "
              f"{r['fp64_arith']:>10,.0f} {r['local']:>9,.0f} {r['glob']:>9,.0f} {regs:>5} "
              f"{stack:>6} {shared:>6} {occ:>6.0%}")
    r89 = results.get(89) or next(iter(results.values()))
    total = sum(r89["per_phase"].values())
    print("  per hash by phase (sm_89): " + ", ".join(
        f"{p} {v:,.0f} ({v / total:.0%})" for p, v in r89["per_phase"].most_common()))
    print("  by function (sm_89): " + ", ".join(
        f"{f} {v:,.0f}" for f, v in r89["per_func"].most_common(8)))
    print("  by pipe (sm_89, thread instructions): " + ", ".join(
        f"{p} {v:,.0f}" for p, v in r89["pipes_t"].most_common()))
    print(f"  SASS instructions with no PTX line of their own (rate of the one before): "
          f"{r89['borrowed']}")
    print("  M hashes/s. Bounds of a full device per pipe; limit: the lowest (phases "
          "overlapped);\n  full: phases added; then per -batch with the run-ahead, and "
          "(in brackets) calls on their own")
    print(f"{'GPU':>9} {'sm':>4} {'slots':>6} {'issue':>7} {'ALU':>7} {'FMA':>7} {'FP64':>7} "
          f"{'memory':>7} {'limit':>7} {'full':>6} " +
          " ".join(f"{'-batch ' + str(b):>19}" for b in BATCHES))
    rows = estimate(design, results)
    for e in rows:
        print(f"{e['gpu']:>9} {e['sm']:>4} {e['slots']:>6} " +
              " ".join(f"{e['bounds'][k] / 1e6:>7.1f}" for k in e["bounds"]) +
              f" {e['limit'] / 1e6:>7.1f} {e['full'] / 1e6:>6.1f} " +
              " ".join(f"{a / 1e6:>9.1f} ({o / 1e6:>6.1f})"
                       for a, o in (e["per_batch"][b] for b in BATCHES)) +
              f"  {e['binding']}-bound")
    return rows


def as_json(rows, results):
    return {
        "estimates": [dict(gpu=e["gpu"], batch=b, mhs=round(e["per_batch"][b][0] / 1e6, 2),
                           limit_mhs=round(e["limit"] / 1e6, 2),
                           mhs_on_its_own=round(e["per_batch"][b][1] / 1e6, 2))
                      for e in rows for b in BATCHES],
        "per_hash": per_hash(results),
    }


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--lib", default=os.path.join(trovptx.REPO, "build", "cuda", "libtrovdet.so"))
    ap.add_argument("--baseline", action="store_true", help="also today's design (5f58307)")
    ap.add_argument("--only-baseline", action="store_true", help=argparse.SUPPRESS)
    ap.add_argument("--hashes", type=int, default=32, help="hashes run under ptxsim")
    ap.add_argument("--ptxsim", help="ptxsim directory (default ../shared/tools/ptxsim)")
    ap.add_argument("--json", action="store_true",
                    help="print the estimates and per-hash counts as one JSON object")
    args = ap.parse_args()
    for t in ("nvdisasm", "cuobjdump"):
        if trovptx.tool(t) is None:
            sys.exit(f"roofline: {t} not found (tools/install-deps.sh installs it)")
    ptxsim = trovptx.import_ptxsim(args.ptxsim)
    if ptxsim is None:
        sys.exit("roofline: ptxsim not found (../shared/tools/ptxsim or --ptxsim)")
    with tempfile.TemporaryDirectory() as work:
        designs = []
        if not args.only_baseline:
            designs.append(landed_design(args.lib, work, args.hashes))
        if args.baseline or args.only_baseline:
            archs = sorted(designs[0]["cubins"]) if designs else [75, 80, 86, 89, 90]
            designs.append(baseline_design(work, args.hashes, archs))
        if args.json:
            results = analyse(designs[0], ptxsim)
            rows = estimate(designs[0], results)
            print(json.dumps(as_json(rows, results), indent=1))
            return
        for d in designs:
            report(d, analyse(d, ptxsim))
            print()
        if not args.only_baseline:
            report_kernels(args.lib)


if __name__ == "__main__":
    main()
