#!/usr/bin/env python3
"""Compares the dynamic symbols a shared object defines with a list kept in
the tree, so a name that leaks out (or goes missing) is noticed.

usage: check_exports.py LIBRARY EXPECTED_LIST [--write]
The list holds one demangled name per line; lines starting with '#' are
comments. The 656 generated lumiqex_ entry points are counted, not listed."""
import subprocess
import sys

LUMIQEX_ENTRY_POINTS = 656 + 3  # forwarders plus the loader's load/unload


def exported(library):
    out = subprocess.run(["nm", "-D", "--defined-only", library],
                         check=True, capture_output=True, text=True).stdout
    names = [line.split()[-1] for line in out.splitlines() if line.strip()]
    demangled = subprocess.run(["c++filt"], input="\n".join(names),
                               check=True, capture_output=True, text=True).stdout
    # AddressSanitizer adds an __odr_asan twin of every exported variable.
    return sorted({n for n in demangled.splitlines() if not n.startswith("__odr_asan")})


def main():
    library, listing = sys.argv[1], sys.argv[2]
    names = exported(library)
    lumiqex = [n for n in names if n.startswith("lumiqex_")]
    others = [n for n in names if not n.startswith("lumiqex_")]
    if len(sys.argv) > 3 and sys.argv[3] == "--write":
        with open(listing, "w") as f:
            f.write("# Names libvqagentapi.so exports besides the lumiqex_ entry points.\n")
            f.write("# Regenerate with: check_exports.py <lib> <this file> --write\n")
            f.write("\n".join(others) + "\n")
        return 0
    with open(listing) as f:
        expected = sorted({l.rstrip("\n") for l in f if l.strip() and not l.startswith("#")})
    ok = True
    if len(lumiqex) != LUMIQEX_ENTRY_POINTS:
        print(f"lumiqex_ symbols: {len(lumiqex)}, expected {LUMIQEX_ENTRY_POINTS}")
        ok = False
    for n in sorted(set(others) - set(expected)):
        print(f"exported but not listed: {n}")
        ok = False
    for n in sorted(set(expected) - set(others)):
        print(f"listed but not exported: {n}")
        ok = False
    std = [n for n in others if "std::" in n.split("(")[0]]
    for n in std:
        print(f"standard-library symbol leaked: {n}")
        ok = False
    print("exports match" if ok else "exports differ")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
