"""The conversion of one file, as a task of scancolor.batch runs it on a
worker: the file read with tifffile, converted with the command's engine
(built once per worker and job), and written all or nothing. Each command
takes and refuses files as the scancolor program's command of that name."""

import collections
import hashlib
import os
import pickle
import tempfile

import numpy as np

from . import tiffio
from .tiffio import Picture, Refused

CONVERTED, SKIPPED, REFUSED, FAILED = "converted", "skipped", "refused", "failed"


class Job:
    """A command and its settings, with the files it needs as bytes."""

    def __init__(self, command, **settings):
        self.command = command
        self.settings = settings
        self.key = hashlib.sha256(pickle.dumps((command, sorted(settings.items())))).hexdigest()


# Per worker process: the engines last built, by key. Bounded, since files
# with embedded profiles each need a transform of their own.
_engines = collections.OrderedDict()
_ENGINES_KEPT = 16


def _cached(key, build):
    if key in _engines:
        _engines.move_to_end(key)
    else:
        _engines[key] = build()
        if len(_engines) > _ENGINES_KEPT:
            _engines.popitem(last=False)
    return _engines[key]


def _rescale_extras(extras, bits):
    """Extra samples (alpha) as the program carries them to another depth."""
    if extras.dtype.itemsize * 8 == bits:
        return extras
    if bits == 8:
        return ((extras.astype(np.uint32) * 255 + 32767) // 65535).astype(np.uint8)
    return (extras.astype(np.uint32) * 257).astype(np.uint16)


def _rgb(picture, path, command, bits=(8, 16)):
    if picture.photometric in (0, 1, 3) or picture.color_samples < 3:
        raise Refused("%s is %s; %s converts RGB images" % (path, picture.describe(), command))
    if picture.photometric != 2 or picture.color_samples != 3 or picture.bits not in bits:
        raise Refused("%s is %s; %s converts %s-bit RGB" % (
            path, picture.describe(), command, " or ".join(str(b) for b in bits)))


def _cielab_from_icclab(picture):
    """ICCLab samples (what Little CMS's tificc writes) as the CIELab the
    conversion reads, as the program takes them: at 16 bits L is in the v2
    scale and a and b are read as they are; at 8 bits a and b are offset
    binary (0 at 128) and become signed."""
    pixels = picture.pixels
    if picture.bits == 8:
        pixels = pixels.copy()
        pixels[:, :, 1:3] ^= 0x80
    return Picture(pixels, 8, picture.extras, picture.icc, picture.resolution, picture.unit)


def _renamed(text, names):
    """`text` with a leading "the src profile (bytes)" and the like replaced by
    the name of the file the bytes came from."""
    for label, name in names.items():
        if text.startswith(label):
            return name + text[len(label):]
    return text


def _icc(job, picture, path):
    import scancolor

    s = job.settings
    if picture.photometric == 9 and picture.color_samples == 3:
        picture = _cielab_from_icclab(picture)
    lab = picture.photometric == 8
    if picture.photometric not in (2, 8) or picture.color_samples != 3:
        raise Refused("%s is %s; icc converts RGB and CIELab images" % (path, picture.describe()))
    if lab:
        if s["src"] is not None:
            raise Refused("%s is CIELab: its source is Lab (leave --src out)" % path)
        src, label = "Lab", "Lab"
    elif s["src"] is not None:
        src, label = s["src"], s["src_name"]
    elif picture.icc:
        src, label = picture.icc, path + "'s embedded profile"
    else:
        raise Refused("%s has no embedded ICC profile: give the source with --src SRC.icc" % path)
    # The profiles go as bytes: messages name the files they came from.
    names = {"the src profile (bytes)": label, "the dst profile (bytes)": s["dst_name"]}
    key = (job.key, hashlib.sha256(src if isinstance(src, bytes) else src.encode()).hexdigest())
    try:
        transform = _cached(key, lambda: scancolor.Transform(src, s["dst"], s["intent"], s["kind"],
                                                             **s["adjust"]))
    except ValueError as e:
        raise Refused("%s: %s" % (path, _renamed(str(e), names))) from None
    color = picture.pixels[:, :, :3]
    result = transform.apply(color)
    kind = transform.kind(picture.bits)
    photometric = 5 if result.shape[2] == 4 else (8 if kind.startswith("lab") else 2)
    extras = picture.pixels[:, :, 3:]
    if extras.shape[2]:
        result = np.concatenate([result, _rescale_extras(extras, result.dtype.itemsize * 8)], 2)
    embeds = kind[:3] in ("rgb", "cmy")
    out = Picture(result, photometric, picture.extras, s["dst"] if embeds else b"",
                  picture.resolution, picture.unit)
    out.notes = [_renamed(n, names) for n in transform.notes]
    return out


def _tetra(job, picture, path):
    import scancolor

    s = job.settings
    _rgb(picture, path, "tetra", bits=(8,))

    def build():
        folder = tempfile.mkdtemp(prefix="scancolor-batch-")
        table = os.path.join(folder, "table.dat")
        with open(table, "wb") as fh:
            fh.write(s["table"])
        try:
            return scancolor.TetraTable(table, order=s["order"], gamma=s["gamma"] / 100.0)
        finally:
            os.unlink(table)
            os.rmdir(folder)

    try:
        table = _cached(job.key, build)
    except (OSError, ValueError) as e:
        raise Refused(str(e)) from None
    pixels = picture.pixels.copy()
    pixels[:, :, :3] = table.apply(pixels[:, :, :3])
    # The embedded profile no longer describes the converted pixels.
    return Picture(pixels, 2, picture.extras, b"", picture.resolution, picture.unit)


def _negative(job, picture, path):
    import scancolor

    s = job.settings
    if picture.photometric in (0, 1) or picture.color_samples < 3:
        raise Refused("%s: a grey scan cannot be converted; a colour negative needs red, green "
                      "and blue" % path)
    _rgb(picture, path, "negative")
    depth = s["depth"] or picture.bits
    if depth == 16 and picture.bits == 8:
        raise Refused("%s: --depth 16 needs a 16-bit scan (this one has 8 bits)" % path)
    negative = scancolor.Negative(*s["adjust"])
    color = np.ascontiguousarray(picture.pixels[:, :, :3])
    try:
        negative.analyse(color, region=s["region"])
    except ValueError as e:
        raise Refused("%s: %s" % (path, e)) from None
    return Picture(negative.positive(color, gamma=s["gamma"], bits=depth), 2, (), b"",
                   picture.resolution, picture.unit)


def _sharpen(job, picture, path):
    import scancolor

    s = job.settings
    if picture.photometric != 2 or picture.pixels.shape[2] != 3 or picture.bits != 8:
        raise Refused("%s is %s; sharpen takes 8-bit RGB without extra samples"
                      % (path, picture.describe()))
    result = scancolor.sharpen(picture.pixels, s["kernel"], s["divisor"])
    return Picture(result, 2, (), picture.icc, picture.resolution, picture.unit)


_COMMANDS = {"icc": _icc, "tetra": _tetra, "negative": _negative, "sharpen": _sharpen}


def convert_one(job, path, out_dir, skip_existing, token):
    """One file: (path, outcome, reason; for a converted file what the
    profiles' preparation did). Runs on a worker."""
    out = os.path.join(out_dir, os.path.basename(path))
    try:
        # A link is followed: its target is replaced, not the link.
        out = os.path.realpath(out) if os.path.islink(out) else out
        if os.path.lexists(out) and not os.path.isfile(out):
            return path, REFUSED, "%s exists and is not a regular file" % out
        if os.path.exists(out) and os.path.samefile(out, path):
            return path, REFUSED, "%s would be written over its own input" % out
        if skip_existing and os.path.isfile(out):
            return path, SKIPPED, ""
        picture = tiffio.read(path)
        result = _COMMANDS[job.command](job, picture, path)
        tiffio.write_atomic(out, result, token)
        # What the profiles' preparation did, said once per run by the client.
        return path, CONVERTED, "\n".join(getattr(result, "notes", ()))
    except Refused as e:
        return path, REFUSED, str(e)
    except tiffio.Unreadable as e:
        return path, FAILED, str(e)
    except OSError as e:
        return path, FAILED, "%s: %s" % (path, e.strerror or e)
    except Exception as e:  # a file tifffile cannot read, and the like
        return path, FAILED, "%s: %s: %s" % (path, type(e).__name__, e)
