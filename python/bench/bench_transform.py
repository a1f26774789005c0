"""Transform.apply on a 4096 x 4096 array, on 1 and 8 threads (Python threads
on row bands), against Pillow's ImageCms (Little CMS) on the same profiles
and the same threads, and a NumPy copy of the same buffer as the limit.

    PYTHONPATH=build-python/site /usr/bin/python3 python/bench/bench_transform.py
"""

import concurrent.futures
import io
import os
import sys
import time

import numpy as np
from PIL import Image, ImageCms

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402
import scancolor  # noqa: E402

SIZE = 4096
REPEATS = 3


def best(run):
    times = []
    for _ in range(REPEATS):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return min(times)


def banded(threads, convert_band):
    bands = np.array_split(np.arange(SIZE), threads)
    with concurrent.futures.ThreadPoolExecutor(threads) as pool:
        def run():
            list(pool.map(lambda rows: convert_band(rows[0], rows[-1] + 1), bands))
        return best(run)


def main():
    folder = common.samples()
    src = os.path.join(folder, "sample_scanner.icc")
    dst = os.path.join(folder, "sample_display.icc")
    pixels = common.seeded_rgb(SIZE, SIZE)
    out = np.empty_like(pixels)
    mpix = SIZE * SIZE / 1e6
    print("Transform.apply, %d x %d 8-bit RGB, scanner to display profile (perceptual); %s"
          % (SIZE, SIZE, common.load()))

    t = scancolor.Transform(src, dst, intent="perceptual")
    reference = t.apply(pixels)
    threaded = np.empty_like(pixels)
    banded(8, lambda a, b: t.apply(pixels[a:b], out=threaded[a:b]))
    assert np.array_equal(reference, threaded), "8 threads differ from one call"

    lcms = ImageCms.buildTransform(ImageCms.ImageCmsProfile(io.BytesIO(open(src, "rb").read())),
                                   ImageCms.ImageCmsProfile(io.BytesIO(open(dst, "rb").read())),
                                   "RGB", "RGB", ImageCms.Intent.PERCEPTUAL)
    image = Image.fromarray(pixels)
    band_images = {}

    def pillow_band(a, b):
        key = (a, b)
        if key not in band_images:
            band_images[key] = Image.fromarray(pixels[a:b])
        ImageCms.applyTransform(band_images[key], lcms)

    copy = best(lambda: np.copyto(out, pixels))
    results = {}
    for threads in (1, 8):
        ours = best(lambda: t.apply(pixels, out=out)) if threads == 1 else banded(
            threads, lambda a, b: t.apply(pixels[a:b], out=out[a:b]))
        if threads == 1:
            peer = best(lambda: ImageCms.applyTransform(image, lcms))
        else:
            for a, b in [(r[0], r[-1] + 1) for r in np.array_split(np.arange(SIZE), threads)]:
                pillow_band(a, b)  # images made before timing
            peer = banded(threads, pillow_band)
        results[threads] = (ours, peer)
        print("  %d thread%s: scancolor %7.1f MPix/s   Pillow ImageCms %7.1f MPix/s   ratio %.2f x"
              % (threads, "" if threads == 1 else "s", mpix / ours, mpix / peer, peer / ours))
    print("  scancolor 8 threads / 1 thread: %.2f x" % (results[1][0] / results[8][0]))
    print("  NumPy copy of the buffer: %.1f MPix/s" % (mpix / copy))

    wide = common.seeded_rgb(SIZE, SIZE, np.uint16)
    out16 = np.empty_like(wide)
    one = best(lambda: t.apply(wide, out=out16))
    eight = banded(8, lambda a, b: t.apply(wide[a:b], out=out16[a:b]))
    print("  16-bit (Pillow's ImageCms has no 16-bit RGB): scancolor %.1f MPix/s on 1 thread, "
          "%.1f on 8" % (mpix / one, mpix / eight))


if __name__ == "__main__":
    main()
