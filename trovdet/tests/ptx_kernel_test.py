"""The CUDA library's own kernels, executed on the CPU: the PTX embedded in
the built build/cuda/libtrovdet.so runs under ptxsim (../shared/tools/ptxsim,
the PTX ISA's semantics with warps, shuffles and barriers), launched with the
geometry the library's host code uses, and must give the plain core's pivots
and signs bit for bit: random hashes in both eras, the crafted rejection path,
the factorisation's edge cases, and the search's kernels (Keccak and the
filter included) against the five-function path. With the OpenCL tests on PoCL this covers
the kernel source and nvcc's translation; only ptxas's last step is left to
the start-up cross-check on a real GPU.

Run by ctest (trovdet_cuda_ptx), which sets TROVDET_CUDA_LIB,
TROVDET_PTX_REFERENCE (the plain core's answers, ptx_reference.cc) and
PTXSIM_DIR; exits 77 (skipped, loudly) when ptxsim or cuobjdump is missing.
KORTAN_PTX_HASHES sets the random hashes per era (default 100),
KORTAN_PTX_SEARCH_NONCES the nonces each search runs (default 32)."""

import os
import struct
import subprocess
import sys
import tempfile

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import trovptx  # noqa: E402

LIB = os.environ.get("TROVDET_CUDA_LIB", "")
REFERENCE = os.environ.get("TROVDET_PTX_REFERENCE", "")
HASHES = int(os.environ.get("KORTAN_PTX_HASHES", "100"))
TOP = 1 << 63


def reference(*args, data=b"", stderr=False):
    done = subprocess.run([REFERENCE, *map(str, args)], input=data, capture_output=True,
                          check=True)
    return (done.stdout, done.stderr) if stderr else done.stdout


def plain(matrices):
    """The plain core's (pivots, signs) of row-major double matrices."""
    out = reference("lu", data=matrices)
    n = len(matrices) // (900 * 8)
    return out[:240 * n], out[240 * n:]


def mismatches(got, want, what):
    """Indices (with `what`) whose pivots or sign differ, bit for bit."""
    (gp, gs), (wp, ws) = got, want
    n = len(ws) // 4
    bad = [i for i in range(n)
           if gp[240 * i:240 * (i + 1)] != wp[240 * i:240 * (i + 1)] or gs[4 * i:4 * i + 4] != ws[4 * i:4 * i + 4]]
    return [f"{what} {i}: sign {struct.unpack_from('<i', gs, 4 * i)[0]}, want "
            f"{struct.unpack_from('<i', ws, 4 * i)[0]}" for i in bad[:5]]


@pytest.fixture(scope="module")
def kernels():
    ptxsim = trovptx.import_ptxsim()
    with tempfile.TemporaryDirectory() as work:
        ptx = trovptx.embedded_ptx(LIB, work)
    k = trovptx.Kernels(ptxsim, ptx)
    yield k
    total = sum(s.instructions for s in k.stats)
    seconds = sum(s.seconds for s in k.stats)
    print(f"\nptxsim: {total:,} thread-instructions in {seconds:.0f} s")
    assert not any(s.approx_ops or s.contractible for s in k.stats), \
        "approximate or fusable floating-point instructions in the PTX"


@pytest.mark.parametrize("ulvar", [0, 1])
def test_random_hashes_match_the_plain_core(kernels, ulvar):
    hashes = reference("hashes", HASHES, 2979593 + ulvar)
    want = plain(reference("matrices", ulvar, data=hashes))
    got = kernels.factor(hashes, ulvar)
    assert mismatches(got, want, f"era {ulvar} hash") == []


# Draws forced near the rejection bound through a crafted generator word (the
# kernel's trov_forced_kernel; the word for draw k is 334 - k): the first
# large draw rejected, an element draw at the bound, one just below
# (accepted). Few hashes per launch keep ptxsim's time down.
@pytest.mark.parametrize("ulvar,hash_index,row,k,draw", [
    (0, 3, 0, 1, TOP - 1),
    (1, 5, 12, 2, TOP - 2),
    (0, 1, 7, 2, TOP - 3),
])
def test_crafted_rejection_takes_the_exact_path(kernels, ulvar, hash_index, row, k, draw):
    hashes = reference("hashes", 8, 99)
    matrices, crafted = reference("matrices", ulvar, hash_index, row, k, draw, data=hashes,
                                  stderr=True)
    want = plain(matrices)
    got = kernels.forced(hashes, ulvar, hash_index, row, 334 - k, int(crafted))
    assert mismatches(got, want, f"era {ulvar} row {row} k {k} hash") == []


# The search's three kernels (Keccak, factorisation, filter) on a few dozen
# nonces per era, against the five-function path on the host (the program's
# hasher, the plain core, the filter): the same candidates, pivots and signs
# bit for bit, with a limit a quarter of the nonces pass. The second era's
# header puts its 20 digits across a block boundary.
@pytest.mark.parametrize("ulvar,extra,start", [
    (0, 0, 123456789012345),
    (1, 30, 12345678901234567890),
])
def test_search_finds_the_five_function_paths_candidates(kernels, ulvar, extra, start):
    count = int(os.environ.get("KORTAN_PTX_SEARCH_NONCES", "32"))
    out, where = reference("search", ulvar, extra, start, count, stderr=True)
    digits_at, digits, blocks = map(int, where.split())
    if extra:
        assert blocks == 2 and digits_at % 136 + digits > 136, "the digits should straddle a block"
    # The job is a trov_search_job (768 bytes), then the count and records.
    job, (n,) = out[:768], struct.unpack_from("<I", out, 768)
    by_nonce = lambda records: sorted(records, key=lambda r: struct.unpack_from("<Q", r)[0])
    want = by_nonce(out[772 + 256 * i:772 + 256 * (i + 1)] for i in range(n))
    assert 0 < n < count
    found, cands = kernels.search(job, start, count, count)
    got = by_nonce(cands[256 * i:256 * (i + 1)] for i in range(found))
    assert found == n
    assert [struct.unpack_from("<Q", r)[0] for r in got] == [struct.unpack_from("<Q", r)[0] for r in want]
    assert got == want


def test_factorisation_edge_cases_match_lu_factor(kernels):
    edge = reference("edge")
    n = len(edge) // 7200
    # Each matrix in two warp positions: among the first slots and the last.
    for shift in (0, 29):
        mats = b"".join(edge[7200 * ((m + shift) % n):7200 * ((m + shift) % n + 1)] for m in range(n))
        assert mismatches(kernels.lu(mats), plain(mats), f"shift {shift} matrix") == []


if __name__ == "__main__":
    missing = []
    if trovptx.ptxsim_dir() is None:
        missing.append("ptxsim (../shared/tools/ptxsim beside the repository, or PTXSIM_DIR)")
    if trovptx.tool("cuobjdump") is None:
        missing.append("cuobjdump (pip install nvidia-cuda-cuobjdump)")
    if missing:
        print("SKIPPED: the CUDA library's PTX was not run: no " + " and no ".join(missing),
              file=sys.stderr)
        sys.exit(77)
    sys.exit(pytest.main(["-q", "-s", "-p", "no:cacheprovider", __file__]))
