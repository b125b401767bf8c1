"""Every message the library can set has exactly one code.

Walks every set_error( and set_error_code( call in src/: a set_error format
must be in the catalogue (src/frame/error_catalogue.cpp); a set_error_code
must name a code of the header. The header's list of messages must hold the
catalogue's pairs, each code one the header defines. A message added by any
branch without a code fails here.

usage: check_error_codes.py SOURCE_ROOT
"""
import sys
from pathlib import Path

import error_sites


def main(root):
    root = Path(root)
    header = root / "include" / "wikidb.h"
    codes = error_sites.codes(header)
    catalogue = error_sites.catalogue(root / "src" / "frame" / "error_catalogue.cpp")
    listed = error_sites.header_list(header)
    faults = []
    sites = error_sites.call_sites(root / "src")
    if len(sites) < 100:
        faults.append(f"only {len(sites)} call sites found: the scanner is broken")
    for where, fn, code, formats, raw in sites:
        if not formats:
            faults.append(f"{where}: {fn} without a literal format ({raw}): give it one")
        if fn == "set_error_code":
            if code not in codes:
                faults.append(f"{where}: set_error_code with {code}, not a code of the header")
            continue
        for f in formats:
            if f not in catalogue:
                faults.append(f"{where}: message {f!r} has no code in the catalogue")
    for f, code in catalogue.items():
        if code not in codes or code == "WIKIDB_OK":
            faults.append(f"catalogue: {f!r} has {code}, not an error code of the header")
        if listed.get(f) != code:
            faults.append(f"header: {f!r} should be listed with {code}, is {listed.get(f)}")
    for f in listed:
        if f not in catalogue:
            faults.append(f"header lists {f!r}, which the catalogue lacks")
    values = sorted(codes.values())
    if len(set(values)) != len(values):
        faults.append(f"two codes share a value: {codes}")
    for fault in faults:
        print(fault)
    print(f"{len(sites)} call sites, {len(catalogue)} catalogued messages, {len(codes)} codes")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
