"""The roll's page (python3 -m scancolor.view), timed over HTTP as the page
uses it:

- preview latency: a settings change to the new preview's bytes returned,
  on 24 MP 16-bit scans with 1600-pixel previews (p50, p95; the first
  preview of a frame, which reads the scan, apart);
- thumbnail throughput: the contact sheet of a roll of 100 frames
  (negative thumbnails made and cached on disk, then the positives under
  the roll's settings), six requests at once as a browser sends them;
- export throughput: a roll exported by the page against the program's
  `negative --roll --settings-in` on the same frames and settings file.

    PYTHONPATH=build-python/site /usr/bin/python3 python/bench/bench_view.py \
        [--frames 100] [--thumb-size 3000x2000] [--export-frames 8] [--only latency]

Not a test: it prints figures. Everything is written below one temporary
folder, removed at the end."""

import argparse
import concurrent.futures
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import tifffile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests"))

from common import load, program  # noqa: E402
from viewroll import Server, film_frame  # noqa: E402


def write_frames(folder, count, width, height, distinct=4):
    """`count` scans, `distinct` different ones copied over (reading and
    reducing them costs the same; making each from scratch would not)."""
    os.makedirs(folder, exist_ok=True)
    made = []
    for i in range(count):
        name = os.path.join(folder, "f%03d.tif" % i)
        if i < distinct:
            tifffile.imwrite(name, film_frame(width, height, i, (i % 3 - 1) * 0.5),
                             photometric="rgb", metadata=None)
        else:
            shutil.copyfile(made[i % distinct], name)
        made.append(name)
    return made


def percentile(values, p):
    values = sorted(values)
    k = (len(values) - 1) * p / 100
    lo = int(k)
    hi = min(lo + 1, len(values) - 1)
    return values[lo] + (values[hi] - values[lo]) * (k - lo)


def preview_latency(top, changes):
    folder = os.path.join(top, "latency")
    frames = write_frames(folder, 3, 6000, 4000, distinct=3)
    server = Server(folder)
    try:
        ids = [os.path.basename(f) for f in frames]
        server.json("/api/roll")
        cold, warm = [], []
        for mode in ("frame", "roll"):
            for n, scan_id in enumerate(ids):
                for i in range(changes + 1):
                    settings = {"mode": mode, "options": {"contrast": (i * 7) % 61 - 30,
                                                          "brightness": (i * 13) % 41 - 20}}
                    started = time.perf_counter()
                    status, _, png = server.request("/api/preview",
                                                    {"id": scan_id, "settings": settings})
                    seconds = time.perf_counter() - started
                    assert status == 200, png[:200]
                    (cold if i == 0 and mode == "frame" else warm).append(seconds)
        print("preview latency, 24 MP 16-bit scans, 1600 x 1066 previews (%d changes):" %
              len(warm))
        print("  settings change -> new preview bytes: p50 %.0f ms, p95 %.0f ms, max %.0f ms" %
              (1000 * statistics.median(warm), 1000 * percentile(warm, 95), 1000 * max(warm)))
        print("  first preview of a frame (reads the scan): mean %.0f ms" %
              (1000 * statistics.mean(cold)))
        if os.access("/usr/bin/chromedriver", os.X_OK):
            browser_latency(server, top, ids, changes)
    finally:
        server.stop()
        shutil.rmtree(folder)


def browser_latency(server, top, ids, changes):
    """In headless chromium: a slider moved to the new preview drawn."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--window-size=1400,900", "--user-data-dir=" + os.path.join(top, "chromium")):
        options.add_argument(arg)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    drawn = """return Number(document.getElementById('preview').dataset.seq || 0) ===
               window.scancolorView.previewSeq && window.scancolorView.previewSeq > arguments[0]"""
    try:
        driver.get(server.url)
        while not driver.execute_script("return document.querySelectorAll('.card').length"):
            time.sleep(0.05)
        shown = []
        for scan_id in ids:
            driver.execute_script("window.scancolorView.scans.length && "
                                  "document.querySelector(\".card[data-id='%s']\").click()"
                                  % scan_id)
            for i in range(changes + 1):
                seq = driver.execute_script("return window.scancolorView.previewSeq")
                started = time.perf_counter()
                driver.execute_script("""const s = document.getElementById('setting-contrast');
                    s.value = arguments[0]; s.dispatchEvent(new Event('input'));""",
                                      (i * 7) % 61 - 30 or 1)
                while not driver.execute_script(drawn, seq):
                    time.sleep(0.002)
                if i:
                    shown.append(time.perf_counter() - started)
            driver.execute_script("document.getElementById('back').click()")
        print("  in chromium, slider moved -> new preview drawn: p50 %.0f ms, p95 %.0f ms "
              "(%d changes)" % (1000 * statistics.median(shown), 1000 * percentile(shown, 95),
                                len(shown)))
    finally:
        driver.quit()


def thumbnails(top, count, width, height):
    folder = os.path.join(top, "thumbs")
    write_frames(folder, count, width, height)
    server = Server(folder)
    try:
        scans = server.json("/api/roll")["scans"]
        ids = [s["id"] for s in scans]
        settings = json.dumps({"mode": "roll", "options": {}})

        def get(path):
            status, _, body = server.request(path)
            assert status == 200, body[:200]

        def sheet(kind, extra=""):
            started = time.perf_counter()
            with concurrent.futures.ThreadPoolExecutor(6) as pool:
                list(pool.map(get, ["/api/thumb/%s?id=%s%s" % (kind, i, extra) for i in ids]))
            return time.perf_counter() - started

        import urllib.parse
        negative = sheet("negative")
        cached = sheet("negative")
        positive = sheet("positive", "&settings=" + urllib.parse.quote(settings))
        print("thumbnails, %d frames of %d x %d 16-bit (%.0f MB each):" %
              (count, width, height, width * height * 6 / 1e6))
        print("  negative thumbnails made: %.1f frames/s (%.2f s); from the disk cache: "
              "%.0f frames/s" % (count / negative, negative, count / cached))
        print("  positive thumbnails under the roll's settings (measured first): %.1f frames/s"
              % (count / positive))
    finally:
        server.stop()
        shutil.rmtree(folder)


def export(top, count, threads):
    folder = os.path.join(top, "export")
    frames = write_frames(folder, count, 6000, 4000)
    figures = []
    try:
        for n in threads:
            server = Server(folder, "--threads", str(n))
            try:
                ids = [s["id"] for s in server.json("/api/roll")["scans"]]
                # The roll's settings measured before the clock starts, as
                # on the page (the previews measured them already).
                server.request("/api/thumb/positive?id=%s&settings=%s" % (
                    ids[0], '{"mode":"roll"}'))
                started = time.perf_counter()
                status, _, body = server.request("/api/export", {
                    "ids": ids, "out": "page%d" % n, "settings": {"mode": "roll"}})
                assert status == 200, body
                state = server.wait_export(json.loads(body)["id"], deadline=3600)
                seconds = time.perf_counter() - started
                assert state["state"] == "done" and not state["failed"], state
                figures.append(("page, %d frame%s at once" % (n, "" if n == 1 else "s"),
                                seconds))
            finally:
                server.stop()
        settings_file = os.path.join(folder, "page%d" % threads[0], "roll-settings.txt")
        out = os.path.join(folder, "program")
        os.makedirs(out)
        started = time.perf_counter()
        subprocess.run([program(), "negative", "--roll", "--settings-in", settings_file,
                        "--out-dir", out, *frames], check=True, stdout=subprocess.DEVNULL)
        seconds = time.perf_counter() - started
        figures.append(("program (negative --roll --settings-in)", seconds))
        for name in os.listdir(out):
            with open(os.path.join(out, name), "rb") as a, \
                    open(os.path.join(folder, "page%d" % threads[0], name), "rb") as b:
                assert a.read() == b.read(), name
        print("export, %d frames of 24 MP 16-bit (the page's files the program's byte for "
              "byte):" % count)
        for what, seconds in figures:
            print("  %-44s %6.2f s  %5.2f frames/s  %.2f x the program" %
                  (what, seconds, count / seconds, figures[-1][1] / seconds))
    finally:
        shutil.rmtree(folder)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--frames", type=int, default=100, help="frames of the thumbnail roll")
    parser.add_argument("--thumb-size", default="3000x2000", help="their size")
    parser.add_argument("--changes", type=int, default=20,
                        help="settings changes a frame for the latency")
    parser.add_argument("--export-frames", type=int, default=8)
    parser.add_argument("--only", choices=("latency", "thumbnails", "export"),
                        help="one of the three")
    args = parser.parse_args()
    width, height = map(int, args.thumb_size.split("x"))
    print(load())
    top = tempfile.mkdtemp(prefix="scancolor-bench-view-")
    try:
        if args.only in (None, "latency"):
            preview_latency(top, args.changes)
        if args.only in (None, "thumbnails"):
            thumbnails(top, args.frames, width, height)
        if args.only in (None, "export"):
            export(top, args.export_frames, [1, 4])
    finally:
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    main()
