"""Converts many TIFF files on a dask.distributed cluster, one task a file.

    python3 -m scancolor.batch [--scheduler tcp://HOST:8786] [--workers N]
        [--skip-existing] --out-dir OUT COMMAND [options] FILES...

COMMAND is icc, tetra, negative or sharpen, with the `scancolor` program's
options of that command, read by the program's own parser: each task
converts its file with the program's conversion, so the results are the
program's files byte for byte (every page, metadata, compression). Without
--scheduler a local cluster on this machine's cores runs the tasks. Input
paths, the profiles, tables and settings files, and OUT must be reachable
under the same names from every worker (a shared file system).

Every output is written under a temporary name beside it and renamed when
complete, so a task retried after a lost worker never leaves half a file. The
run ends with one summary line; the status is 1 if any file was not
converted.
"""

import argparse
import os
import shutil
import sys
import tempfile
import uuid

from .commands import (CONVERTED, FAILED, REFUSED, SKIPPED, convert_one, convert_roll, leftovers,
                       output_of)

COMMANDS = ("icc", "tetra", "negative", "sharpen")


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
    p.add_argument("command", choices=COMMANDS,
                   help="the program's command; its options and the files follow "
                        "(`scancolor COMMAND --help`)")
    p.add_argument("options", nargs=argparse.REMAINDER)
    return p


def _stop(command, status, reason):
    print("scancolor batch: %s: %s" % (command, reason), file=sys.stderr)
    raise SystemExit(status)


def request_of(args):
    """The program's request for the batch's command line: its options read
    as `scancolor COMMAND ... --out-dir OUT` reads them (a batch's rules
    included), the files they name, and the run's own files checked and set
    up once here (a profile or table that cannot be read stops the run, as
    it stops the program)."""
    import scancolor

    words = list(args.options)
    if "-h" in words or "--help" in words:
        print(scancolor.command_help(args.command), end="")
        raise SystemExit(0)
    try:
        request = scancolor.Request(args.command, words + ["--out-dir", args.out_dir])
    except scancolor.ConversionError as e:
        _stop(args.command, e.status, e.reason)
    if not request.files:
        _stop(args.command, 2, "missing input files")
    if "-" in request.files:
        _stop(args.command, 2, "standard input ('-') has no name to keep in --out-dir")
    inputs, outputs = request.other_files()
    status, reason = scancolor.check_files(inputs, outputs)
    if status:
        _stop(args.command, status, reason)
    try:
        scancolor.Converter(request).prepare()
    except scancolor.ConversionError as e:
        _stop(args.command, e.status, e.reason)
    return request


# ---- The run -----------------------------------------------------------------------


def _plan(files):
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


def run(args, request):
    """Runs the batch; the list of (path, outcome, reason)."""
    from distributed import as_completed

    os.makedirs(args.out_dir, exist_ok=True)
    tasks, outcomes = _plan(request.files)
    # Tasks carry the request without its file list.
    task_request = request.without_files()
    token = uuid.uuid4().hex[:12]
    scratch = None if args.scheduler else tempfile.mkdtemp(prefix="scancolor-batch-")
    try:
        client, cluster = _client(args, scratch)
    except BaseException:
        if scratch:
            shutil.rmtree(scratch, ignore_errors=True)
        raise
    try:
        if request.roll:
            # One setting for the whole roll: its frames are one task.
            future = client.submit(convert_roll, task_request, tasks, args.out_dir,
                                   key="scancolor-%s-roll" % token, pure=False)
            try:
                outcomes += future.result()
            except Exception as e:  # the task was lost with too many workers
                outcomes += [(f, FAILED, "%s: %s" % (type(e).__name__, e)) for f in tasks]
        else:
            futures = {client.submit(convert_one, task_request, f, args.out_dir,
                                     args.skip_existing, key="scancolor-%s-%d" % (token, i),
                                     pure=False): f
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
        names = [os.path.basename(output_of(f, args.out_dir)) for f in tasks]
        for temp in leftovers(args.out_dir, names):
            try:
                os.unlink(temp)
            except OSError:
                pass
    return outcomes


def main(argv=None):
    args = _parser().parse_args(argv)
    request = request_of(args)
    outcomes = run(args, request)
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
