"""TIFF files for the batch: what the commands read (tifffile) and an
all-or-nothing writer (a temporary name beside the destination, renamed on
success), with the tags the program carries over."""

import os
import tempfile
import threading

import numpy as np
import tifffile

TAG_ICC = 34675
TAG_INKSET = 332
PHOTO_NAMES = {
    0: "min-is-white grey",
    1: "min-is-black grey",
    2: "RGB",
    3: "palette",
    5: "CMYK",
    6: "YCbCr",
    8: "CIELab",
    9: "ICCLab",
    10: "ITULab",
}


def _umask():
    mask = os.umask(0o22)
    os.umask(mask)
    return mask


# mkstemp makes files only their owner can read; results get what any new
# file gets. Read once, at import, before threads exist.
_NEW_FILE_MODE = 0o666 & ~_umask()


class Refused(Exception):
    """The file cannot be converted by the command, for a reason the user can act on."""


class Unreadable(Exception):
    """The file holds no image that can be read."""


class Picture:
    """One page of a TIFF: (h, w, samples) pixels and the tags that go with them."""

    def __init__(self, pixels, photometric, extras=(), icc=b"", resolution=None, unit=2):
        self.pixels = pixels
        self.photometric = photometric
        self.extras = list(extras)
        self.icc = icc
        self.resolution = resolution
        self.unit = unit

    @property
    def bits(self):
        return self.pixels.dtype.itemsize * 8

    @property
    def color_samples(self):
        return self.pixels.shape[2] - len(self.extras)

    def describe(self):
        return "%s, %d-bit, %d samples per pixel" % (
            PHOTO_NAMES.get(self.photometric, "photometric %d" % self.photometric),
            self.bits, self.pixels.shape[2])


def _value(page, name, default=None):
    tag = page.tags.get(name)
    return default if tag is None else tag.value


# Compressions that tifffile decodes only with the imagecodecs package (not
# in Debian), whose 8-bit images Pillow decodes losslessly instead.
_PILLOW_LOSSLESS = {5: "LZW"}


def _decode(path, page):
    """The page's samples; LZW through Pillow where tifffile lacks its codec."""
    try:
        return page.asarray()
    except ValueError as e:
        if "imagecodecs" not in str(e):
            raise
        name = _PILLOW_LOSSLESS.get(int(page.compression))
        if name is None or page.bitspersample != 8:
            raise Refused("%s: its compression (%s) cannot be decoded here: %s"
                          % (path, page.compression.name, e)) from None
    from PIL import Image

    with Image.open(path) as image:
        pixels = np.asarray(image)
    if pixels.shape != page.shape and pixels.shape != tuple(page.shape[:2]):
        raise Refused("%s: %s-compressed, and Pillow reads it as %s, not %s"
                      % (path, name, pixels.shape, page.shape))
    return pixels


def read(path):
    """The first (only) page of `path`; Refused for forms the batch does not take."""
    with tifffile.TiffFile(path) as tif:
        if not tif.pages:
            raise Unreadable("%s holds no readable image" % path)
        if len(tif.pages) != 1:
            # A page left out silently would be lost data.
            raise Refused("%s has %d pages; one page per file is converted" % (path, len(tif.pages)))
        page = tif.pages[0]
        if page.dtype not in (np.uint8, np.uint16):
            raise Refused("%s has %s samples; 8- or 16-bit unsigned samples are converted"
                          % (path, page.dtype))
        pixels = _decode(path, page)
        if pixels.ndim == 2:
            pixels = pixels[:, :, np.newaxis]
        elif pixels.ndim == 3 and page.planarconfig == tifffile.PLANARCONFIG.SEPARATE:
            pixels = np.moveaxis(pixels, 0, 2)
        if pixels.ndim != 3:
            raise Refused("%s is not a single image of shape (height, width, samples)" % path)
        extras = _value(page, "ExtraSamples", ())
        if isinstance(extras, int):
            extras = (extras,)
        resolution = None
        x, y = _value(page, "XResolution"), _value(page, "YResolution")
        if x and y and x[1] and y[1]:
            resolution = (x[0] / x[1], y[0] / y[1])
        return Picture(np.ascontiguousarray(pixels), int(page.photometric), extras,
                       bytes(_value(page, TAG_ICC, b"") or b""), resolution,
                       int(_value(page, "ResolutionUnit", 2)))


def write_atomic(path, picture, token=""):
    """Writes `picture` to a hidden temporary file beside `path` (its name
    holds `token`, so that a run can clear what a killed worker left) and
    renames it over `path` only once it is complete."""
    folder, name = os.path.split(os.path.abspath(path))
    fd, temp = tempfile.mkstemp(dir=folder, prefix=".%s.%s." % (name, token), suffix=".part")
    os.close(fd)
    try:
        os.chmod(temp, _NEW_FILE_MODE)
        with open(temp, "wb") as fh:
            _write(fh, picture)
            fh.flush()
            hold_for_test()
            os.fsync(fh.fileno())
        os.replace(temp, path)
    except BaseException:
        try:
            os.unlink(temp)
        except OSError:
            pass
        raise


_held = threading.Lock()


def hold_for_test():
    """For the tests only: when the environment names a FIFO in
    SCANCOLOR_TEST_HOLD, the first call in a process opens it for reading,
    which waits until the test has opened it for writing, then waits until the
    test writes a byte or closes it (the program's hold, the same protocol).
    write_atomic calls it once the temporary file holds the image and before
    it is renamed, so that a test stops a worker in the middle of a task
    whatever the machine's speed. Without the variable it does nothing."""
    fifo = os.environ.get("SCANCOLOR_TEST_HOLD")
    if not fifo or not _held.acquire(blocking=False):
        return  # never released: one hold a process
    with open(fifo, "rb") as fh:
        fh.read(1)


def temp_files(folder, token):
    """The temporary files of run `token` in `folder`."""
    marker = ".%s." % token
    return [os.path.join(folder, n) for n in os.listdir(folder)
            if n.startswith(".") and marker in n and n.endswith(".part")]


def _write(fh, picture):
    extratags = []
    if picture.icc:
        extratags.append((TAG_ICC, 7, len(picture.icc), picture.icc, True))
    if picture.photometric == 5:
        extratags.append((TAG_INKSET, 3, 1, 1, True))
    kwargs = {}
    if picture.resolution:
        kwargs["resolution"] = picture.resolution
        kwargs["resolutionunit"] = picture.unit
    tifffile.imwrite(fh, picture.pixels, photometric=picture.photometric,
                     planarconfig="contig", extrasamples=picture.extras or None,
                     metadata=None, software="scancolor", extratags=extratags, **kwargs)
