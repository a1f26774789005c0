"""An archive's throughput: generated 24 MP 16-bit RGB frames (6000 x 4000)
converted with icc (scanner to display profile) by

  (a) the program, `scancolor icc --threads N --out-dir`,
  (b) scancolor.batch on a local cluster of 1, 2, 4 and N workers,
  (c) scancolor.batch on a real `dask scheduler` with workers started in
      folders of their own and pinned with taskset to disjoint CPU sets,
      standing in for 1, 2 and 4 machines,
  (d) tificc once per file (16-bit out), on a part of the frames;

files/s and MB/s (of input), each worker's peak resident memory (and the
part the conversions added to it), and the program's own peak. The rounds
are interleaved (every set-up once a round) and each figure is shown with
the load average at that moment, because the machine may be shared; the
ratios are taken within a round. Results are deleted as they appear (so
that the disk's write-back is not what is measured, and the frames' space
is all it takes); the frames are deleted at the end. Not a test.

    PYTHONPATH=build-python/site /usr/bin/python3 python/bench/bench_archive.py \
        [--frames 100] [--threads 8] [--rounds 2] [--tificc-frames 16]
"""

import argparse
import contextlib
import io
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np
import tifffile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402

WIDTH, HEIGHT = 6000, 4000


def kib(field, pid="self"):
    with open("/proc/%s/status" % pid) as f:
        return next(int(line.split()[1]) for line in f if line.startswith(field))


class Reaper(threading.Thread):
    """Deletes every finished result below `folder` (not the writers'
    hidden temporaries) while a run goes on, and counts them."""

    def __init__(self, folder):
        super().__init__(daemon=True)
        self.folder, self.count, self.done = folder, 0, threading.Event()

    def sweep(self):
        for root, _, names in os.walk(self.folder):
            for name in names:
                if name.endswith(".tif") and not name.startswith("."):
                    with contextlib.suppress(OSError):
                        os.unlink(os.path.join(root, name))
                        self.count += 1

    def run(self):
        while not self.done.wait(0.05):
            self.sweep()
        self.sweep()

    def finish(self):
        self.done.set()
        self.join()
        return self.count


def frames(folder, count):
    """`count` frames: one seeded image, each frame with its own first rows."""
    base = common.seeded_rgb(HEIGHT, WIDTH, np.uint16, seed=24)
    paths = []
    for i in range(count):
        base[:8] = np.uint16((i * 2654435761) & 0xFFFF)
        path = os.path.join(folder, "frame_%04d.tif" % i)
        tifffile.imwrite(path, base, photometric="rgb", metadata=None)
        paths.append(path)
    return paths


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Bench:
    def __init__(self, args, work, files, options):
        self.args, self.work, self.files, self.options = args, work, files, options
        self.bytes = sum(os.path.getsize(f) for f in files)
        self.rows = {}  # label -> list of (seconds, files, note)

    def record(self, label, seconds, count, note=""):
        load = open("/proc/loadavg").read().split()[:3]
        rate = count / seconds
        mb = self.bytes / len(self.files) * count / seconds / 1e6
        self.rows.setdefault(label, []).append((rate, mb, note))
        print("  %-34s %6.2f files/s %7.0f MB/s  load %s  %s" % (label, rate, mb, " ".join(load),
                                                                 note), flush=True)
        return rate

    def out(self, label):
        folder = os.path.join(self.work, "out-" + label.replace(" ", "_"))
        os.makedirs(folder, exist_ok=True)
        return folder

    def program(self, threads):
        out = self.out("program")
        reaper = Reaper(out)
        reaper.start()
        start = time.perf_counter()
        done = subprocess.run(["/usr/bin/time", "-f", "%M", common.program(), "icc",
                               "--threads", str(threads), *self.options, "--out-dir", out,
                               *self.files], stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, text=True)
        seconds = time.perf_counter() - start
        made = reaper.finish()
        assert done.returncode == 0 and made == len(self.files), (done.stderr, made)
        peak = int(done.stderr.split()[-1])
        return self.record("program --threads %d" % threads, seconds, made,
                           "peak %d MB, %.1f MB a file in flight" % (peak / 1024,
                                                                     peak / 1024 / threads))

    def batch(self, label, address, client):
        from scancolor import batch

        out = self.out(label)
        if self.args.warm:
            # Every worker's first file (the package imported, the request
            # set up) before the figures, as on a cluster that keeps running.
            count = len(client.scheduler_info()["workers"])
            with contextlib.redirect_stderr(io.StringIO()), \
                    contextlib.redirect_stdout(io.StringIO()):
                batch.main(["--scheduler", address, "--out-dir", out + "-warm", "icc",
                            *self.options, *self.files[:count]])
            shutil.rmtree(out + "-warm", ignore_errors=True)
        before = client.run(lambda: kib("VmRSS"))
        reaper = Reaper(out)
        reaper.start()
        start = time.perf_counter()
        # The batch's own lines (one a file, in a log) are not the figures.
        said = io.StringIO()
        with contextlib.redirect_stderr(said), contextlib.redirect_stdout(said):
            status = batch.main(["--scheduler", address, "--out-dir", out, "icc", *self.options,
                                 *self.files])
        seconds = time.perf_counter() - start
        made = reaper.finish()
        assert status == 0 and made == len(self.files), (status, made, said.getvalue()[-2000:])
        peaks = client.run(lambda: kib("VmHWM"))
        added = max(peaks[w] - before[w] for w in peaks)
        return self.record(label, seconds, made,
                           "worker peak %d MB (%d MB over its start)" % (
                               max(peaks.values()) / 1024, added / 1024))

    def local(self, workers):
        from distributed import Client, LocalCluster

        with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                          dashboard_address=None, local_directory=self.work) as cluster, \
                Client(cluster) as client:
            return self.batch("batch, local cluster of %d" % workers, cluster.scheduler_address,
                              client)

    def pinned(self, machines, cpus):
        """A scheduler and `machines` workers, each started in a folder of
        its own and pinned to CPU set `cpus[i]`, as separate machines
        would run them."""
        from distributed import Client

        port = free_port()
        address = "tcp://127.0.0.1:%d" % port
        quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
        places = [tempfile.mkdtemp(prefix="machine-", dir=self.work) for _ in range(machines + 1)]
        processes = [subprocess.Popen(["dask", "scheduler", "--host", "127.0.0.1", "--port",
                                       str(port), "--no-dashboard"], cwd=places[0], **quiet)]
        try:
            for i in range(machines):
                processes.append(subprocess.Popen(
                    ["taskset", "-c", cpus[i], "dask", "worker", address, "--nworkers", "1",
                     "--nthreads", "1", "--no-dashboard", "--local-directory", places[i + 1]],
                    cwd=places[i + 1], **quiet))
            with Client(address, timeout=120) as client:
                client.wait_for_workers(machines, timeout=120)
                return self.batch("batch, %d pinned machine%s" % (machines,
                                                                  "" if machines == 1 else "s"),
                                  address, client)
        finally:
            for p in reversed(processes):
                p.terminate()
            for p in processes:
                try:
                    p.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
            for place in places:
                shutil.rmtree(place, ignore_errors=True)

    def tificc(self, count, samples):
        out = self.out("tificc")
        start = time.perf_counter()
        for f in self.files[:count]:
            subprocess.run(["tificc", "-w16", "-i" + os.path.join(samples, "sample_scanner.icc"),
                            "-o" + os.path.join(samples, "sample_display.icc"), f,
                            os.path.join(out, os.path.basename(f))], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.unlink(os.path.join(out, os.path.basename(f)))
        return self.record("tificc once per file", time.perf_counter() - start, count)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--frames", type=int, default=100)
    p.add_argument("--threads", type=int, default=min(8, len(os.sched_getaffinity(0))))
    p.add_argument("--rounds", type=int, default=2)
    p.add_argument("--tificc-frames", type=int, default=16)
    p.add_argument("--warm", action="store_true",
                   help="give every worker a first file before the batch's figures")
    args = p.parse_args()
    # Workers started in folders of their own must find this package, not
    # another one on the machine: the search path made absolute.
    os.environ["PYTHONPATH"] = os.pathsep.join(
        os.path.abspath(d) for d in os.environ.get("PYTHONPATH", "").split(os.pathsep) if d)
    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) < 4:
        raise SystemExit("four CPUs are needed for four pinned machines")
    # The last four CPUs of this process's set, one a machine.
    machine_cpus = [str(c) for c in cpus[-4:]]
    samples = common.samples()
    work = tempfile.mkdtemp(prefix="scancolor-bench-archive-")
    try:
        started = time.perf_counter()
        files = frames(work, args.frames)
        print("%d frames of %d x %d 16-bit RGB (%.1f GB) written in %.0f s; icc scanner -> "
              "display; N = %d; machines on CPUs %s; %s"
              % (len(files), WIDTH, HEIGHT, sum(os.path.getsize(f) for f in files) / 1e9,
                 time.perf_counter() - started, args.threads, ",".join(machine_cpus),
                 common.load()), flush=True)
        options = ["--src", os.path.join(samples, "sample_scanner.icc"), "--dst",
                   os.path.join(samples, "sample_display.icc")]
        bench = Bench(args, work, files, options)
        one = subprocess.run(["/usr/bin/time", "-f", "%M", common.program(), "icc", "--threads",
                              "1", *options, files[0], os.path.join(work, "one.tif")],
                             stderr=subprocess.PIPE, text=True, check=True)
        os.unlink(os.path.join(work, "one.tif"))
        import scancolor

        converter = scancolor.Converter(scancolor.Request("icc", options))
        print("the program's peak on one file, one thread: %d MB; the layer's streamed need of "
              "a file: %.1f MB with one thread, %.1f MB with %d"
              % (int(one.stderr.split()[-1]) / 1024, converter.streamed_need(files[0], 1) / 2**20,
                 converter.streamed_need(files[0], args.threads) / 2**20, args.threads),
              flush=True)
        ratios = []
        for r in range(args.rounds):
            print("round %d" % (r + 1), flush=True)
            program = bench.program(args.threads)
            local = {w: bench.local(w) for w in sorted({1, 2, 4, args.threads})}
            pinned = {m: bench.pinned(m, machine_cpus) for m in (1, 2, 4)}
            bench.tificc(min(args.tificc_frames, len(files)), samples)
            ratios.append((local[args.threads] / program, pinned[4] / pinned[1]))
            print("  batch of %d workers / program --threads %d: %.2f;  4 / 1 pinned machines: "
                  "%.2f x" % (args.threads, args.threads, *ratios[-1]), flush=True)
        print("ratios by round (batch N / program, 4 / 1 machines): " +
              "; ".join("%.2f, %.2f" % r for r in ratios))
    finally:
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(samples, ignore_errors=True)


if __name__ == "__main__":
    main()
