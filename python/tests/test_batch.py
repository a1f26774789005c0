"""scancolor.batch on a local cluster and on a real scheduler with two
workers started here, one of them killed in the middle of a batch."""

import contextlib
import errno
import os
import re
import shutil
import signal
import subprocess
import sys
import time

import numpy as np
from PIL import Image

from conftest import (assert_same_file, assert_same_image, program_file, run_program,
                      seeded_image, write_tiff)

PYTHON = sys.executable
# Only against a hang: far beyond what any run here takes on a slow machine.
RUN_TIMEOUT = 1800


def batch(*args, timeout=RUN_TIMEOUT):
    return subprocess.run([PYTHON, "-m", "scancolor.batch", *map(str, args)],
                          capture_output=True, text=True, timeout=timeout)


def outputs_of(folder):
    return sorted(os.listdir(folder))


def test_local_cluster_commands_summary_and_skip(program, samples, tmp_path):
    scanner = samples / "sample_scanner.icc"
    inputs = tmp_path / "in"
    inputs.mkdir()
    rgba = seeded_image((31, 45, 4), np.uint16, seed=1)
    files = [
        write_tiff(inputs / "embedded.tif", seeded_image((30, 40, 3), np.uint8, 2),
                   icc=scanner.read_bytes()),
        write_tiff(inputs / "alpha16.tif", rgba, extrasamples=[2],
                   icc=scanner.read_bytes()),
        write_tiff(inputs / "grey.tif", np.zeros((8, 8), np.uint8), photometric="minisblack"),
    ]
    (tmp_path / "other").mkdir()
    twin = write_tiff(tmp_path / "other" / "embedded.tif", np.zeros((8, 8, 3), np.uint8))
    garbage = inputs / "garbage.tif"
    garbage.write_bytes(b"II*\0" + b"\xff" * 60)
    out = tmp_path / "out"
    # Two inputs with one output name stop the run before anything is written.
    done = batch("--workers", 1, "--out-dir", out, "icc", "--dst", samples / "sample_press.icc",
                 *files, twin)
    assert done.returncode == 2 and not out.exists(), done.stderr
    assert "name the same file '%s/embedded.tif'" % out in done.stderr
    done = batch("--workers", 2, "--out-dir", out, "icc", "--dst", samples / "sample_press.icc",
                 "--kind", "cmyk8", *files, garbage)
    assert done.returncode == 1, done.stderr
    assert "2 converted, 0 skipped, 1 refused, 1 failed" in done.stdout
    assert "grey.tif has no embedded ICC profile" in done.stderr
    assert "failed: %s" % garbage in done.stderr
    assert outputs_of(out) == ["alpha16.tif", "embedded.tif"]
    for name in outputs_of(out):
        theirs = tmp_path / ("program-" + name)
        run_program(program, "icc", "--dst", samples / "sample_press.icc", "--kind", "cmyk8",
                    inputs / name, theirs)
        assert_same_image(out / name, theirs)

    # Outputs that are links are written through; an output that is a
    # folder or names its own input is refused.
    target = tmp_path / "target.tif"
    target.write_bytes(b"old")
    (out / "link.tif").symlink_to(target)
    (out / "folder.tif").mkdir()
    link = write_tiff(inputs / "link.tif", seeded_image((8, 8, 3), np.uint8, 9),
                      icc=scanner.read_bytes())
    folder = write_tiff(inputs / "folder.tif", seeded_image((8, 8, 3), np.uint8, 9),
                        icc=scanner.read_bytes())
    done = batch("--workers", 1, "--out-dir", out, "icc", "--dst", samples / "sample_press.icc",
                 link, folder, out / "embedded.tif")
    assert "1 converted, 0 skipped, 2 refused, 0 failed" in done.stdout, done.stderr
    assert (out / "link.tif").is_symlink() and target.read_bytes()[:2] == b"II"
    assert "folder.tif: it is a folder, not a regular file" in done.stderr
    assert "is the input" in done.stderr

    again = batch("--workers", 1, "--skip-existing", "--out-dir", out, "icc", "--dst",
                  samples / "sample_press.icc", "--kind", "cmyk8", *files[:2])
    assert again.returncode == 0, again.stderr
    assert "0 converted, 2 skipped, 0 refused, 0 failed" in again.stdout

    # The other commands, with the program's options, against the program's
    # whole files.
    rgb8 = write_tiff(inputs / "rgb8.tif", seeded_image((33, 47, 3), np.uint8, 3))
    lzw = inputs / "lzw.tif"
    Image.fromarray(seeded_image((19, 27, 3), np.uint8, 6)).save(lzw, compression="tiff_lzw")
    icclab8 = write_tiff(inputs / "icclab8.tif", seeded_image((21, 25, 3), np.uint8, 4),
                         photometric="icclab")
    icclab16 = write_tiff(inputs / "icclab16.tif", seeded_image((21, 25, 3), np.uint16, 5),
                          photometric="icclab")
    runs = [
        (["tetra", "--table", samples / "sample.dat", "--gamma", "1.8", "--order", "0"], rgb8),
        (["sharpen", "--settings", samples / "sharpen_laplacian.ini"], rgb8),
        (["negative", "--method", "library", "--contrast", "20", "--gamma", "2.0"],
         samples / "negative.tif"),
        (["negative", "--contrast", "20", "--gamma", "2.0"],
         samples / "negative.tif"),
        (["icc", "--src", scanner, "--dst", "NULL", "--kind", "mrgb8", "--hue", "20"], rgb8),
        (["icc", "--dst", samples / "sample_display.icc", "--intent", "1"], icclab8),
        (["icc", "--dst", samples / "sample_press.icc"], icclab16),
        (["icc", "--src", scanner, "--dst", samples / "sample_display.icc"], lzw),
    ]
    for i, (options, source) in enumerate(runs):
        folder = tmp_path / ("out%d" % i)
        done = batch("--workers", 1, "--out-dir", folder, *options, source)
        assert done.returncode == 0, done.stderr
        theirs = tmp_path / ("program%d.tif" % i)
        assert program_file(program, *options, source, theirs).returncode == 0
        assert_same_file(folder / os.path.basename(source), theirs)


def open_hold(fifo, *running):
    """The test's end of the hold FIFO, opened once a worker waits there: it is
    then in the middle of a task, its result written under a temporary name
    and not renamed. Closing it lets the worker go on."""
    while True:
        try:
            # Without a reader the open fails (ENXIO) rather than wait, so
            # that a process that ends instead is seen.
            return os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
        except OSError as e:
            if e.errno != errno.ENXIO:
                raise
        assert all(p.poll() is None for p in running), "the batch or a worker ended first"
        time.sleep(0.001)


def test_cluster_survives_a_killed_worker(program, samples, tmp_path, cluster):
    address, workers, hold = cluster
    inputs = tmp_path / "in"
    inputs.mkdir()
    files = [write_tiff(inputs / ("scan%02d.tif" % i),
                        seeded_image((600, 900, 3), np.uint16 if i % 2 else np.uint8, seed=i))
             for i in range(32)]
    out = tmp_path / "out"
    out.mkdir()
    options = ["icc", "--src", samples / "sample_scanner.icc", "--dst",
               samples / "sample_display.icc", "--intent", "relative"]
    run = subprocess.Popen([PYTHON, "-m", "scancolor.batch", "--scheduler", address,
                            "--out-dir", out, *map(str, options), *map(str, files)],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        held = open_hold(hold, run, *workers)
        # Killed in the middle of a task: a result of it exists only under
        # its temporary name.
        names = os.listdir(out)
        unfinished = [n[1:].split(".scancolor-tmp-")[0] for n in names
                      if n.startswith(".") and ".scancolor-tmp-" in n]
        assert any(name not in names for name in unfinished), names
        workers[0].send_signal(signal.SIGKILL)
        workers[0].wait()
        os.close(held)
        stdout, stderr = run.communicate(timeout=RUN_TIMEOUT)
    finally:
        if run.poll() is None:
            run.kill()
            run.wait()
    assert run.returncode == 0, stderr
    # The task the killed worker was running ran again, and the summary says
    # so (with any that were only waiting on it: dask counts those as well).
    retried = re.search(r"32 converted, 0 skipped, 0 refused, 0 failed, (\d+) retried after a "
                        r"lost worker$", stdout.strip())
    assert retried and int(retried.group(1)) >= 1, stdout
    # Every result whole and right, and nothing else in the folder (no
    # temporary file of the killed worker).
    assert outputs_of(out) == sorted(os.path.basename(f) for f in files)
    for f in files:
        theirs = tmp_path / "program.tif"
        run_program(program, "icc", "--quiet", *options[1:], f, theirs)
        assert_same_image(out / os.path.basename(f), theirs)


@contextlib.contextmanager
def one_worker(tmp_path, **env):
    """A scheduler and one worker started in a folder of its own (as on
    another machine), with `env` added to the worker's environment."""
    from conftest import free_port, wait_for_workers

    port = free_port()
    address = "tcp://127.0.0.1:%d" % port
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
    place = tmp_path / "worker-place"
    place.mkdir()
    processes = [subprocess.Popen([PYTHON, "-m", "distributed.cli.dask_scheduler", "--host",
                                   "127.0.0.1", "--port", str(port), "--no-dashboard"], **quiet)]
    try:
        processes.append(subprocess.Popen(
            [PYTHON, "-m", "distributed.cli.dask_worker", address, "--nthreads", "1",
             "--no-dashboard", "--host", "127.0.0.1", "--local-directory", str(place)],
            cwd=place, env=dict(os.environ, **env), **quiet))
        wait_for_workers(address, 1)
        yield address
    finally:
        for p in processes:
            p.kill()
            p.wait()


def test_a_worker_with_another_package_stops_the_run_before_any_task(samples, tmp_path):
    """A worker that finds another copy of scancolor first (an older install,
    a relative PYTHONPATH read from its own folder) is named and the run
    stops before any file, instead of every file failing."""
    import scancolor

    other = tmp_path / "other"
    shutil.copytree(os.path.dirname(os.path.dirname(scancolor.__file__)), other)
    with open(other / "scancolor" / "commands.py", "a") as f:
        f.write("\n# another version\n")
    image = write_tiff(tmp_path / "a.tif", seeded_image((20, 30, 3), np.uint8, seed=1))
    with one_worker(tmp_path, PYTHONPATH=str(other)) as address:
        done = batch("--scheduler", address, "--out-dir", tmp_path / "out", "icc", "--src",
                     samples / "sample_scanner.icc", "--dst", samples / "sample_display.icc",
                     image)
    assert done.returncode == 2, done.stderr
    assert "runs scancolor" in done.stderr and str(other) in done.stderr, done.stderr
    assert not os.path.exists(tmp_path / "out" / "a.tif")


def test_relative_names_in_the_options_reach_a_worker_elsewhere(samples, tmp_path):
    """Profiles named relative to the client's folder (and the inputs, and
    the output folder) are read by a worker started in another folder."""
    (tmp_path / "profiles").mkdir()
    for name in ("sample_scanner.icc", "sample_display.icc"):
        shutil.copy(samples / name, tmp_path / "profiles")
    write_tiff(tmp_path / "a.tif", seeded_image((20, 30, 3), np.uint8, seed=1))
    with one_worker(tmp_path) as address:
        done = subprocess.run([PYTHON, "-m", "scancolor.batch", "--scheduler", address,
                               "--out-dir", "out", "icc", "--src=profiles/sample_scanner.icc",
                               "--dst", "profiles/sample_display.icc", "a.tif"], cwd=tmp_path,
                              capture_output=True, text=True, timeout=RUN_TIMEOUT)
    assert done.returncode == 0, done.stderr
    assert "1 converted" in done.stdout
    assert os.path.exists(tmp_path / "out" / "a.tif")
