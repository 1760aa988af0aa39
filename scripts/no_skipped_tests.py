#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Fails when a CTest run skipped any test: under CI everything a test needs is
there, so a test that skips there checks nothing.

  no_skipped_tests.py RESULTS.xml     the file of ctest --output-junit
"""

import sys
import xml.etree.ElementTree


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    cases = xml.etree.ElementTree.parse(sys.argv[1]).getroot().iter("testcase")
    # A skipped test and one that CTest did not start (a missing program) are "notrun".
    skipped = [case.get("name") for case in cases
               if case.get("status") in ("notrun", "disabled") or case.find("skipped") is not None]
    if skipped:
        print(f"{len(skipped)} tests did not run:\n" + "\n".join("  " + name for name in skipped))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
