"""A batch task's peak memory beside the program's on one large 16-bit file
(4000 x 3000 RGB by default): the task is what a batch worker runs,
scancolor.convert_file with the program's own options, in a fresh Python
process. Shown: the program's peak resident memory, the task process's peak
and the part of it the conversion added (over the interpreter with numpy and
scancolor imported); the conversion's part should stay within 32 MB of the
program's peak. Not a test: memory depends on the allocator and the load.

    PYTHONPATH=build-python/site /usr/bin/python3 python/bench/bench_memory.py [WIDTH HEIGHT]
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

import tifffile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402

# The peak is read from /proc (VmHWM, the high-water mark of the process's
# own memory): ru_maxrss would carry over the forking parent's size.
TASK = r"""
import sys
import numpy, scancolor
def hwm():
    with open("/proc/self/status") as f:
        return next(int(l.split()[1]) for l in f if l.startswith("VmHWM"))
before = hwm()
request = scancolor.Request(sys.argv[1], sys.argv[2:-2])
scancolor.convert_file(request, sys.argv[-2], sys.argv[-1])
print(before, hwm())
"""


def peak_kib(args):
    """The child's high-water mark of resident memory in KiB (read until it
    ends: the mark only grows), and its output."""
    p = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    peak = 0
    while p.poll() is None:
        try:
            with open("/proc/%d/status" % p.pid) as f:
                for line in f:
                    if line.startswith("VmHWM"):
                        peak = max(peak, int(line.split()[1]))
        except (OSError, StopIteration):
            pass
        time.sleep(0.002)
    out = p.stdout.read()
    if p.returncode != 0:
        raise SystemExit("%s failed with status %d" % (args[0], p.returncode))
    return peak, out.decode()


def main():
    width = int(sys.argv[1]) if len(sys.argv) > 1 else 4000
    height = int(sys.argv[2]) if len(sys.argv) > 2 else 3000
    folder = common.samples()
    work = tempfile.mkdtemp(prefix="scancolor-bench-memory-")
    try:
        src = os.path.join(work, "scan16.tif")
        tifffile.imwrite(src, common.seeded_rgb(height, width, dtype="uint16"),
                         photometric="rgb", metadata=None)
        runs = [
            ("icc", ["--quiet", "--threads", "1", "--src",
                     os.path.join(folder, "sample_scanner.icc"), "--dst",
                     os.path.join(folder, "sample_display.icc")]),
            ("negative", ["--threads", "1", "--method", "library"]),
        ]
        print("%d x %d 16-bit RGB (%.0f MB of pixels); %s"
              % (width, height, width * height * 6 / 1e6, common.load()))
        for command, options in runs:
            theirs = os.path.join(work, "program.tif")
            ours = os.path.join(work, "task.tif")
            program, _ = peak_kib([common.program(), command, *options, src, theirs])
            task, out = peak_kib([sys.executable, "-c", TASK, command, *options, src, ours])
            before, after = (int(v) for v in out.split()[-2:])
            added = after - before
            verdict = "within" if added - program <= 32 * 1024 else "OVER"
            print("  %-8s program %7.1f MB   task process %7.1f MB (interpreter %5.1f MB, "
                  "conversion %7.1f MB: %s 32 MB of the program's)"
                  % (command, program / 1024, task / 1024, before / 1024, added / 1024,
                     verdict))
            for f in (theirs, ours):
                os.unlink(f)
    finally:
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
