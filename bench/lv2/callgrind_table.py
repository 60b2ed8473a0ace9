#!/usr/bin/env python3
"""Instructions per stereo frame of our LV2 plug-in and each installed peer, at
each block size, counted by valgrind's callgrind inside the plug-ins' run calls
(see Lv2CompareBench.cpp, --callgrind).

    callgrind_table.py BENCH [bench options...]

Valgrind hides AVX-512 from the program, so every plug-in runs its AVX2 (or
older) code: the counts are for that build.
"""

import os
import re
import subprocess
import sys
import tempfile


def read_dumps(folder):
    """(plug-in, block size, frames, instructions) for every dump in `folder`."""
    passes = []

    # callgrind.out.PID.N, in the order they were dumped.
    def dumpNumber(name):
        suffix = name.rsplit(".", 1)[-1]
        return int(suffix) if suffix.isdigit() else 0

    for name in sorted(os.listdir(folder), key=dumpNumber):
        label = None
        instructions = None

        with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as dump:
            for line in dump:
                found = re.match(r"desc: Trigger: Client Request: (.*)\|(\d+)\|(\d+)$", line.rstrip("\n"))

                if found:
                    label = (found.group(1), int(found.group(2)), int(found.group(3)))

                found = re.match(r"(summary|totals): (\d+)", line)

                if found and instructions is None:
                    instructions = int(found.group(2))

        if label is not None and instructions is not None:
            passes.append((*label, instructions))

    return passes


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2

    bench = sys.argv[1]

    with tempfile.TemporaryDirectory() as folder:
        command = ["valgrind", "--tool=callgrind", "--instr-atstart=no", "--collect-atstart=no",
                   "--callgrind-out-file=" + os.path.join(folder, "callgrind.out.%p"),
                   bench, "--callgrind", *sys.argv[2:]]
        run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        sys.stdout.write(run.stdout)

        if run.returncode != 0:
            sys.stderr.write(run.stderr)
            return run.returncode

        passes = read_dumps(folder)

    if not passes:
        print("callgrind wrote no counted passes", file=sys.stderr)
        return 1

    names = list(dict.fromkeys(p[0] for p in passes))
    sizes = sorted({p[1] for p in passes})
    perFrame = {(p[0], p[1]): p[3] / p[2] for p in passes}
    ours = names[0]

    def table(title, cell):
        print("\n" + title)
        print("%-26s" % "plug-in" + "".join(" %7d" % size for size in sizes))

        for name in names:
            print("%-26s" % name + "".join(cell(name, size) for size in sizes))

    table("instructions per stereo frame (callgrind, inside run), by block size (frames)",
          lambda name, size: " %7.0f" % perFrame[(name, size)] if (name, size) in perFrame else " %7s" % "-")
    table("ours / theirs (instructions), by block size (frames)",
          lambda name, size: " %7.2f" % (perFrame[(ours, size)] / perFrame[(name, size)])
          if (name, size) in perFrame and (ours, size) in perFrame else " %7s" % "-")
    return 0


if __name__ == "__main__":
    sys.exit(main())
