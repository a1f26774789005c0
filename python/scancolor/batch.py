"""Converts many TIFF files on a dask.distributed cluster, one task a file.

    python3 -m scancolor.batch [--scheduler tcp://HOST:8786] [--workers N]
        [--skip-existing] --out-dir OUT COMMAND [options] FILES...

COMMAND is icc, tetra, negative or sharpen, with the options of the
`scancolor` program's command of that name. Without --scheduler a local
cluster on this machine's cores runs the tasks. Input paths and OUT must be
reachable under the same names from every worker (a shared file system);
profiles, tables and settings files are read here and sent to the workers.

Every output is written under a temporary name and renamed when complete, so
a task retried after a lost worker never leaves half a file. The run ends with
one summary line; the status is 1 if any file was not converted.
"""

import argparse
import collections
import hashlib
import os
import pickle
import sys
import tempfile
import uuid

import numpy as np

from . import tiffio
from .tiffio import Picture, Refused

CONVERTED, SKIPPED, REFUSED, FAILED = "converted", "skipped", "refused", "failed"

# ---- Jobs: what every task of a run does -------------------------------------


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


# ---- Options ---------------------------------------------------------------------


def _read_bytes(path, what):
    try:
        with open(path, "rb") as fh:
            return fh.read()
    except OSError as e:
        raise SystemExit("scancolor batch: cannot read %s %s: %s" % (what, path, e.strerror))


def _curves(path, parser):
    """The program's curve file: 256 lines of three integers 0..255, as 3 rows."""
    lines = _read_bytes(path, "curves").decode("latin-1").splitlines()
    while lines and not lines[-1].strip():
        lines.pop()
    rows = []
    for n, line in enumerate(lines, 1):
        fields = line.split()
        if len(fields) != 3 or not all(f.isdigit() and int(f) <= 255 for f in fields):
            parser.error("%s: line %d must hold three integers from 0 to 255" % (path, n))
        rows.append([int(f) for f in fields])
    if len(rows) != 256:
        parser.error("%s: %d lines; a curve file has 256" % (path, len(rows)))
    return [list(c) for c in zip(*rows)]


def _region(text):
    parts = text.split(",")
    try:
        values = [int(p) for p in parts]
    except ValueError:
        values = []
    if len(values) != 4:
        raise argparse.ArgumentTypeError("expected X,Y,W,H (four whole numbers)")
    return tuple(values)


def _intent(text):
    """The program's intents: the names, or the ICC numbers."""
    names = {"perceptual": 0, "relative": 1, "saturation": 2}
    if text in names:
        return names[text]
    if text in ("0", "1", "2"):
        return int(text)
    if text in ("3", "absolute"):
        raise argparse.ArgumentTypeError("absolute colorimetric (3) is not supported: the engine "
                                         "has no table for it")
    raise argparse.ArgumentTypeError("expects perceptual, relative, saturation or 0 to 2")


def _parser():
    p = argparse.ArgumentParser(prog="python3 -m scancolor.batch",
                                description="Converts TIFF files on a Dask cluster, one task a "
                                            "file, with the scancolor program's commands.")
    p.add_argument("--scheduler", help="the cluster's scheduler (tcp://HOST:8786); default: a "
                                       "local cluster on this machine's cores")
    p.add_argument("--workers", type=int, default=0,
                   help="worker processes of the local cluster (default: the cores)")
    p.add_argument("--out-dir", required=True, help="folder of the results (names kept)")
    p.add_argument("--skip-existing", action="store_true",
                   help="leave files whose result is already in OUT (resumes a batch)")
    sub = p.add_subparsers(dest="command", required=True)
    icc = sub.add_parser("icc", help="through ICC profiles")
    icc.add_argument("--src", help="source profile (default: the embedded one; Lab for CIELab)")
    icc.add_argument("--dst", required=True, help="destination profile, or NULL")
    icc.add_argument("--intent", type=_intent, default=0)
    icc.add_argument("--kind")
    for name in ("lightness", "chroma", "hue"):
        icc.add_argument("--" + name, type=float)
    icc.add_argument("--curves", help="tone curves: 256 lines of three integers 0-255")
    tetra = sub.add_parser("tetra", help="through a .dat table")
    tetra.add_argument("--table", required=True)
    tetra.add_argument("--gamma", type=int, default=220, help="in hundredths (220 = 2.2)")
    tetra.add_argument("--order", type=int, choices=(0, 1), default=1)
    neg = sub.add_parser("negative", help="colour negative to positive")
    neg.add_argument("--region", type=_region)
    for name in ("contrast", "brightness", "red", "green", "blue"):
        neg.add_argument("--" + name, type=int, default=0)
    neg.add_argument("--gamma", type=float, default=2.2)
    neg.add_argument("--depth", type=int, choices=(8, 16))
    sharpen = sub.add_parser("sharpen", help="the 3 x 3 filter")
    sharpen.add_argument("--settings", help="a pexlor.ini-style file with section [Sharp]")
    for q in (icc, tetra, neg, sharpen):
        q.add_argument("files", nargs="+")
    return p


def _job(args, parser):
    if args.command == "icc":
        src = None if args.src is None else _read_bytes(args.src, "profile")
        dst = None if args.dst == "NULL" else _read_bytes(args.dst, "profile")
        adjust = {k: getattr(args, k) for k in ("lightness", "chroma", "hue")
                  if getattr(args, k) is not None}
        if args.curves is not None:
            adjust["curves"] = _curves(args.curves, parser)
        return Job("icc", src=src, src_name=args.src, dst=dst, dst_name=args.dst,
                   intent=args.intent, kind=args.kind, adjust=adjust)
    if args.command == "tetra":
        if ".dat" not in args.table:
            parser.error("table '%s': the name must contain \".dat\" (lower case)" % args.table)
        if not 0 <= args.gamma <= 65535:
            parser.error("--gamma expects 0 to 65535")
        return Job("tetra", table=_read_bytes(args.table, "table"), gamma=args.gamma,
                   order=args.order)
    if args.command == "negative":
        adjust = (args.contrast, args.brightness, args.red, args.green, args.blue)
        if any(not -100 <= a <= 100 for a in adjust):
            parser.error("--contrast, --brightness, --red, --green and --blue expect -100..100")
        if not args.gamma > 0:
            parser.error("--gamma must be above 0")
        return Job("negative", adjust=adjust, region=args.region, gamma=args.gamma,
                   depth=args.depth)
    import scancolor

    settings = args.settings
    if settings is None:
        settings = os.path.join(os.environ.get("WINDIR") or "/etc", "pexlor.ini")
        if not os.path.isfile(settings):
            print("scancolor batch: warning: no settings file %s: the default kernel only shifts "
                  "the image one pixel left and one row down" % settings, file=sys.stderr)
            return Job("sharpen", kernel=((0, 0, 0), (0, 1, 0), (0, 0, 0)), divisor=1)
    try:
        kernel, divisor = scancolor.read_sharp_settings(settings)
    except OSError as e:
        raise SystemExit("scancolor batch: %s" % e)
    return Job("sharpen", kernel=tuple(map(tuple, kernel)), divisor=divisor)


# ---- The run -----------------------------------------------------------------------


def _plan(files, out_dir):
    """Tasks to submit and refusals decided here (two inputs, one output name)."""
    seen, tasks, refused = {}, [], []
    for f in files:
        name = os.path.basename(f)
        if name in seen:
            refused.append((f, REFUSED, "%s has the same output name as %s" % (f, seen[name])))
            continue
        seen[name] = f
        tasks.append(f)
    return tasks, refused


def _client(args):
    from distributed import Client, LocalCluster

    if args.scheduler:
        return Client(args.scheduler), None
    workers = args.workers or os.cpu_count() or 1
    cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                           dashboard_address=None)
    return Client(cluster), cluster


def run(args, job):
    """Runs the batch; the list of (path, outcome, reason)."""
    from distributed import as_completed

    os.makedirs(args.out_dir, exist_ok=True)
    tasks, outcomes = _plan(args.files, args.out_dir)
    token = uuid.uuid4().hex[:12]
    client, cluster = _client(args)
    try:
        # The job (profiles, table) goes to every worker once, not with each task.
        shared = client.scatter(job, broadcast=True, hash=False) if tasks else job
        futures = {client.submit(convert_one, shared, f, args.out_dir, args.skip_existing, token,
                                 key="scancolor-%s-%d" % (token, i), pure=False): f
                   for i, f in enumerate(tasks)}
        for future in as_completed(futures):
            try:
                outcomes.append(future.result())
            except Exception as e:  # the task was lost with too many workers
                outcomes.append((futures[future], FAILED, "%s: %s: %s"
                                 % (futures[future], type(e).__name__, e)))
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
        # What workers that were killed mid-write left behind.
        for temp in tiffio.temp_files(args.out_dir, token):
            try:
                os.unlink(temp)
            except OSError:
                pass
    return outcomes


def main(argv=None):
    parser = _parser()
    args = parser.parse_args(argv)
    job = _job(args, parser)
    outcomes = run(args, job)
    counts = {k: 0 for k in (CONVERTED, SKIPPED, REFUSED, FAILED)}
    notes = sorted({n for _, outcome, text in outcomes if outcome == CONVERTED and text
                    for n in text.split("\n")})
    for note in notes:
        print("scancolor batch: %s" % note, file=sys.stderr)
    for path, outcome, reason in sorted(outcomes):
        counts[outcome] += 1
        if outcome in (REFUSED, FAILED):
            print("scancolor batch: %s: %s" % (outcome, reason), file=sys.stderr)
    print("scancolor batch: %d converted, %d skipped, %d refused, %d failed" % (
        counts[CONVERTED], counts[SKIPPED], counts[REFUSED], counts[FAILED]))
    return 1 if counts[REFUSED] or counts[FAILED] else 0


if __name__ == "__main__":
    from scancolor import batch as _batch  # tasks must name the importable module

    sys.exit(_batch.main())
