"""The program's file rules from Python: --force and --skip-existing on
write-protected results, and an input never written over, alike through
scancolor.convert_file, a Converter, the batch and Negative's settings
files."""

import os
import subprocess
import sys

import numpy as np
import pytest
import tifffile

import scancolor
from conftest import assert_same_file, program_file, seeded_image, write_tiff

PYTHON = sys.executable
# Only against a hang: far beyond what any run here takes on a slow machine.
RUN_TIMEOUT = 1800


def batch(*args):
    return subprocess.run([PYTHON, "-m", "scancolor.batch", "--workers", "1", *map(str, args)],
                          capture_output=True, text=True, timeout=RUN_TIMEOUT)


def protect(path, text=b"earlier"):
    if os.path.exists(path):
        os.chmod(path, 0o644)
        os.unlink(path)
    with open(path, "wb") as f:
        f.write(text)
    os.chmod(path, 0o444)


def converted_by(front, options, src, dst):
    """None when `front` converted src into dst, else the ConversionError or
    the batch's finished process."""
    if front == "batch":
        done = batch("--out-dir", os.path.dirname(dst), "sharpen", *options, src)
        return None if done.returncode == 0 else done
    request = scancolor.Request("sharpen", options)
    try:
        if front == "convert_file":
            scancolor.convert_file(request, src, dst)
        else:
            scancolor.Converter(request).convert_file(src, dst)
    except scancolor.ConversionError as e:
        return e
    return None


@pytest.mark.parametrize("front", ["convert_file", "Converter", "batch"])
def test_a_protected_result_is_replaced_only_with_force(program, samples, tmp_path, front):
    src = write_tiff(tmp_path / "in.tif", seeded_image((20, 30, 3), np.uint8, 1))
    out = tmp_path / "out"
    out.mkdir()
    dst = out / "in.tif"
    kernel = ["--settings", samples / "sharpen_laplacian.ini"]
    theirs = tmp_path / "program.tif"
    assert program_file(program, "sharpen", *kernel, src, theirs).returncode == 0

    protect(dst)
    failed = converted_by(front, kernel, src, dst)
    assert failed is not None
    text = failed.stderr if front == "batch" else failed.reason
    assert "in.tif: it is write-protected (mode 0444); give --force to replace it" in text, text
    if front != "batch":
        assert failed.status == 1
    assert dst.read_bytes() == b"earlier"

    assert converted_by(front, kernel + ["--force"], src, dst) is None
    assert_same_file(dst, theirs)
    assert os.stat(dst).st_mode & 0o7777 == 0o444
    assert sorted(n for n in os.listdir(out) if n.startswith(".")) == []

    # Whoever calls it, a conversion never writes over its own input.
    if front != "batch":
        before = src.read_bytes()
        refused = converted_by(front, kernel, src, src)
        assert refused.status == 2 and "is the input" in refused.reason, refused.reason
        assert src.read_bytes() == before


def test_skip_existing_leaves_a_complete_protected_result(program, samples, tmp_path):
    """A complete protected result is skipped, unchanged; an incomplete one
    fails alone unless --force; by a Converter and by the batch."""
    kernel = ["--settings", samples / "sharpen_laplacian.ini"]
    inputs = [write_tiff(tmp_path / name, seeded_image((20, 30, 3), np.uint8, i))
              for i, name in enumerate(("a.tif", "b.tif"))]
    out = tmp_path / "out"
    done = batch("--out-dir", out, "sharpen", *kernel, *inputs)
    assert done.returncode == 0, done.stderr
    complete = os.stat(out / "a.tif")
    os.chmod(out / "a.tif", 0o444)
    protect(out / "b.tif", b"cut short")

    skip = scancolor.Request("sharpen", kernel + ["--skip-existing"])
    assert scancolor.check_files([inputs[0]], [out / "a.tif"], skip) == (0, "")
    assert scancolor.check_files([inputs[0]], [out / "a.tif"])[0] == 1
    scancolor.Converter(skip).convert_file(inputs[0], out / "a.tif")
    with pytest.raises(scancolor.ConversionError, match="write-protected"):
        scancolor.Converter(skip).convert_file(inputs[1], out / "b.tif")

    done = batch("--skip-existing", "--out-dir", out, "sharpen", *kernel, *inputs)
    assert done.returncode == 1, done.stderr
    assert "0 converted, 1 skipped, 0 refused, 1 failed" in done.stdout, done.stdout
    assert "write-protected (mode 0444); give --force" in done.stderr, done.stderr
    assert (out / "b.tif").read_bytes() == b"cut short"

    # --force given to the batch itself or among the command's options.
    for where in (["--force", "--skip-existing", "--out-dir", out, "sharpen", *kernel],
                  ["--skip-existing", "--out-dir", out, "sharpen", "--force", *kernel]):
        protect(out / "b.tif", b"cut short")
        done = batch(*where, *inputs)
        assert done.returncode == 0, done.stderr
        assert "1 converted, 1 skipped, 0 refused, 0 failed" in done.stdout, done.stdout
        theirs = tmp_path / "program-b.tif"
        assert program_file(program, "sharpen", *kernel, inputs[1], theirs).returncode == 0
        assert_same_file(out / "b.tif", theirs)
        assert os.stat(out / "b.tif").st_mode & 0o7777 == 0o444
    now = os.stat(out / "a.tif")
    assert (now.st_ino, now.st_mtime_ns) == (complete.st_ino, complete.st_mtime_ns)


def test_a_settings_file_read_is_never_written_over_by_arrays(program, samples, tmp_path):
    """Negative on arrays reads --settings-in and writes --settings-out as the
    program does: one file by its name or through a link is refused before
    anything is read or written."""
    settings = tmp_path / "roll.txt"
    assert program_file(program, "negative", "--settings-out", settings, samples / "negative.tif",
                        tmp_path / "positive.tif").returncode == 0
    before = settings.read_bytes()
    (tmp_path / "link.txt").symlink_to(settings)
    frame = tifffile.imread(samples / "negative.tif")[..., :3]
    for out in (settings, tmp_path / "link.txt"):
        negative = scancolor.Negative(method="density", settings_in=settings, settings_out=out)
        with pytest.raises(ValueError, match="is the input"):
            negative.analyse(frame)
    assert settings.read_bytes() == before
    scancolor.Negative(method="density", settings_in=settings,
                       settings_out=tmp_path / "new.txt").analyse(frame)
    assert (tmp_path / "new.txt").read_bytes().startswith(b"scancolor negative settings")
