"""What the Python benchmarks share: the program, its demo's sample profiles
and a seeded image."""

import os
import subprocess
import tempfile

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def program():
    path = os.environ.get("SCANCOLOR_PROGRAM", os.path.join(ROOT, "build", "bin", "scancolor"))
    if not os.access(path, os.X_OK):
        raise SystemExit("build the program first (or set SCANCOLOR_PROGRAM): %s" % path)
    return path


def samples():
    """A folder with `scancolor demo`'s sample profiles and table."""
    folder = tempfile.mkdtemp(prefix="scancolor-bench-")
    subprocess.run([program(), "demo", folder], check=True, stdout=subprocess.DEVNULL)
    return folder


def seeded_rgb(height, width, dtype=np.uint8, seed=1):
    rng = np.random.default_rng(seed)
    return rng.integers(0, np.iinfo(dtype).max, size=(height, width, 3), endpoint=True,
                        dtype=dtype)


def load():
    return "load average %.2f %.2f %.2f on %d cores" % (*os.getloadavg(), os.cpu_count())
