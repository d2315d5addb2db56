#!/usr/bin/env python3
"""The cooked start values in rng_cooked_values.h are the published table:
written as 607 little-endian 64-bit words they have the table's published
SHA-256 digest. (Kept out of the C++ tests so that no build needs a SHA-256
library.)"""
import hashlib
import pathlib
import re
import struct
import sys

WANT = "1928503b93a563e491119a5889baba73d1605b90b63634c14a408805797a7c7b"


def values(text):
    out = []
    for lit in re.findall(r"\(-9223372036854775807LL - 1\)|-?\d+LL", text):
        out.append(-(1 << 63) if lit.startswith("(") else int(lit[:-2]))
    return out


def main():
    header = pathlib.Path(__file__).with_name("rng_cooked_values.h")
    vals = values(header.read_text())
    if len(vals) != 607:
        sys.exit("expected 607 values, found %d" % len(vals))
    got = hashlib.sha256(struct.pack("<607q", *vals)).hexdigest()
    if got != WANT:
        sys.exit("digest %s, want %s" % (got, WANT))
    print("rng_cooked_values.h: 607 values, digest matches")


if __name__ == "__main__":
    main()
