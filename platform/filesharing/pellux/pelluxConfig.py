#!/usr/bin/env python3
"""Stand-in for the merged-view file system's configuration script.

check: exit 3 when the file system is loaded automatically at boot, else 0.
autoLoadOn, autoLoadOff: switch that, exit 0. Anything else: exit 1.
The state is one file beside this script ("pellux.autoload").
"""
import os
import sys

STATE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pellux.autoload")


def main(argv):
    if len(argv) != 2:
        return 1
    command = argv[1]
    if command == "check":
        return 3 if os.path.exists(STATE) else 0
    if command == "autoLoadOn":
        with open(STATE, "w", encoding="ascii") as state:
            state.write("on\n")
        return 0
    if command == "autoLoadOff":
        if os.path.exists(STATE):
            os.unlink(STATE)
        return 0
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
