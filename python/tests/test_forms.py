"""The batch against the program on a table of TIFF forms: every command's
files from the batch equal the program's byte for byte (whole files:
compression, metadata, Orientation, pages), every file the program refuses
refused by the batch with the program's reason, and the summary counting
the same. The forms are made here from the demo's negative with tifffile
and libtiff's tiffcp (compression, tiles, planar samples)."""

import os
import shutil
import subprocess
import sys

import numpy as np
import pytest
import tifffile

from conftest import assert_same_file, program_file

PYTHON = sys.executable

# name: bits, tiffcp compression (None: uncompressed), tiles, planar, pages,
# Orientation, alpha, embedded profile.
FORMS = {
    "plain8": (8, None, False, False, 1, 1, False, True),
    "lzw8_o3": (8, "lzw", False, False, 1, 3, False, True),
    "lzw16_o6": (16, "lzw", False, False, 1, 6, False, True),
    "zip16_tiles_alpha": (16, "zip", True, False, 1, 1, True, True),
    "zip8_planar_o6": (8, "zip", False, True, 1, 6, False, False),
    "jpeg_ycbcr": (8, "jpeg", False, False, 1, 1, False, True),
    "jpeg_rgb_tiles_o3": (8, "jpeg:r", True, False, 1, 3, False, True),
    "pages3_lzw8": (8, "lzw", False, False, 3, 1, False, True),
    "pages3_16_tiles_planar_o3": (16, None, True, True, 3, 3, False, False),
    "alpha8_planar_lzw": (8, "lzw", False, True, 1, 1, True, True),
    "plain16_o3": (16, None, False, False, 1, 3, False, True),
    "tiles8_o6_no_profile": (8, None, True, False, 1, 6, False, False),
    "alpha16_pages3_zip": (16, "zip", False, False, 3, 6, True, True),
}


def make_form(folder, name, negative, profile):
    bits, compression, tiles, planar, pages, orientation, alpha, icc = FORMS[name]
    pixels = negative.astype(np.uint16) * 257 if bits == 16 else negative
    if alpha:
        top = np.iinfo(pixels.dtype).max
        ramp = np.linspace(0, top, pixels.shape[1]).astype(pixels.dtype)
        pixels = np.dstack([pixels, np.broadcast_to(ramp, pixels.shape[:2])])
    tags = [(274, "H", 1, orientation, True)]
    if icc:
        tags.append((34675, 7, len(profile), profile, True))
    plain = folder / ("plain-" + name + ".tif")
    for page in range(pages):
        # Each page a little different, so that pages cannot be swapped.
        shifted = np.roll(pixels, page * 7, axis=1)
        if planar:
            shifted = np.ascontiguousarray(np.moveaxis(shifted, 2, 0))
        tifffile.imwrite(plain, shifted, photometric="rgb", append=page > 0, metadata=None,
                         planarconfig="separate" if planar else "contig",
                         extrasamples=[2] if alpha else None, extratags=tags)
    out = folder / (name + ".tif")
    command = ["tiffcp"]
    if compression:
        command += ["-c", compression]
    if tiles:
        command += ["-t", "-w", "16", "-l", "16"]
    else:
        # JPEG strips are whole rows of blocks.
        command += ["-r", "16"]
    command += [str(plain), str(out)]
    subprocess.run(command, check=True, capture_output=True)
    os.unlink(plain)
    return out


@pytest.fixture(scope="module")
def forms(samples, tmp_path_factory):
    if shutil.which("tiffcp") is None:
        pytest.fail("tiffcp is not installed (libtiff-tools; bash scripts/deps.sh as root)")
    folder = tmp_path_factory.mktemp("forms")
    negative = tifffile.imread(samples / "negative.tif")[::4, ::4]
    profile = (samples / "sample_scanner.icc").read_bytes()
    return [make_form(folder, name, np.ascontiguousarray(negative), profile) for name in FORMS]


def commands(samples):
    scanner, display = samples / "sample_scanner.icc", samples / "sample_display.icc"
    return {
        "icc-embedded": ["icc", "--dst", display, "--intent", "relative"],
        "icc-src-mrgb": ["icc", "--src", scanner, "--dst", "NULL", "--kind", "mrgb16",
                         "--hue", "10"],
        "tetra": ["tetra", "--table", samples / "sample.dat", "--gamma", "1.8"],
        "negative-density": ["negative", "--contrast", "10"],
        "negative-library": ["negative", "--method", "library", "--gamma", "2.0"],
        "sharpen": ["sharpen", "--settings", samples / "sharpen_laplacian.ini"],
        "icc-zip": ["icc", "--src", scanner, "--dst", display, "--compress", "zip"],
    }


def test_every_form_through_every_command_equals_the_program(program, samples, forms,
                                                              tmp_path):
    for label, options in commands(samples).items():
        out = tmp_path / label
        done = subprocess.run([PYTHON, "-m", "scancolor.batch", "--workers", "2", "--out-dir",
                               str(out), *map(str, options), *map(str, forms)],
                              capture_output=True, text=True, timeout=300)
        converted = 0
        for form in forms:
            what = "%s on %s" % (label, form.name)
            theirs = tmp_path / ("program-" + form.name)
            mine = out / form.name
            ran = program_file(program, *options, form, theirs)
            if ran.returncode == 0:
                converted += 1
                assert mine.exists(), (what, done.stderr)
                assert_same_file(mine, theirs)
            else:
                assert not mine.exists(), what
                # The program's own line is the batch's reason.
                reason = ran.stderr.splitlines()[0].split(": ", 1)[1]
                assert reason in done.stderr, (what, reason, done.stderr)
        refused_or_failed = len(forms) - converted
        assert ("%d converted, 0 skipped" % converted) in done.stdout, (label, done.stdout)
        assert done.stdout.strip().endswith("%d failed" % 0) or refused_or_failed, done.stdout
        assert done.returncode == (1 if refused_or_failed else 0), (label, done.stderr)
        assert sorted(n for n in os.listdir(out) if n.startswith(".")) == [], label


def test_a_request_refused_as_the_program_refuses_it(program, samples, forms, tmp_path):
    """Options the program refuses stop the batch with the program's reason
    and status, before any task."""
    table = samples / "sample.dat"
    cases = [
        ["tetra", "--table", table, "--gamma", "220"],
        ["icc", "--dst", samples / "sample_display.icc", "--hue", "10"],
        ["negative", "--curves", tmp_path / "plot.svg"],
        ["sharpen", "--nope"],
        ["icc", "--dst", tmp_path / "missing.icc"],
    ]
    for options in cases:
        done = subprocess.run([PYTHON, "-m", "scancolor.batch", "--workers", "1", "--out-dir",
                               str(tmp_path / "out"), *map(str, options), str(forms[0])],
                              capture_output=True, text=True, timeout=120)
        ran = program_file(program, *options, "--out-dir", tmp_path / "out", forms[0])
        assert done.returncode == ran.returncode != 0, (options, done.stderr, ran.stderr)
        reason = ran.stderr.splitlines()[0].split(": ", 1)[1].split(" (see 'scancolor")[0]
        assert reason in done.stderr, (options, reason, done.stderr)
        assert not (tmp_path / "out" / forms[0].name).exists()
