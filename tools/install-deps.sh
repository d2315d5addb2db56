#!/usr/bin/env bash
# Installs what kortan-gpu needs to build and test on Debian 12.
# The Windows build (preset windows) cross-compiles with mingw-w64 and runs its
# tests under wine64.
# The CUDA toolkit (nvcc) is optional: when it is found, the CUDA device library is built too.
# PoCL is the OpenCL device the tests run the GPU kernel source on (on the CPU).
# dpkg-dev, file, lintian and man-db build and check the Debian package and the manual page;
# systemd's systemd-analyze checks its units; jq reads the HiveOS stats script's output.
# libssl-dev is TLS to pools (OpenSSL); the openssl command makes the TLS tests' certificates.
# prometheus (with promtool) scrapes the miner's /metrics in a black-box test.
# The tools that come from PyPI go into a virtual environment, .venv beside
# the sources (KORTAN_VENV names another place): Debian's own Python refuses
# pip installs into itself (PEP 668). The build and the scripts find them
# there, whichever python3 comes first on PATH.
set -euo pipefail
cd "$(dirname "$0")/.."
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
step() { echo "install-deps: $*"; }

step "apt: updating the package lists"
$SUDO apt-get update -qq
step "apt: compilers, libraries, test tools, mingw-w64 and wine, packaging tools (a few minutes on a fresh machine)"
$SUDO apt-get install -y -qq --no-install-recommends \
  g++ cmake ninja-build pkg-config git ca-certificates \
  libboost-dev nlohmann-json3-dev libssl-dev openssl \
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev python3 python3-venv \
  clang libclang-rt-14-dev llvm \
  opencl-headers ocl-icd-opencl-dev pocl-opencl-icd clinfo \
  dpkg-dev file lintian man-db systemd jq \
  g++-mingw-w64-x86-64-posix wine64 googletest \
  prometheus >/dev/null

# CUDA tools from PyPI. The CUDA backend's machine code is assembled by the
# CUDA 12 ptxas (its cubins load on drivers from R525 on; CUDA 13's need
# R580+); nvcc itself comes with the CUDA toolkit. cuobjdump and nvdisasm
# read the built library for the PTX test and the roofline benchmark
# (bench/roofline.py); pytest runs the PTX test.
venv="${KORTAN_VENV:-$PWD/.venv}"
if [ ! -x "$venv/bin/python3" ]; then
  step "python: creating the virtual environment $venv"
  /usr/bin/python3 -m venv "$venv"
fi
step "python: ptxas (CUDA 12), cuobjdump, nvdisasm and pytest into $venv"
"$venv/bin/python3" -m pip install -q --disable-pip-version-check \
  "nvidia-cuda-nvcc-cu12==12.9.86" "nvidia-cuda-cuobjdump==13.5.37" "nvidia-cuda-nvdisasm==13.5.37" \
  "pytest>=7"
step "done"
