"""The roll's page server (python3 -m scancolor.view) tried directly over
HTTP: its token and host checks, the files it refuses to read or write, the
bounds on requests, a roll that changes while it is open, previews against
the library's own result, exports against the program byte for byte, and a
clean stop on Ctrl-C in the middle of an export."""

import concurrent.futures
import io
import json
import os
import shutil
import subprocess
import threading
import time
import urllib.parse

import numpy as np
import pytest
import tifffile
from PIL import Image

import scancolor
from scancolor import _scancolor as layer
from scancolor.view import roll as rolls
from viewroll import Server, film_frame, grey_patch, leftovers, make_roll

from conftest import assert_same_file


@pytest.fixture(scope="module")
def site(tmp_path_factory):
    """A roll with a broken scan, hidden files and links that leave it, and
    a folder beside it that the server must never read or write."""
    top = tmp_path_factory.mktemp("view")
    folder = top / "roll"
    frames = make_roll(folder)
    outside = top / "outside"
    outside.mkdir()
    tifffile.imwrite(outside / "secret.tif", film_frame(200, 150, 9), photometric="rgb",
                     metadata=None)
    os.symlink(outside / "secret.tif", folder / "link.tif")
    os.symlink(outside, folder / "linkdir")
    os.symlink(outside, folder / "outlink")
    (folder / ".hidden.tif").write_bytes((folder / "f00.tif").read_bytes())
    (folder / "notes.txt").write_text("not a scan")
    server = Server(folder, "--recursive")
    yield server, folder, frames, outside
    server.stop()


def decode(png):
    return np.asarray(Image.open(io.BytesIO(png)).convert("RGB"))


def test_listing_takes_the_layers_scans(site):
    server, folder, frames, _ = site
    roll = server.json("/api/roll")
    ids = [s["id"] for s in roll["scans"]]
    # The links that leave the folder, hidden names and other names are
    # never scans; the broken one is listed with the reader's reason.
    assert ids == ["broken.tif"] + [os.path.basename(f) for f in frames]
    broken = roll["scans"][0]
    assert not broken["ok"] and "not a readable TIFF" in broken["reason"]
    assert str(folder) not in broken["reason"]
    first = roll["scans"][1]
    assert (first["width"], first["height"], first["bits"], first["ok"]) == (480, 320, 16, True)
    assert [s["option"] for s in roll["settings"]][:2] == ["method", "brightness"]
    # Every setting of the table is an option the program takes.
    for s in roll["settings"]:
        value = s["choices"][-1] if s["kind"] == "choice" else s["max"]
        word = "--%s=%s" % (s["option"], int(value) if s["kind"] == "integer" else value)
        scancolor.Request("negative", [word])


def test_token_host_and_origin(site):
    server, *_ = site
    cases = [
        ("no token", {}, False, 403),
        ("wrong token", {"X-Token": "x" + server.token[1:]}, False, 403),
        ("cookie", {"Cookie": "scancolor_view=" + server.token}, False, 200),
        ("header", {"X-Token": server.token}, False, 200),
        ("another host name", {"X-Token": server.token, "Host": "evil.example:80"}, False, 421),
        ("rebound name", {"X-Token": server.token,
                          "Host": "attacker.test:" + server.base.rsplit(":", 1)[1]}, False, 421),
    ]
    for what, headers, token, expected in cases:
        status, _, _ = server.request("/api/roll", headers=headers, token=token)
        assert status == expected, what
    # The printed address sets the cookie and leaves the token out of the
    # address bar.
    status, headers, _ = server.request("/?token=" + server.token, token=False)
    assert status == 302 and headers["Location"] == "/"
    assert server.token in headers["Set-Cookie"] and "HttpOnly" in headers["Set-Cookie"]
    assert "SameSite=Strict" in headers["Set-Cookie"]
    status, _, _ = server.request("/api/preview", {"id": "f00.tif"},
                                  headers={"Origin": "http://evil.example"})
    assert status == 403


def test_paths_outside_the_roll_are_refused(site):
    server, folder, _, outside = site
    secret = (outside / "secret.tif").read_bytes()
    quote = urllib.parse.quote
    ids = ["../outside/secret.tif", str(outside / "secret.tif"), "link.tif",
           "linkdir/secret.tif", "./f00.tif", "f00.tif/", ".hidden.tif", "notes.txt",
           ".scancolor-view/x.png", "", "f00.tif\0"]
    for scan_id in ids:
        for path in ("/api/thumb/negative?id=" + quote(scan_id),
                     "/api/thumb/negative?id=" + quote(quote(scan_id)),
                     "/api/thumb/negative?id=" + quote(quote(quote(scan_id)))):
            status, _, body = server.request(path)
            assert status in (400, 404), (path, status)
        status, _, body = server.request("/api/preview", {"id": scan_id, "settings": {}})
        assert status in (400, 404), (scan_id, status)
    for path in ["/static/../roll.py", "/static/%2e%2e/roll.py", "/static/%252e%252e%252froll.py",
                 "/static/..%2fserver.py", "/static/roll.py", "//etc/passwd",
                 "/static/%2Fetc%2Fpasswd", "/static/app.js%00", "/api/../static/app.js"]:
        status, _, body = server.request(path)
        assert status in (400, 404), (path, status)
        assert secret not in body and b"import" not in body
    # Exports only below the roll's folder, never through a link out of it.
    for out in ["../escape", str(outside / "abs"), "a/../../escape", ".hidden", "%2e%2e",
                "a\\..\\b", "outlink", "outlink/deeper", "", ".", "a//b", "x:y"]:
        status, _, body = server.request("/api/export", {"ids": ["f00.tif"], "out": out,
                                                         "settings": {"mode": "frame"}})
        if status == 200:
            state = server.wait_export(json.loads(body)["id"])
            assert state["state"] == "failed" and not state["written"], (out, state)
        else:
            assert status == 400, (out, status)
    assert sorted(os.listdir(outside)) == ["secret.tif"]
    assert not os.path.exists(folder.parent / "escape")


def test_requests_are_bounded(site):
    server, *_ = site
    cases = [
        ("a body too large", b"{" + b" " * (300 * 1024) + b"}", 413),
        ("not JSON", b"{nope", 400),
        ("not an object", b"[1, 2]", 400),
        ("too many frames", {"ids": ["f00.tif"] * (rolls.MAX_FRAMES + 1), "settings": {}}, 400),
        ("an unknown setting", {"ids": ["f00.tif"], "settings": {"options": {"nope": 1}}}, 400),
        ("out of the program's range",
         {"ids": ["f00.tif"], "settings": {"options": {"contrast": 500}}}, 400),
        ("a word for a number", {"ids": ["f00.tif"],
                                 "settings": {"options": {"contrast": "--curves=/x"}}}, 400),
        ("a choice the table lacks", {"ids": ["f00.tif"],
                                      "settings": {"options": {"method": "shell"}}}, 400),
        ("a roll by the library's method",
         {"ids": ["f00.tif"], "settings": {"mode": "roll", "options": {"method": "library"}}},
         400),
        ("a region of words", {"ids": ["f00.tif"], "settings": {"mode": "frame",
                                                                "neutral": {"f00.tif": "1,2"}}},
         400),
    ]
    for what, body, expected in cases:
        data = body if isinstance(body, bytes) else json.dumps(body).encode()
        status, _, reply = server.request("/api/export", data,
                                          headers={"Content-Type": "application/json"})
        assert status == expected, (what, status, reply[:200])
    status, _, reply = server.request("/api/export", {"ids": ["f00.tif"], "settings": {
        "options": {"contrast": 500}}})
    assert b"--contrast" in reply  # the program's own reason
    status, _, _ = server.request("/api/thumb/negative?id=" + "a" * 5000)
    assert status == 414


def test_previews_equal_the_library_on_the_same_copy(site):
    """Each preview is the library's positive of the layer's reduced copy
    under the same settings, also with many requests at once (several
    tabs)."""
    server, folder, frames, _ = site
    cases = [(f, c, b) for f in range(len(frames)) for c, b in ((0, 0), (40, -20), (-60, 30))]

    def one(case):
        f, contrast, brightness = case
        scan_id = os.path.basename(frames[f])
        status, headers, png = server.request("/api/preview", {
            "id": scan_id, "settings": {"mode": "frame", "options": {
                "contrast": contrast, "brightness": brightness}}})
        assert status == 200, png
        return headers, decode(png)

    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        shown = list(pool.map(one, cases))
    for (f, contrast, brightness), (headers, pixels) in zip(cases, shown):
        copy = layer.reduced_copy(frames[f], rolls.PREVIEW_SIDE)
        neg = scancolor.Negative(contrast, brightness, method="density")
        neg.analyse(copy)
        assert np.array_equal(pixels, neg.positive(copy, bits=8)), (f, contrast, brightness)
        assert (int(headers["X-Page-Width"]), int(headers["X-Width"])) == (480, copy.shape[1])
    # Before: the scan itself.
    status, _, png = server.request("/api/preview", {"id": "f01.tif", "before": True})
    copy = layer.reduced_copy(frames[1], rolls.PREVIEW_SIDE)
    assert np.array_equal(decode(png), (copy >> 8).astype(np.uint8))


def test_a_grey_picked_prints_grey(site):
    server, folder, frames, _ = site
    rect = list(grey_patch(480, 320))
    status, _, png = server.request("/api/preview", {"id": "f01.tif", "settings": {
        "mode": "frame", "neutral": {"f01.tif": rect}}})
    assert status == 200
    x, y, w, h = rect
    patch = decode(png)[y:y + h, x:x + w].reshape(-1, 3).mean(axis=0)
    assert np.ptp(patch) < 2.0, patch


def test_exports_equal_the_program(site, program, tmp_path):
    server, folder, frames, _ = site
    names = [os.path.basename(f) for f in frames]
    options = {"contrast": 15, "brightness": -10, "gamma": 1.8, "roll-exposure": "fixed",
               "film": "high-contrast", "saturation": 0.6}
    # Roll settings: the settings file beside the positives, given to the
    # program, gives the same files.
    status, _, body = server.request("/api/export", {
        "ids": names + ["broken.tif"], "out": "positives/roll",
        "settings": {"mode": "roll", "options": options}})
    assert status == 200, body
    state = server.wait_export(json.loads(body)["id"])
    assert state["state"] == "done" and not state["failed"], state
    out = folder / "positives" / "roll"
    assert sorted(os.listdir(out)) == sorted(names + [rolls.ROLL_SETTINGS])
    # The film is measured into the settings file (its crosstalk lines are
    # the preset's, as the program writes them); the file gives it then.
    preset = tmp_path / "preset.txt"
    (tmp_path / "p").mkdir()
    done = subprocess.run([program, "negative", "--roll", "--film=high-contrast",
                           "--settings-out", str(preset), "--out-dir", str(tmp_path / "p"),
                           *frames], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr

    def crosstalk(path):
        return [l for l in path.read_text().splitlines() if l.startswith("crosstalk")]
    assert crosstalk(out / rolls.ROLL_SETTINGS) == crosstalk(preset) != []
    words = ["--%s=%s" % kv for kv in options.items() if kv[0] != "film"]
    theirs = tmp_path / "roll"
    theirs.mkdir()
    done = subprocess.run([program, "negative", "--roll", *words, "--settings-in",
                           str(out / rolls.ROLL_SETTINGS), "--out-dir", str(theirs), *frames],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    for name in names:
        assert_same_file(out / name, theirs / name)
    # Frame settings with a grey picked on one frame, at 8 bits.
    rect = list(grey_patch(480, 320))
    status, _, body = server.request("/api/export", {
        "ids": names[:2], "out": "positives/frames",
        "settings": {"mode": "frame", "options": {"depth": "8", "film-gamma": 0.6,
                                                  "film": "low-contrast"},
                     "neutral": {names[1]: rect}}})
    state = server.wait_export(json.loads(body)["id"])
    assert state["state"] == "done" and not state["failed"], state
    for i, name in enumerate(names[:2]):
        mine = tmp_path / name
        extra = ["--neutral", ",".join(map(str, rect))] if i == 1 else []
        done = subprocess.run([program, "negative", "--depth=8", "--film-gamma=0.6",
                               "--film=low-contrast", *extra,
                               frames[i], str(mine)], capture_output=True, text=True)
        assert done.returncode == 0, done.stderr
        assert_same_file(folder / "positives" / "frames" / name, mine)
    assert not leftovers(folder)
    # The export folder's positives are not taken for scans of the roll.
    ids = [s["id"] for s in server.json("/api/roll")["scans"]]
    assert all(not i.startswith("positives/") for i in ids), ids


def test_a_roll_that_changes_while_open(tmp_path):
    folder = tmp_path / "roll"
    frames = make_roll(folder, frames=3)
    server = Server(folder)
    try:
        roll = server.json("/api/roll")
        versions = {s["id"]: s["version"] for s in roll["scans"]}
        status, _, _ = server.request("/api/thumb/negative?id=f01.tif")
        assert status == 200
        cached = set(os.listdir(folder / rolls.CACHE_FOLDER))
        # Cut short: refused with the reader's reason, in the listing and
        # in the preview.
        data = open(frames[1], "rb").read()
        with open(frames[1], "wb") as f:
            f.write(data[:len(data) // 2])
        status, _, body = server.request("/api/preview", {"id": "f01.tif", "settings": {}})
        assert status == 422 and json.loads(body)["error"], body
        listed = {s["id"]: s for s in server.json("/api/roll")["scans"]}
        assert listed["f01.tif"]["version"] != versions["f01.tif"]
        # Replaced by another frame: a new thumbnail, cached under its new
        # version.
        tifffile.imwrite(frames[1], film_frame(300, 200, 7), photometric="rgb", metadata=None)
        status, _, png = server.request("/api/thumb/negative?id=f01.tif")
        assert status == 200 and decode(png).shape[:2] == (200, 300)
        now = set(os.listdir(folder / rolls.CACHE_FOLDER))
        assert now - cached
        # The old version's cached copies are gone.
        assert not [n for n in now if versions["f01.tif"] in n], now
        # Added and removed.
        shutil.copy(frames[0], folder / "f09.tif")
        os.remove(frames[2])
        ids = [s["id"] for s in server.json("/api/roll")["scans"]]
        assert ids == ["broken.tif", "f00.tif", "f01.tif", "f09.tif"]
        status, _, _ = server.request("/api/preview", {"id": "f02.tif", "settings": {}})
        assert status == 404
        status, _, _ = server.request("/api/preview", {"id": "f09.tif", "settings": {}})
        assert status == 200
    finally:
        server.stop()


def test_ctrl_c_in_an_export_leaves_whole_files(tmp_path):
    """Stopped while a positive is half written, the server finishes that
    frame (renamed whole), starts no other and ends; nothing temporary stays."""
    folder = tmp_path / "roll"
    frames = make_roll(folder, frames=3)
    hold = tmp_path / "hold"
    os.mkfifo(hold)
    server = Server(folder, "--threads", "1", env={"SCANCOLOR_TEST_HOLD": str(hold)})
    try:
        status, _, body = server.request("/api/export", {
            "ids": [os.path.basename(f) for f in frames], "out": "out",
            "settings": {"mode": "frame"}})
        assert status == 200
        writer = open(hold, "wb")  # the first positive is being written
        deadline = time.monotonic() + 30
        while not leftovers(folder) and time.monotonic() < deadline:
            time.sleep(0.02)
        assert leftovers(folder)
        server.process.send_signal(2)
        time.sleep(0.3)
        assert server.process.poll() is None  # waiting for the frame it writes
        threading.Timer(0.2, writer.close).start()
        code, out, err = server.stop()
        assert code == 0, err
        assert "stopped" in out
        assert not leftovers(folder)
        written = os.listdir(folder / "out")
        assert len(written) == 1
        for name in written:
            assert tifffile.imread(folder / "out" / name).shape == (320, 480, 3)
    finally:
        if server.process.poll() is None:
            server.process.kill()


def test_the_plot_is_the_programs(site, program, tmp_path):
    """A frame that fits the preview is its own reduced copy, so the page's
    plot is the program's --curves plot of the scan, by either method."""
    server, folder, frames, _ = site
    for options, words in (({"contrast": 25}, ["--contrast=25"]),
                           ({"method": "library", "gamma": 1.8},
                            ["--method=library", "--gamma=1.8"])):
        status, headers, svg = server.request("/api/plot", {
            "id": "f02.tif", "settings": {"mode": "frame", "options": options}})
        assert status == 200 and headers["Content-Type"].startswith("image/svg+xml"), svg
        plot = tmp_path / "plot.svg"
        done = subprocess.run([program, "negative", *words, "--curves", str(plot), frames[2],
                               str(tmp_path / "out.tif")], capture_output=True, text=True)
        assert done.returncode == 0, done.stderr
        assert svg == plot.read_bytes(), options


def test_the_commands_refusals_of_scans(program, tmp_path):
    """What the contact sheet says of each scan is the negative command's
    own rule, by the method chosen: a scan it refuses is refused by the
    program with the same reason, one it takes the program reads."""
    rgb = film_frame(64, 48, 1)
    cases = [
        ("rgb16.tif", dict(data=rgb, photometric="rgb"), True),
        ("rgb8.tif", dict(data=(rgb >> 8).astype(np.uint8), photometric="rgb"), True),
        ("alpha.tif", dict(data=np.dstack([rgb, rgb[..., :1]]), photometric="rgb",
                           extrasamples=[2]), True),
        ("grey.tif", dict(data=rgb[..., 0], photometric="minisblack"), False),
        ("cmyk.tif", dict(data=np.dstack([rgb, rgb[..., :1]]), photometric="separated"), False),
        ("pages.tif", dict(data=np.stack([rgb, rgb]), photometric="rgb"), None),
    ]
    for name, kwargs, takes in cases:
        path = tmp_path / name
        data = kwargs.pop("data")
        tifffile.imwrite(path, data, metadata=None, **kwargs)
        for method in ("density", "library"):
            info = layer.inspect_scan(str(path), ["--method=" + method])
            if takes is not None:
                assert info["ok"] == takes, (name, method, info)
            done = subprocess.run([program, "negative", "--method", method, str(path),
                                   str(tmp_path / "out.tif")], capture_output=True, text=True)
            if info["ok"]:
                assert done.returncode == 0 or "analysis failed" in done.stderr, (name, done)
                copy = layer.reduced_copy(str(path), 16, ["--method=" + method])
                assert copy.shape == (12, 16, 3) and copy.dtype == np.uint16
            else:
                assert info["reason"] and done.stderr == "scancolor negative: %s\n" % \
                    info["reason"], (name, method, info, done.stderr)
                with pytest.raises(scancolor.ConversionError) as refused:
                    layer.reduced_copy(str(path), 16, ["--method=" + method])
                assert refused.value.reason == info["reason"]
    # Hidden names, other patterns and folders are not scans; below --recursive
    # the folders are walked, but not those skipped (the page's exports).
    (tmp_path / "sub").mkdir()
    tifffile.imwrite(tmp_path / "sub" / "deep.tif", rgb, photometric="rgb", metadata=None)
    (tmp_path / "out").mkdir()
    tifffile.imwrite(tmp_path / "out" / "positive.tif", rgb, photometric="rgb", metadata=None)
    (tmp_path / ".cache.tif").write_bytes(b"")
    (tmp_path / "x.tiff").write_bytes(b"")
    top = sorted(os.path.basename(p) for p in layer.find_scans(str(tmp_path)))
    assert top == sorted([c[0] for c in cases] + ["out.tif"])
    deep = layer.find_scans(str(tmp_path), True, "*.tif", ["out"])
    assert str(tmp_path / "sub" / "deep.tif") in deep
    assert not any("/out/" in p or "/." in p for p in deep)


def test_one_to_one_parts(site):
    """The 1:1 view's parts: the scan's own pixels printed through the
    preview's analysis; parts outside the scan or too large refused."""
    server, folder, frames, _ = site
    status, _, png = server.request("/api/detail", {"id": "f03.tif", "rect": [100, 50, 200, 120],
                                                    "settings": {"mode": "frame"}})
    assert status == 200, png
    neg = scancolor.Negative(method="density")
    neg.analyse(layer.reduced_copy(frames[3], rolls.PREVIEW_SIDE))
    crop = layer.crop_scan(frames[3], [100, 50, 200, 120])
    assert np.array_equal(decode(png), neg.positive(crop, bits=8))
    assert np.array_equal(crop, tifffile.imread(frames[3])[50:170, 100:300])
    for rect, expected in (([0, 0, 481, 10], 422), ([-1, 0, 10, 10], 422),
                           ([0, 0, 5000, 10], 400), ([0, 0, 10], 400), ("0,0,1,1", 400)):
        status, _, body = server.request("/api/detail", {"id": "f03.tif", "rect": rect})
        assert status == expected, (rect, status, body)


def test_another_address_is_warned_of(tmp_path):
    folder = tmp_path / "roll"
    make_roll(folder, frames=2)
    os.rename(folder / "f01.tif", folder / "f01.tiff")
    server = Server(folder, "--host", "127.0.0.2", "--pattern", "*.tiff")
    try:
        assert server.base.startswith("http://127.0.0.2:")
        assert [s["id"] for s in server.json("/api/roll")["scans"]] == ["f01.tiff"]
        status, _, _ = server.request("/api/roll", headers={"Host": "127.0.0.1:1"})
        assert status == 421
    finally:
        code, _, err = server.stop()
    assert code == 0 and "warning: listening on 127.0.0.2" in err
