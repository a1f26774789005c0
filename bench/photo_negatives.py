"""Runs bench_film_report on negatives made from the photographs this machine
holds: every JPEG or PNG under the given folders (default /usr/share,
/usr/lib and the Rust documentation) at least 100 kB and 400 x 250 pixels
that looks like a photograph (many distinct colours), converted to binary
PPM in a temporary folder for the report, which is removed afterwards.
Nothing is downloaded or kept.

    /usr/bin/python3 bench/photo_negatives.py BUILD/bin/bench_film_report [FOLDER...]
"""

import os
import subprocess
import sys
import tempfile

from PIL import Image

MIN_BYTES = 100_000
MIN_SIZE = (400, 250)
# Screenshots and diagrams hold a few hundred colours, photographs tens of
# thousands; a scanned diagram has as many from its compression but is
# mostly paper.
MIN_COLOURS = 20_000
MAX_PAPER = 0.4


def photographs(folders):
    for folder in folders:
        for root, _, files in os.walk(folder):
            for name in sorted(files):
                if not name.lower().endswith((".jpg", ".jpeg", ".png")):
                    continue
                path = os.path.join(root, name)
                try:
                    if os.path.getsize(path) < MIN_BYTES:
                        continue
                    image = Image.open(path)
                    if image.width < MIN_SIZE[0] or image.height < MIN_SIZE[1]:
                        continue
                    rgb = image.convert("RGB")
                except (OSError, ValueError):
                    continue
                colours = rgb.getcolors(maxcolors=1 << 24)
                if colours is None or len(colours) < MIN_COLOURS:
                    continue
                grey = rgb.convert("L")
                paper = sum(grey.histogram()[236:]) / (rgb.width * rgb.height)
                if paper <= MAX_PAPER:
                    yield path, rgb


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    report = argv[1]
    folders = argv[2:] or ["/usr/share", "/usr/lib", os.path.expanduser("~/.rustup")]
    seen = set()
    with tempfile.TemporaryDirectory() as scratch:
        ppms = []
        for path, rgb in photographs(folders):
            key = rgb.tobytes()[:4096]
            if key in seen:  # the same photograph in another toolchain's copy
                continue
            seen.add(key)
            out = os.path.join(scratch, "%02d-%s.ppm" % (len(ppms), os.path.basename(path)))
            rgb.save(out)
            print("photograph %s: %s (%d x %d)" % (os.path.basename(out), path, rgb.width,
                                                   rgb.height), flush=True)
            ppms.append(out)
        subprocess.run([report, "--photos-only"] + ppms, check=True)


if __name__ == "__main__":
    main(sys.argv)
