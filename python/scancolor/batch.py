"""Converts many TIFF files on a dask.distributed cluster, one task a file.

    python3 -m scancolor.batch [--scheduler tcp://HOST:8786] [--workers N]
        [--skip-existing] [--force] --out-dir OUT COMMAND [options] FILES...

COMMAND is icc, tetra, negative or sharpen, with the `scancolor` program's
options of that command, read by the program's own parser: each task
converts its file with the program's conversion, so the results are the
program's files byte for byte (every page, metadata, compression). Without
--scheduler a local cluster on this process's CPU set runs the tasks. Input
paths, the profiles, tables and settings files, and OUT must be reachable
under the same names from every worker (a shared file system).

Every output is written under a temporary name beside it and renamed when
complete, so a task retried after a lost worker never leaves half a file. The
run ends with one summary line; the status is 1 if any file was not
converted.
"""

import argparse
import collections
import hashlib
import json
import os
import shutil
import sys
import tempfile
import time
import uuid

from .commands import (CONVERTED, FAILED, REFUSED, SKIPPED, convert_one, convert_roll, leftovers,
                       output_of)

COMMANDS = ("icc", "tetra", "negative", "sharpen")


def _parser():
    p = argparse.ArgumentParser(prog="python3 -m scancolor.batch",
                                description="Converts TIFF files on a Dask cluster, one task a "
                                            "file, with the scancolor program's commands.")
    p.add_argument("--scheduler", help="the cluster's scheduler (tcp://HOST:8786); default: a "
                                       "local cluster on this process's CPU set")
    p.add_argument("--workers", type=int, default=0,
                   help="worker processes of the local cluster (default: the cores)")
    p.add_argument("--out-dir", required=True, help="folder of the results (names kept)")
    p.add_argument("--skip-existing", action="store_true",
                   help="leave a result that is already complete (a whole TIFF with this run's "
                        "pages, sizes and depth; with --report, its digest) and redo any other")
    p.add_argument("--force", action="store_true",
                   help="replace write-protected results too (the program's --force)")
    p.add_argument("--report", help="FILE.jsonl: one JSON object a file (input, output, status, "
                                    "reason, seconds, sizes, the output's SHA-256)")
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
    # Whether to skip is the layer's decision on each worker (it reads the
    # existing result); the tasks carry the option.
    if args.skip_existing and "--skip-existing" not in words:
        words.append("--skip-existing")
    if args.force and "--force" not in words:
        words.append("--force")
    try:
        request = scancolor.Request(args.command, words + ["--out-dir", args.out_dir])
    except scancolor.ConversionError as e:
        _stop(args.command, e.status, e.reason)
    if not request.files:
        _stop(args.command, 2, "missing input files")
    if "-" in request.files:
        _stop(args.command, 2, "standard input ('-') has no name to keep in --out-dir")
    inputs, outputs = request.other_files()
    status, reason = scancolor.check_files(inputs, outputs, request)
    if status:
        _stop(args.command, status, reason)
    try:
        scancolor.Converter(request).prepare()
    except scancolor.ConversionError as e:
        _stop(args.command, e.status, e.reason)
    return request


# ---- The run -----------------------------------------------------------------------


def _plan(request, words, out_dir):
    """(input, output) of every file, both absolute: outputs by the program's
    rule from the names as given (the layer has refused two inputs with one
    output already), then every path made absolute here, on the client, so
    that a worker started in another folder reads the same files."""
    folders = sorted({w.rstrip("/") for w in words if not w.startswith("-") and os.path.isdir(w)},
                     key=len, reverse=True) if "--recursive" in words else []
    plan = []
    for f in request.files:
        base = next((d for d in folders if f.startswith(d + "/")), "")
        plan.append((os.path.abspath(f), os.path.abspath(output_of(f, out_dir, base))))
    return plan


def _client(args, scratch):
    from distributed import Client, LocalCluster

    if args.scheduler:
        return Client(args.scheduler), None
    # The process's CPU set (taskset, a container, a scheduler's pinning),
    # not every core of the machine.
    workers = args.workers or len(os.sched_getaffinity(0)) or 1
    # The workers' folders go in one of the run's own, removed at its end,
    # not in a dask-worker-space left in the temporary folder.
    cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                           dashboard_address=None, local_directory=scratch)
    return Client(cluster), cluster


class Progress:
    """On a terminal one live line (done / total, refused, failed, MB/s, time
    left) on standard error; in a log or a pipe one line a file."""

    def __init__(self, total, stream=None):
        self.stream = stream or sys.stderr
        self.live = self.stream.isatty()
        self.total, self.done, self.refused, self.failed, self.bytes = total, 0, 0, 0, 0
        self.start = time.monotonic()

    def file(self, path, outcome, reason, size):
        self.done += 1
        self.bytes += size
        self.refused += outcome == REFUSED
        self.failed += outcome == FAILED
        if not self.live:
            line = path + (" " + outcome if outcome != CONVERTED else " converted")
            if outcome in (REFUSED, FAILED):
                line += ": " + reason
            print("scancolor batch: %s" % line, file=self.stream, flush=True)
            return
        spent = max(time.monotonic() - self.start, 1e-6)
        left = (self.total - self.done) * spent / self.done
        print("\rscancolor batch: %d / %d files, %d refused, %d failed, %.1f MB/s, %s left "
              % (self.done, self.total, self.refused, self.failed, self.bytes / spent / 1e6,
                 _duration(left)), end="", file=self.stream, flush=True)

    def end(self):
        if self.live and self.done:
            print(file=self.stream, flush=True)


def _duration(seconds):
    seconds = int(seconds + 0.5)
    return "%d:%02d:%02d" % (seconds // 3600, seconds // 60 % 60, seconds % 60)


def _size(path):
    try:
        return os.stat(path).st_size
    except OSError:
        return None


def _digest(path):
    h = hashlib.sha256()
    try:
        with open(path, "rb") as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                h.update(block)
    except OSError:
        return None
    return h.hexdigest()


def _recorded(report):
    """A previous report's digests by output, for --skip-existing."""
    found = {}
    try:
        with open(report) as f:
            for line in f:
                try:
                    entry = json.loads(line)
                except ValueError:
                    continue  # a line cut short when that run stopped
                if entry.get("status") in (CONVERTED, SKIPPED) and entry.get("sha256"):
                    found[entry.get("output")] = entry["sha256"]
    except OSError:
        pass
    return found


def run(args, request, outcomes, on_file=lambda *a: None):
    """Runs the batch, adding (path, outcome, reason, output, seconds) to
    `outcomes` as files finish (a stopped run keeps what it has); seconds is
    the file's own time on its worker, None for a task lost with its
    workers."""
    from distributed import as_completed

    os.makedirs(args.out_dir, exist_ok=True)
    plan = _plan(request, list(args.options), args.out_dir)
    recorded = _recorded(args.report) if args.report and args.skip_existing else {}
    redo = set()
    if recorded:
        # With a report, a complete output is skipped only when its digest is
        # the one recorded; another is converted again.
        for _, out in plan:
            if out in recorded and _digest(out) != recorded[out]:
                redo.add(out)
    # Tasks carry the request without its file list.
    task_request = request.without_files()
    redo_request = None
    if redo:
        words = [w for w in task_request.options if w != "--skip-existing"]
        import scancolor

        redo_request = scancolor.Request(request.command, words)
    for out in {os.path.dirname(o) for _, o in plan}:
        os.makedirs(out, exist_ok=True)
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
            frames = [f for f, _ in plan]
            future = client.submit(convert_roll, task_request, frames, args.out_dir,
                                   key="scancolor-%s-roll" % token, pure=False)
            try:
                done = future.result()
            except Exception as e:  # the task was lost with too many workers
                done = [(f, FAILED, "%s: %s" % (type(e).__name__, e), None) for f in frames]
            for path, outcome, reason, seconds in done:
                outcomes.append((path, outcome, reason, "", seconds))
                on_file(path, outcome, reason, "", seconds)
        else:
            futures = {client.submit(convert_one, redo_request if out in redo else task_request,
                                     f, out, args.skip_existing,
                                     key="scancolor-%s-%d" % (token, i), pure=False): (f, out)
                       for i, (f, out) in enumerate(plan)}
            for future in as_completed(futures):
                path, out = futures[future]
                try:
                    _, outcome, reason, seconds = future.result()
                except Exception as e:  # the task was lost with too many workers
                    outcome, reason, seconds = FAILED, "%s: %s: %s" % (path, type(e).__name__, e), \
                        None
                outcomes.append((path, outcome, reason, out, seconds))
                on_file(path, outcome, reason, out, seconds)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
        if scratch:
            shutil.rmtree(scratch, ignore_errors=True)
        # What workers that were killed mid-write left behind.
        by_folder = collections.defaultdict(list)
        for _, out in plan:
            by_folder[os.path.dirname(out)].append(os.path.basename(out))
        for folder, names in by_folder.items():
            for temp in leftovers(folder, names):
                try:
                    os.unlink(temp)
                except OSError:
                    pass
    return outcomes


def summary(outcomes):
    """The run's last line, with the commonest reasons for refusals."""
    counts = collections.Counter(o[1] for o in outcomes)
    reasons = collections.Counter(_reason_kind(o[2]) for o in outcomes if o[1] == REFUSED)
    text = "scancolor batch: %d converted, %d skipped, %d refused, %d failed" % (
        counts[CONVERTED], counts[SKIPPED], counts[REFUSED], counts[FAILED])
    if reasons:
        text += " (refused: %s)" % "; ".join("%d %s" % (n, r) for r, n in reasons.most_common(3))
    return text


def _reason_kind(reason):
    """A refusal without its file's name, so that like reasons count together."""
    head, sep, rest = reason.partition(": ")
    return rest if sep and (head.endswith(".tif") or head.endswith(".tiff") or "/" in head) \
        else reason


def main(argv=None):
    args = _parser().parse_args(argv)
    request = request_of(args)
    outcomes = []
    progress = Progress(len(request.files))
    report = open(args.report, "a") if args.report else None

    def on_file(path, outcome, reason, out, seconds):
        size = _size(path) or 0
        progress.file(path, outcome, reason, size)
        if report:
            converted = outcome in (CONVERTED, SKIPPED) and out
            report.write(json.dumps({
                "input": path, "output": out, "status": outcome, "reason": reason,
                "seconds": None if seconds is None else round(seconds, 3),
                "input_bytes": _size(path), "output_bytes": _size(out) if converted else None,
                "sha256": _digest(out) if converted else None}) + "\n")
            report.flush()

    stopped = False
    try:
        run(args, request, outcomes, on_file)
    except KeyboardInterrupt:
        # Ctrl-C: the workers are gone with their temporary files (removed
        # above); what finished is kept and summed up, with no traceback.
        stopped = True
    progress.end()
    if report:
        report.close()
    notes = sorted({n for _, outcome, text, _, _ in outcomes if outcome == CONVERTED and text
                    for n in text.split("\n")})
    for note in notes:
        print("scancolor batch: %s" % note, file=sys.stderr)
    if stopped:
        print("scancolor batch: stopped: %d of %d files done" % (len(outcomes), len(request.files)),
              file=sys.stderr)
    print(summary(outcomes), flush=True)
    if stopped:
        return 130
    counts = collections.Counter(o[1] for o in outcomes)
    return 1 if counts[REFUSED] or counts[FAILED] else 0


if __name__ == "__main__":
    from scancolor import batch as _batch  # tasks must name the importable module

    sys.exit(_batch.main())
