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
import os
import shutil
import sys
import tempfile
import uuid

from . import tiffio
from .commands import CONVERTED, FAILED, REFUSED, SKIPPED, Job, convert_one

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
    # The package carries the library's method; the program's density method
    # (its default) is not bound yet, so the batch asks for it by name.
    neg.add_argument("--method", choices=("library",), required=True,
                     help="library: the driver's converter (the program's density method is "
                          "not in the package)")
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


def _client(args, scratch):
    from distributed import Client, LocalCluster

    if args.scheduler:
        return Client(args.scheduler), None
    workers = args.workers or os.cpu_count() or 1
    # The workers' folders go in one of the run's own, removed at its end,
    # not in a dask-worker-space left in the temporary folder.
    cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                           dashboard_address=None, local_directory=scratch)
    return Client(cluster), cluster


def run(args, job):
    """Runs the batch; the list of (path, outcome, reason)."""
    from distributed import as_completed

    os.makedirs(args.out_dir, exist_ok=True)
    tasks, outcomes = _plan(args.files, args.out_dir)
    token = uuid.uuid4().hex[:12]
    scratch = None if args.scheduler else tempfile.mkdtemp(prefix="scancolor-batch-")
    try:
        client, cluster = _client(args, scratch)
    except BaseException:
        if scratch:
            shutil.rmtree(scratch, ignore_errors=True)
        raise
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
        if scratch:
            shutil.rmtree(scratch, ignore_errors=True)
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
