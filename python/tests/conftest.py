"""Shared fixtures: the scancolor program, its demo's sample files (profiles,
table, charts, negative, settings) and TIFFs made here with tifffile."""

import os
import socket
import subprocess
import sys

import numpy as np
import pytest
import tifffile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


@pytest.fixture(scope="session")
def program():
    path = os.environ.get("SCANCOLOR_PROGRAM", os.path.join(ROOT, "build", "bin", "scancolor"))
    if not os.access(path, os.X_OK):
        pytest.fail("the scancolor program is not built at %s (set SCANCOLOR_PROGRAM)" % path)
    return path


@pytest.fixture(scope="session")
def samples(program, tmp_path_factory):
    """The folder `scancolor demo` fills with its sample profiles and images."""
    folder = tmp_path_factory.mktemp("samples")
    subprocess.run([program, "demo", str(folder)], check=True, stdout=subprocess.DEVNULL)
    return folder


def run_program(program, *args):
    """The program on files; its results uncompressed, which tifffile reads
    without imagecodecs (the program keeps an input's LZW by default)."""
    args = [str(a) for a in args]
    if args and args[0] in ("icc", "tetra", "negative", "sharpen"):
        args.insert(1, "--compress=none")
    done = subprocess.run([program, *args], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done


def program_file(program, *args):
    """The program on files as a user runs it (its own choice of compression):
    the file a batch must give byte for byte. The finished process."""
    return subprocess.run([program, *map(str, args)], capture_output=True, text=True)


def assert_same_file(ours, theirs):
    """Whole files equal byte for byte."""
    with open(ours, "rb") as a, open(theirs, "rb") as b:
        assert a.read() == b.read(), (ours, theirs)


def seeded_image(shape, dtype, seed):
    """Noise over the whole range plus ramps that reach both ends."""
    rng = np.random.default_rng(seed)
    top = np.iinfo(dtype).max
    image = rng.integers(0, top, size=shape, endpoint=True, dtype=dtype)
    image[0, :, :] = np.linspace(0, top, shape[1]).astype(dtype)[:, None]
    image[-1, :, :] = top
    return image


def write_tiff(path, pixels, photometric="rgb", icc=None, extrasamples=None):
    tags = [(34675, 7, len(icc), icc, True)] if icc else []
    tifffile.imwrite(path, pixels, photometric=photometric, extrasamples=extrasamples,
                     metadata=None, extratags=tags)
    return path


def read_tiff(path):
    """(pixels, photometric, embedded profile) of a single-page TIFF."""
    with tifffile.TiffFile(path) as tif:
        page = tif.pages[0]
        icc = page.tags.get(34675)
        return page.asarray(), int(page.photometric), bytes(icc.value) if icc else b""


def assert_same_image(ours, theirs):
    """Same samples, photometric interpretation and embedded profile."""
    a, b = read_tiff(ours), read_tiff(theirs)
    assert a[0].dtype == b[0].dtype and a[0].shape == b[0].shape
    assert np.array_equal(a[0], b[0])
    assert a[1:] == b[1:]


# ---- A real distributed cluster (the batch and the dask arrays) ----------------

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_workers(address, count, deadline=1800):
    from distributed import Client

    with Client(address, timeout=deadline) as client:
        client.wait_for_workers(count, timeout=deadline)


@pytest.fixture
def cluster(tmp_path):
    """A scheduler and two worker processes (no nanny: a killed worker stays
    dead); the first one holds its first task at the FIFO it yields."""
    port = free_port()
    address = "tcp://127.0.0.1:%d" % port
    hold = tmp_path / "hold"
    os.mkfifo(hold)
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
    processes = [subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_scheduler", "--host",
                                   "127.0.0.1", "--port", str(port), "--no-dashboard"], **quiet)]
    try:
        for i in range(2):
            env = dict(os.environ, SCANCOLOR_TEST_HOLD=str(hold)) if i == 0 else None
            processes.append(subprocess.Popen(
                [sys.executable, "-m", "distributed.cli.dask_worker", address, "--nthreads", "1",
                 "--no-nanny", "--no-dashboard", "--host", "127.0.0.1", "--local-directory",
                 str(tmp_path / "workers")], env=env, **quiet))
        wait_for_workers(address, 2)
        yield address, processes[1:], hold
    finally:
        for p in processes:
            if p.poll() is None:
                p.kill()
            p.wait()
