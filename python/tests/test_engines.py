"""The package's objects against the scancolor program on the same pixels,
and their handling of arrays, errors and threads."""

import concurrent.futures
import os

import numpy as np
import pytest
import tifffile

import scancolor
from conftest import read_tiff, run_program, seeded_image, write_tiff

LAPLACIAN = [[0, -1, 0], [-1, 5, -1], [0, -1, 0]]


def icc_cases(s):
    """(name, program options, Transform arguments, input dtype, photometric)."""
    scanner, display, press = (str(s / n) for n in
                               ("sample_scanner.icc", "sample_display.icc", "sample_press.icc"))
    return [
        ("rgb8 relative", ["--src", scanner, "--dst", display, "--intent", "relative"],
         (scanner, display, "relative", None), np.uint8, "rgb"),
        ("rgb16 ICC intent 1", ["--src", scanner, "--dst", display, "--intent", "1"],
         (scanner, display, 1, None), np.uint16, "rgb"),
        ("rgb8 saturation", ["--src", scanner, "--dst", display, "--intent", "saturation"],
         (scanner, display, "saturation", None), np.uint8, "rgb"),
        ("cmyk8", ["--src", scanner, "--dst", press], (scanner, press, "perceptual", None),
         np.uint8, "rgb"),
        ("cmyk16 from 8", ["--src", scanner, "--dst", press, "--kind", "cmyk16"],
         (scanner, press, "perceptual", "cmyk16"), np.uint8, "rgb"),
        ("lab16", ["--src", scanner, "--dst", "NULL"], (scanner, None, 0, None), np.uint16,
         "rgb"),
        ("mrgb8", ["--src", scanner, "--dst", "NULL", "--kind", "mrgb8"],
         (scanner, None, 0, "mrgb8"), np.uint8, "rgb"),
        ("mrgb16-linear", ["--src", scanner, "--dst", "NULL", "--kind", "mrgb16-linear"],
         (scanner, None, 0, "mrgb16-linear"), np.uint16, "rgb"),
        ("Lab8 to RGB", ["--dst", display], ("Lab", display, 0, None), np.uint8, "cielab"),
        ("Lab16 to CMYK", ["--dst", press], ("Lab", press, 0, None), np.uint16, "cielab"),
    ]


def test_transform_equals_program(program, samples, tmp_path):
    for i, (name, options, args, dtype, photometric) in enumerate(icc_cases(samples)):
        pixels = seeded_image((37, 53, 3), dtype, seed=i)
        src = write_tiff(tmp_path / ("in%d.tif" % i), pixels, photometric)
        out = tmp_path / ("out%d.tif" % i)
        run_program(program, "icc", "--quiet", *options, src, out)
        expected, _, _ = read_tiff(out)
        result = scancolor.Transform(*args).apply(pixels)
        assert result.dtype == expected.dtype and result.shape == expected.shape, name
        assert np.array_equal(result, expected), name


INSTALLED = "/usr/share/color/icc/colord"


@pytest.mark.skipif(not os.path.isdir(INSTALLED), reason="colord-data is not installed")
def test_prepared_profiles_equal_program(program, samples, tmp_path):
    """Profiles not in the engine's form are prepared as the program prepares them."""
    srgb, adobe = INSTALLED + "/sRGB.icc", INSTALLED + "/AdobeRGB1998.icc"
    press = str(samples / "sample_press.icc")
    cases = [
        ("matrix source and destination", srgb, adobe, "relative", np.uint16, False),
        ("matrix source, LUT destination", adobe, press, "perceptual", np.uint8, False),
        ("LUT source, matrix destination", str(samples / "sample_scanner.icc"), srgb, 2,
         np.uint8, False),
        ("absolute colorimetric", srgb, press, "absolute", np.uint16, False),
        ("black point compensation", adobe, press, "relative", np.uint8, True),
    ]
    for i, (name, src, dst, intent, dtype, bpc) in enumerate(cases):
        pixels = seeded_image((23, 41, 3), dtype, seed=40 + i)
        path = write_tiff(tmp_path / "in.tif", pixels)
        out = tmp_path / "out.tif"
        run_program(program, "icc", "--src", src, "--dst", dst, "--intent", str(intent),
                    *(["--bpc"] if bpc else []), path, out)
        t = scancolor.Transform(src, dst, intent=intent, bpc=bpc)
        assert np.array_equal(t.apply(pixels), read_tiff(out)[0]), name
        assert t.notes and all("sampled" in n or "table" in n for n in t.notes), (name, t.notes)
    assert scancolor.Transform(samples / "sample_scanner.icc", press).notes == []


GHOSTSCRIPT = "/usr/share/color/icc/ghostscript"


@pytest.mark.skipif(not os.path.isdir(GHOSTSCRIPT) or not os.path.isdir(INSTALLED),
                    reason="libgs-common or colord-data is not installed")
def test_grey_arrays_equal_program(program, samples, tmp_path):
    """Grey sources take (h, w) and (h, w, 1) arrays and grey destinations give one
    sample, as the program converts grey files."""
    grey, srgb = GHOSTSCRIPT + "/sgray.icc", INSTALLED + "/sRGB.icc"
    press = str(samples / "sample_press.icc")
    cases = [
        ("grey to RGB, flat", grey, srgb, (19, 23), np.uint8, (19, 23, 3)),
        ("grey to CMYK, one channel", grey, press, (19, 23, 1), np.uint16, (19, 23, 4)),
        ("grey to grey, flat", grey, GHOSTSCRIPT + "/default_gray.icc", (19, 23), np.uint16,
         (19, 23)),
        ("RGB to grey", srgb, grey, (19, 23, 3), np.uint8, (19, 23, 1)),
    ]
    for i, (name, src, dst, shape, dtype, result_shape) in enumerate(cases):
        pixels = seeded_image(shape if len(shape) == 3 else shape + (1,), dtype, seed=60 + i)
        pixels = pixels.reshape(shape)
        path = write_tiff(tmp_path / "in.tif", pixels,
                          "rgb" if shape[-1:] == (3,) else "minisblack")
        out = tmp_path / "out.tif"
        run_program(program, "icc", "--quiet", "--src", src, "--dst", dst, path, out)
        result = scancolor.Transform(src, dst).apply(pixels)
        assert result.shape == result_shape and result.dtype == dtype, name
        expected = read_tiff(out)[0]
        assert np.array_equal(result.reshape(expected.shape), expected), name
    with pytest.raises(TypeError, match="grey source"):
        scancolor.Transform(grey, srgb).apply(np.zeros((4, 4, 3), np.uint8))
    with pytest.raises(TypeError, match=r"\(height, width, 3\)"):
        scancolor.Transform(srgb, grey).apply(np.zeros((4, 4), np.uint8))


def test_matrix_adjustments_equal_program(program, samples, tmp_path):
    scanner = str(samples / "sample_scanner.icc")
    curves = np.array([np.arange(256) // 2 + 64, 255 - np.arange(256), np.arange(256)])
    curve_file = tmp_path / "curves.txt"
    curve_file.write_text("".join("%d %d %d\n" % tuple(curves[:, k]) for k in range(256)))
    cases = [
        ("shifts keep the gamma", "mrgb8", ["--lightness", "4", "--chroma", "12", "--hue", "0"],
         {"lightness": 4, "chroma": 12, "hue": 0}, np.uint8),
        ("hue, linear", "mrgb16-linear", ["--hue", "30"], {"hue": 30}, np.uint16),
        ("curves", "mrgb16", ["--curves", curve_file, "--chroma", "-20"],
         {"curves": curves, "chroma": -20}, np.uint8),
    ]
    for i, (name, kind, options, adjust, dtype) in enumerate(cases):
        pixels = seeded_image((29, 31, 3), dtype, seed=20 + i)
        src = write_tiff(tmp_path / "in.tif", pixels)
        out = tmp_path / "out.tif"
        run_program(program, "icc", "--src", scanner, "--dst", "NULL", "--kind", kind, *options,
                    src, out)
        result = scancolor.Transform(scanner, None, kind=kind, **adjust).apply(pixels)
        assert np.array_equal(result, read_tiff(out)[0]), name
    with pytest.raises(ValueError, match="mrgb kinds only"):
        scancolor.Transform(scanner, samples / "sample_display.icc", hue=3)
    with pytest.raises(TypeError, match="curves"):
        scancolor.Transform(scanner, None, kind="mrgb8", curves=[[1, 2, 3]])


def test_tetra_sharpen_negative_equal_program(program, samples, tmp_path):
    table = str(samples / "sample.dat")
    rgb8 = seeded_image((41, 67, 3), np.uint8, seed=7)
    src8 = write_tiff(tmp_path / "rgb8.tif", rgb8)
    for order, gamma in ((1, 2.2), (0, 1.8), (1, 1.0)):
        out = tmp_path / ("tetra%d%s.tif" % (order, gamma))
        run_program(program, "tetra", "--table", table, "--order", order, "--gamma", gamma, src8,
                    out)
        result = scancolor.TetraTable(table, order=order, gamma=gamma).apply(rgb8)
        assert np.array_equal(result, read_tiff(out)[0]), (order, gamma)
    # A name that is no table: the profile the library falls back on, as
    # the program takes it.
    scanner = samples / "sample_scanner.icc"
    run_program(program, "tetra", "--table", scanner, src8, tmp_path / "fallback.tif")
    result = scancolor.TetraTable(scanner).apply(rgb8)
    assert np.array_equal(result, read_tiff(tmp_path / "fallback.tif")[0])

    ini = samples / "sharpen_laplacian.ini"
    run_program(program, "sharpen", "--settings", ini, src8, tmp_path / "sharp.tif")
    assert scancolor.read_sharp_settings(ini) == (LAPLACIAN, 1)
    result = scancolor.sharpen(rgb8, LAPLACIAN, 1)
    assert np.array_equal(result, read_tiff(tmp_path / "sharp.tif")[0])

    negative8 = tifffile.imread(samples / "negative.tif")
    negative16 = (negative8.astype(np.uint16) * 257) ^ np.uint16(0x55)
    src16 = write_tiff(tmp_path / "neg16.tif", negative16)
    cases = [
        ("8-bit", samples / "negative.tif", negative8, [], {}, {}),
        ("region, adjustments", samples / "negative.tif", negative8,
         ["--region", "20,30,500,400", "--contrast", "30", "--blue", "-20", "--gamma", "1.8"],
         {"contrast": 30, "blue": -20}, {"region": (20, 30, 500, 400)}),
        ("16-bit", src16, negative16, [], {}, {}),
        ("16-bit to 8", src16, negative16, ["--depth", "8", "--brightness", "15"],
         {"brightness": 15}, {}),
    ]
    for name, path, pixels, options, adjust, analyse in cases:
        out = tmp_path / "positive.tif"
        run_program(program, "negative", "--method", "library", *options, path, out)
        converter = scancolor.Negative(**adjust)
        found = converter.analyse(pixels, **analyse)
        gamma = 1.8 if "--gamma" in options else 2.2
        bits = 8 if "--depth" in options else None
        result = converter.positive(pixels, gamma=gamma, bits=bits)
        assert np.array_equal(result, read_tiff(out)[0]), name
        assert found.film_class in ("normal", "thin", "very thin", "dense", "very dense"), name
        assert len(found.film_base) == 3 and found.midtone_pixels > 0, name


def test_any_strides_and_out(samples):
    t = scancolor.Transform(samples / "sample_scanner.icc", samples / "sample_display.icc")
    base = seeded_image((64, 96, 4), np.uint8, seed=3)
    views = {
        "crop": base[5:50, 7:80, :3],
        "every other column": base[:, ::2, :3],
        "flipped": base[::-1, ::-1, :3],
        "channels of RGBA": base[:, :, 1:],
        "Fortran order": np.asfortranarray(base[:, :, :3]),
    }
    for name, view in views.items():
        expected = t.apply(np.ascontiguousarray(view))
        assert np.array_equal(t.apply(view), expected), name
        out = np.zeros((view.shape[0], view.shape[1] * 2, 3), np.uint8)[:, ::2]
        assert t.apply(view, out=out) is out and np.array_equal(out, expected), name
        table = scancolor.TetraTable(samples / "sample.dat")
        assert np.array_equal(table.apply(view), table.apply(np.ascontiguousarray(view))), name
        assert np.array_equal(scancolor.sharpen(view, LAPLACIAN),
                              scancolor.sharpen(np.ascontiguousarray(view), LAPLACIAN)), name
    assert t.apply(np.zeros((0, 5, 3), np.uint8)).shape == (0, 5, 3)


def test_profiles_from_bytes_and_paths(samples):
    scanner = samples / "sample_scanner.icc"
    press = samples / "sample_press.icc"
    pixels = seeded_image((20, 30, 3), np.uint16, seed=5)
    by_path = scancolor.Transform(str(scanner), press).apply(pixels)
    by_bytes = scancolor.Transform(scanner.read_bytes(), bytearray(press.read_bytes()))
    assert by_path.shape == (20, 30, 4)
    assert np.array_equal(by_bytes.apply(pixels), by_path)


def test_bad_arrays_raise_type_error(samples):
    t = scancolor.Transform(samples / "sample_scanner.icc", samples / "sample_display.icc")
    table = scancolor.TetraTable(samples / "sample.dat")
    good = np.zeros((4, 4, 3), np.uint8)
    cases = [
        ("float samples", t.apply, (good.astype(np.float32),)),
        ("signed samples", t.apply, (good.astype(np.int16),)),
        ("byte-swapped uint16", t.apply, (good.astype(">u2"),)),
        ("two channels", t.apply, (good[:, :, :2],)),
        ("grey", t.apply, (good[:, :, 0],)),
        ("a list", t.apply, ([[[0, 0, 0]]],)),
        ("out of the wrong dtype", lambda a: t.apply(a, out=np.zeros((4, 4, 3), np.uint16)),
         (good,)),
        ("out of the wrong shape", lambda a: t.apply(a, out=np.zeros((4, 5, 3), np.uint8)),
         (good,)),
        ("read-only out", lambda a: t.apply(a, out=np.broadcast_to(good, good.shape)), (good,)),
        ("16-bit table input", table.apply, (good.astype(np.uint16),)),
        ("16-bit sharpen input", lambda a: scancolor.sharpen(a, LAPLACIAN), (good.astype(np.uint16),)),
        ("kernel of two rows", lambda a: scancolor.sharpen(a, LAPLACIAN[:2]), (good,)),
        ("kernel of floats", lambda a: scancolor.sharpen(a, [[0.5] * 3] * 3), (good,)),
    ]
    for name, call, args in cases:
        with pytest.raises(TypeError):
            call(*args)
            pytest.fail(name)


def test_refusals_raise_value_or_os_error(samples, tmp_path):
    scanner, display, press = (samples / n for n in
                               ("sample_scanner.icc", "sample_display.icc", "sample_press.icc"))
    short = tmp_path / "short.dat"
    short.write_bytes(b"\0" * 1000)
    notes = tmp_path / "notes.txt"
    notes.write_bytes(b"no table, no profile")
    cases = [
        (OSError, "No such file", lambda: scancolor.Transform(tmp_path / "none.icc", display)),
        (ValueError, "not an ICC profile", lambda: scancolor.Transform(b"\0" * 200, display)),
        (ValueError, "does not apply to absolute colorimetric",
         lambda: scancolor.Transform(scanner, display, 3, bpc=True)),
        (ValueError, "intent expects", lambda: scancolor.Transform(scanner, display, "vivid")),
        (ValueError, "is a CMYK output profile; the array is RGB",
         lambda: scancolor.Transform(press, display)),
        (ValueError, "kind", lambda: scancolor.Transform(scanner, display, kind="rgb32")),
        (ValueError, "needs a CMYK destination",
         lambda: scancolor.Transform(scanner, display, kind="cmyk8")),
        (ValueError, "takes no destination", lambda: scancolor.Transform(scanner, press, kind="lab8")),
        (ValueError, "needs a source profile", lambda: scancolor.Transform("Lab", None, kind="mrgb8")),
        (ValueError, "sample_display.icc: no 'A2B0' table",
         lambda: scancolor.Transform(display, press)),
        (ValueError, "not a .dat name, nor a profile", lambda: scancolor.TetraTable(notes)),
        (OSError, "cannot be opened", lambda: scancolor.TetraTable(tmp_path / "none.dat")),
        (ValueError, "not 220 hundredths",
         lambda: scancolor.TetraTable(samples / "sample.dat", gamma=220)),
        (ValueError, "fewer than", lambda: scancolor.TetraTable(short)),
        (ValueError, "gamma", lambda: scancolor.TetraTable(samples / "sample.dat", gamma=700)),
        (ValueError, "-100 to 100", lambda: scancolor.Negative(contrast=101)),
        (ValueError, "analysis failed: .*film base", lambda: scancolor.Negative().analyse(
            np.zeros((40, 40, 3), np.uint8))),
        (ValueError, "analysis failed: .*under the 200", lambda: scancolor.Negative().analyse(
            np.full((40, 40, 3), 200, np.uint8), region=(0, 0, 10, 10))),
        (ValueError, "does not lie inside", lambda: scancolor.Negative().analyse(
            np.full((40, 40, 3), 200, np.uint8), region=(30, 0, 20, 20))),
        (ValueError, r"analyse\(\) first", lambda: scancolor.Negative().positive(
            np.zeros((4, 4, 3), np.uint8))),
        (OSError, "cannot open", lambda: scancolor.read_sharp_settings(tmp_path / "none.ini")),
    ]
    for error, text, call in cases:
        with pytest.raises(error, match=text):
            call()


def test_values_of_the_wrong_kind_raise_type_or_value_error(samples):
    """A region, a number or a pickled state of the wrong kind: TypeError for
    the wrong type (a float where a whole number belongs), ValueError for the
    wrong count or range; never pybind11's RuntimeError."""
    scanner = samples / "sample_scanner.icc"
    grey = np.full((40, 40, 3), 200, np.uint8)
    analysed = scancolor.Negative()
    analysed.analyse(tifffile.imread(samples / "negative.tif")[..., :3])
    cases = [
        (TypeError, "region expects whole numbers, not 1.5",
         lambda: scancolor.Negative().analyse(grey, region=(0, 0, 1.5, 2))),
        (TypeError, "region expects whole numbers, not 0.0",
         lambda: scancolor.Negative().analyse(grey, region=np.array([0.0, 0, 10, 10]))),
        (TypeError, r"region expects \(x, y, w, h\), four whole numbers, not 'abcd'",
         lambda: scancolor.Negative().analyse(grey, region="abcd")),
        (TypeError, "region expects .*, not 5", lambda: scancolor.Negative().analyse(grey, region=5)),
        (ValueError, r"region expects \(x, y, w, h\), four whole numbers, not \(0, 0, 10\)",
         lambda: scancolor.Negative().analyse(grey, region=(0, 0, 10))),
        (ValueError, "region expects whole numbers within 64 bits",
         lambda: scancolor.Negative().analyse(grey, region=(0, 0, 2 ** 70, 1))),
        (TypeError, "neutral expects whole numbers, not 1.5",
         lambda: scancolor.Negative(method="density", neutral=(0, 0, 1.5, 2))),
        (ValueError, "neutral expects", lambda: scancolor.Negative(method="density",
                                                                   neutral=(0, 0, 2))),
        (TypeError, "bits expects whole numbers, not 8.0",
         lambda: analysed.positive(grey, bits=8.0)),
        (TypeError, "frame expects whole numbers, not 1.0",
         lambda: analysed.positive(grey, frame=1.0)),
        (ValueError, "bits expects 8 or 16", lambda: analysed.positive(grey, bits=2 ** 40)),
        (TypeError, "hue expects a number, not 'a'",
         lambda: scancolor.Transform(scanner, None, kind="mrgb8", hue="a")),
        (TypeError, r"lightness expects a number, not \[1\]",
         lambda: scancolor.Transform(scanner, None, kind="mrgb8", lightness=[1])),
        (ValueError, "kernel expects 32-bit integers",
         lambda: scancolor.sharpen(grey, [[2 ** 70] * 3] * 3)),
        (ValueError, "not a Request's state",
         lambda: scancolor.Request.__new__(scancolor.Request).__setstate__((1, 2))),
        (ValueError, "not a Transform's state",
         lambda: scancolor.Transform.__new__(scancolor.Transform).__setstate__((1,) * 12)),
        (ValueError, "not a Negative's state",
         lambda: scancolor.Negative.__new__(scancolor.Negative).__setstate__(("a",) * 12)),
        (ValueError, "not a TetraTable's state",
         lambda: scancolor.TetraTable.__new__(scancolor.TetraTable).__setstate__((1, 2, 3, 4, 5))),
    ]
    for error, text, call in cases:
        with pytest.raises(error, match=text):
            call()
    # The values that are right still are: NumPy's integers, any sequence.
    scancolor.Negative(method="density", neutral=np.array([1, 2, 3, 4]))
    assert analysed.positive(grey, bits=np.uint8(8), frame=None).dtype == np.uint8


def test_an_array_that_cannot_be_copied_raises_memory_error(samples):
    """A view whose contiguous copy there is no memory for (768 TiB here,
    beyond any address space): NumPy's MemoryError, before any work."""
    huge = np.broadcast_to(np.zeros((1, 1, 3), np.uint8), (2 ** 24, 2 ** 24, 3))
    t = scancolor.Transform(samples / "sample_scanner.icc", samples / "sample_display.icc")
    calls = [
        t.apply,
        scancolor.TetraTable(samples / "sample.dat").apply,
        lambda a: scancolor.sharpen(a, LAPLACIAN),
        scancolor.Negative().analyse,
        lambda a: scancolor.Negative(method="density").analyse_roll([a]),
    ]
    for call in calls:
        with pytest.raises(MemoryError):
            call(huge)


def test_negative_positive_checks_depth(samples):
    pixels = tifffile.imread(samples / "negative.tif")
    n = scancolor.Negative()
    n.analyse(pixels)
    with pytest.raises(ValueError, match="16-bit scan"):
        n.positive(pixels, bits=16)
    with pytest.raises(ValueError, match="analysis was of 8-bit"):
        n.positive(pixels.astype(np.uint16))
    with pytest.raises(ValueError, match="gamma"):
        n.positive(pixels, gamma=0)


def test_threads_on_row_bands_equal_one_call(samples):
    t = scancolor.Transform(samples / "sample_scanner.icc", samples / "sample_press.icc")
    table = scancolor.TetraTable(samples / "sample.dat")
    pixels = seeded_image((997, 211, 3), np.uint8, seed=11)
    for convert, channels in ((t.apply, 4), (table.apply, 3)):
        whole = convert(pixels)
        out = np.empty(pixels.shape[:2] + (channels,), np.uint8)
        bands = np.array_split(np.arange(pixels.shape[0]), 8)

        def band(rows):
            convert(pixels[rows[0]:rows[-1] + 1], out=out[rows[0]:rows[-1] + 1])

        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            list(pool.map(band, bands * 4))
        assert np.array_equal(out, whole)


def test_negative_shared_by_threads(samples):
    """analyse and positive on one object from several threads: no deadlock,
    the same positive every time."""
    pixels = tifffile.imread(samples / "negative.tif")
    n = scancolor.Negative(contrast=10)
    n.analyse(pixels)
    expected = n.positive(pixels)

    def work(i):
        if i % 3 == 0:
            n.analyse(pixels)
        return n.positive(pixels)

    with concurrent.futures.ThreadPoolExecutor(6) as pool:
        for result in pool.map(work, range(36)):
            assert np.array_equal(result, expected)
