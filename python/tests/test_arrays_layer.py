"""The array objects on the front-end layer: the density method against the
program (single frames, settings files, rolls), pickles that convert as the
originals do, and dask arrays converted on a real distributed cluster."""

import pickle

import numpy as np
import pytest
import tifffile

import scancolor
from conftest import read_tiff, run_program, seeded_image, write_tiff


def density_cases(tmp_path):
    """(name, program options, Negative keywords, analyse keywords, positive keywords)."""
    saved = tmp_path / "saved.txt"
    return [
        ("default", [], {}, {}, {}),
        ("adjusted, gamma, region", ["--contrast", "20", "--red", "-10", "--gamma", "1.8",
                                     "--region", "20,30,500,400"],
         {"contrast": 20, "red": -10}, {"region": (20, 30, 500, 400)}, {"gamma": 1.8}),
        ("film gamma, settings out", ["--film-gamma", "0.6", "--settings-out", saved],
         {"film_gamma": 0.6, "settings_out": saved}, {}, {}),
        ("neutral area", ["--neutral", "100,100,40,40"], {"neutral": (100, 100, 40, 40)}, {}, {}),
        ("settings in, fixed exposure", ["--settings-in", saved, "--roll-exposure", "fixed"],
         {"settings_in": saved, "roll_exposure": "fixed"}, {}, {}),
        ("settings in, own exposure", ["--settings-in", saved],
         {"settings_in": saved}, {}, {}),
        ("film preset, saturation", ["--film", "high-contrast", "--saturation", "0.5"],
         {"film": "high-contrast", "saturation": 0.5}, {}, {}),
        ("no crosstalk correction", ["--film", "none"], {"film": "none"}, {}, {}),
        ("settings in, saturation", ["--settings-in", saved, "--saturation", "1.5"],
         {"settings_in": saved, "saturation": 1.5}, {}, {}),
    ]


def test_density_method_equals_program(program, samples, tmp_path):
    negative8 = tifffile.imread(samples / "negative.tif")
    negative16 = (negative8.astype(np.uint16) * 257) ^ np.uint16(0x55)
    for bits, pixels in ((8, negative8), (16, negative16)):
        src = write_tiff(tmp_path / ("neg%d.tif" % bits), pixels)
        for name, options, keywords, analyse, positive in density_cases(tmp_path):
            theirs = tmp_path / "program.tif"
            ours_settings = tmp_path / "ours.txt"
            run_program(program, "negative", *options, src, theirs)
            kept = (tmp_path / "saved.txt").read_bytes() if "settings_out" in keywords else None
            if "settings_out" in keywords:
                keywords = dict(keywords, settings_out=ours_settings)
            n = scancolor.Negative(method="density", **keywords)
            found = n.analyse(pixels, **analyse)
            assert found.method == "density" and found.report, name
            if keywords.get("film") == "high-contrast":
                assert found.saturation == 0.5 and found.crosstalk[0][1] == 0.12, name
            if keywords.get("film") == "none":
                assert found.crosstalk == ((1, 0, 0), (0, 1, 0), (0, 0, 1)), name
            result = n.positive(pixels, **positive)
            assert np.array_equal(result, read_tiff(theirs)[0]), (bits, name)
            if kept is not None:
                assert ours_settings.read_bytes() == kept, (bits, name)
            # A pickled Negative is the same converter (its analysis is not carried).
            again = pickle.loads(pickle.dumps(n))
            again.analyse(pixels, **analyse)
            assert np.array_equal(again.positive(pixels, **positive), result), (bits, name)


def test_density_roll_equals_program(program, samples, tmp_path):
    frame = tifffile.imread(samples / "negative.tif")
    frames = [frame, np.ascontiguousarray(frame[::-1, ::-1]),
              (frame.astype(np.uint16) * 9 // 10).astype(np.uint8)]
    paths = [write_tiff(tmp_path / ("f%d.tif" % i), f) for i, f in enumerate(frames)]
    for exposure in ("per-frame", "fixed"):
        out = tmp_path / ("out-" + exposure)
        out.mkdir()
        settings = tmp_path / ("roll-%s.txt" % exposure)
        run_program(program, "negative", "--roll", "--roll-exposure", exposure, "--settings-out",
                    settings, "--out-dir", out, *paths)
        ours = tmp_path / ("ours-%s.txt" % exposure)
        n = scancolor.Negative(method="density", roll_exposure=exposure, settings_out=ours)
        found = n.analyse_roll(frames)
        assert len(found) == 3 and "roll" in found[0].report
        assert ours.read_bytes() == settings.read_bytes(), exposure
        for i, f in enumerate(frames):
            assert np.array_equal(n.positive(f, frame=i), read_tiff(out / ("f%d.tif" % i))[0]), \
                (exposure, i)


def test_density_refusals(samples):
    pixels = tifffile.imread(samples / "negative.tif")
    analysed = scancolor.Negative(method="density")
    analysed.analyse(pixels)
    h, w = pixels.shape[:2]
    cases = [
        ("need --method density", lambda: scancolor.Negative(neutral=(0, 0, 4, 4))),
        ("film-gamma", lambda: scancolor.Negative(method="density", film_gamma=9)),
        ("not a film preset", lambda: scancolor.Negative(method="density", film="slide")),
        ("saturation must lie", lambda: scancolor.Negative(method="density", saturation=2.5)),
        ("need --method density", lambda: scancolor.Negative(saturation=0.5)),
        ("method expects", lambda: scancolor.Negative(method="darkroom")),
        ("roll_exposure expects", lambda: scancolor.Negative(method="density",
                                                             roll_exposure="always")),
        ("density method", lambda: scancolor.Negative().analyse_roll([pixels])),
        ("does not lie inside", lambda: scancolor.Negative(
            method="density", neutral=(w - 10, 0, 20, 20)).analyse(pixels)),
        ("gamma", lambda: analysed.positive(pixels, gamma=220)),
        ("name the frame", lambda: roll().positive(pixels)),
        ("16-bit scan", lambda: analysed.positive(pixels, bits=16)),
    ]

    def roll():
        n = scancolor.Negative(method="density")
        n.analyse_roll([pixels, pixels[:h // 2]])
        return n

    for text, call in cases:
        with pytest.raises(ValueError, match=text):
            call()


def test_pickles_convert_as_the_originals(samples, tmp_path):
    scanner, display, press = (samples / n for n in
                               ("sample_scanner.icc", "sample_display.icc", "sample_press.icc"))
    rgb8 = seeded_image((23, 31, 3), np.uint8, seed=2)
    rgb16 = seeded_image((23, 31, 3), np.uint16, seed=4)
    curves = np.tile((np.arange(256) * 3 // 4).astype(np.uint8), (3, 1))
    converters = [
        ("paths", scancolor.Transform(scanner, press, "relative"), (rgb8, rgb16)),
        ("bytes", scancolor.Transform(scanner.read_bytes(), display.read_bytes(), 2), (rgb8,)),
        ("Lab", scancolor.Transform("Lab", display), (rgb8, rgb16)),
        ("adjusted", scancolor.Transform(scanner, None, kind="mrgb8", hue=12, chroma=-5,
                                         curves=curves), (rgb8,)),
        ("table", scancolor.TetraTable(samples / "sample.dat", order=0, gamma=1.8), (rgb8,)),
        ("table's fallback", scancolor.TetraTable(scanner), (rgb8,)),
    ]
    for name, converter, inputs in converters:
        again = pickle.loads(pickle.dumps(converter))
        for pixels in inputs:
            assert np.array_equal(again.apply(pixels), converter.apply(pixels)), name
    t = scancolor.Transform(scanner, display)
    again = pickle.loads(pickle.dumps(t))
    assert (again.intent, again.kind(16), again.notes) == (t.intent, t.kind(16), t.notes)
    # A table pickled with its bytes converts after the file is gone.
    table_file = tmp_path / "moved.dat"
    table_file.write_bytes((samples / "sample.dat").read_bytes())
    table = pickle.dumps(scancolor.TetraTable(table_file))
    table_file.unlink()
    assert np.array_equal(pickle.loads(table).apply(rgb8),
                          scancolor.TetraTable(samples / "sample.dat").apply(rgb8))
    request = scancolor.Request("icc", ["--src", str(scanner), "--dst", str(display)])
    again = pickle.loads(pickle.dumps(request))
    assert (again.command, again.options) == (request.command, request.options)


def test_dask_arrays_on_a_distributed_cluster(samples, cluster):
    da = pytest.importorskip("dask.array")
    from distributed import Client

    import scancolor.dask

    address = cluster[0]
    pixels = seeded_image((301, 217, 3), np.uint16, seed=9)
    t = scancolor.Transform(samples / "sample_scanner.icc", samples / "sample_press.icc")
    table = scancolor.TetraTable(samples / "sample.dat")
    with Client(address, timeout=60) as client:
        lazy = da.from_array(pixels, chunks=(64, 100, 3))
        converted = scancolor.dask.convert(lazy, t)
        assert converted.shape == (301, 217, 4) and converted.dtype == np.uint16
        assert np.array_equal(client.compute(converted).result(), t.apply(pixels))
        # map_blocks with the bound method itself, as dask users write it.
        direct = lazy.map_blocks(t.apply, chunks=lazy.chunks[:2] + ((4,),), dtype=np.uint16)
        assert np.array_equal(client.compute(direct).result(), t.apply(pixels))
        eight = da.from_array((pixels >> 8).astype(np.uint8), chunks=(50, 50, 1))
        assert np.array_equal(client.compute(scancolor.dask.convert(eight, table)).result(),
                              table.apply((pixels >> 8).astype(np.uint8)))
    with pytest.raises(ValueError, match=r"\(h, w, 3\)"):
        scancolor.dask.convert(da.zeros((4, 4), np.uint8), t)


def test_a_scan_larger_than_the_measured_copy_equals_program(program, samples, tmp_path):
    """The program measures a large scan on a reduced copy; an array is
    measured on the same copy, a region and a grey area given on the scan."""
    negative8 = tifffile.imread(samples / "negative.tif")
    large = np.ascontiguousarray(np.kron(negative8.astype(np.uint16) * 257,
                                         np.ones((4, 4, 1), np.uint16)))
    assert max(large.shape[:2]) > 2048
    src = write_tiff(tmp_path / "large.tif", large)
    cases = [([], {}, {}),
             (["--region", "83,121,2001,1602"], {}, {"region": (83, 121, 2001, 1602)}),
             (["--neutral", "401,399,161,163"], {"neutral": (401, 399, 161, 163)}, {})]
    for options, keywords, analyse in cases:
        theirs = tmp_path / "program.tif"
        run_program(program, "negative", *options, src, theirs)
        n = scancolor.Negative(method="density", **keywords)
        n.analyse(large, **analyse)
        assert np.array_equal(n.positive(large), read_tiff(theirs)[0]), options
