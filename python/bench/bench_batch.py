"""scancolor.batch's throughput in files per second on a local cluster of 1,
2 and 4 workers, against the scancolor program run once per file, on the
same generated TIFFs (icc, scanner to display profile).

    PYTHONPATH=build-python/site /usr/bin/python3 python/bench/bench_batch.py [FILES] [SIDE]
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

import tifffile
from distributed import LocalCluster

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402
from scancolor import batch  # noqa: E402


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 96
    side = int(sys.argv[2]) if len(sys.argv) > 2 else 1024
    folder = common.samples()
    work = tempfile.mkdtemp(prefix="scancolor-bench-batch-")
    try:
        files = []
        for i in range(count):
            path = os.path.join(work, "scan%03d.tif" % i)
            tifffile.imwrite(path, common.seeded_rgb(side, side, seed=i), photometric="rgb",
                             metadata=None)
            files.append(path)
        options = ["icc", "--src", os.path.join(folder, "sample_scanner.icc"), "--dst",
                   os.path.join(folder, "sample_display.icc")]
        print("batch of %d files of %d x %d 8-bit RGB, icc; %s" % (count, side, side,
                                                                   common.load()))
        out = os.path.join(work, "program")
        os.mkdir(out)
        start = time.perf_counter()
        for f in files:
            subprocess.run([common.program(), *options[:1], "--quiet", *options[1:], f,
                            os.path.join(out, os.path.basename(f))], check=True)
        program = count / (time.perf_counter() - start)
        print("  the program once per file: %6.1f files/s" % program)
        for workers in (1, 2, 4):
            out = os.path.join(work, "batch%d" % workers)
            start = time.perf_counter()
            cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                   dashboard_address=None, local_directory=work)
            ready = time.perf_counter() - start
            try:
                start = time.perf_counter()
                status = batch.main(["--scheduler", cluster.scheduler_address, "--out-dir", out,
                                     *options, *files])
                seconds = time.perf_counter() - start
            finally:
                cluster.close()
            assert status == 0
            rate = count / seconds
            print("  batch, local cluster of %d worker%s: %6.1f files/s  (%.2f x the program; "
                  "cluster start-up %.1f s not included)"
                  % (workers, "" if workers == 1 else "s", rate, rate / program, ready))
    finally:
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
