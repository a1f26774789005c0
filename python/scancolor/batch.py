"""Converts many TIFF files on a dask.distributed cluster, one task a file.

    python3 -m scancolor.batch [--scheduler tcp://HOST:8786] [--workers N]
        [--memory-limit SIZE] [--skip-existing] [--force] [--report FILE.jsonl]
        --out-dir OUT COMMAND [options] FILES...

COMMAND is icc, tetra, negative or sharpen, with the `scancolor` program's
options of that command, read by the program's own parser: each task
converts its file with the program's conversion, so the results are the
program's files byte for byte (every page, metadata, compression). Without
--scheduler a local cluster on this process's CPU set runs the tasks. Input
paths, the profiles, tables and settings files, and OUT must be reachable
under the same names from every worker (a shared file system); relative
names are made absolute here, on the client. With --memory-limit each file
asks its worker for its memory need (the front-end layer's figure) and one
that alone needs more is refused.

Every output is written under a temporary name beside it and renamed when
complete, so a task retried after a lost worker never leaves half a file. The
run shows its progress (one live line on a terminal, a line a file in a log)
and ends with one summary line, the program's (tasks run again after a lost
worker counted); the status is 1 if any file was not converted, 128 + the
signal after Ctrl-C, SIGTERM or SIGHUP.
"""

import argparse
import collections
import os
import shutil
import signal
import stat
import sys
import tempfile
import threading
import time
import uuid

from .commands import (CONVERTED, FAILED, REFUSED, convert_one, convert_roll, leftovers,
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
    p.add_argument("--memory-limit", metavar="SIZE",
                   help="the memory each worker gives to conversions (2GB, 512MiB): a worker "
                        "runs as many files at once as fit, by each file's need (the program's "
                        "streamed pipeline), and a file that alone needs more is refused with "
                        "the figure. Workers of your own scheduler are started with "
                        "--resources memory=BYTES")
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
    if not request.files and not request.unreadable_folders:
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


def _absolute(request):
    """The same request with the files its options name (profiles, tables,
    settings, plots) made absolute here, on the client, as the inputs are:
    a worker started in another folder reads the same ones."""
    import scancolor

    inputs, outputs = request.other_files()
    named = set(inputs) | set(outputs)
    words = []
    for w in request.options:
        key, eq, value = w.partition("=")
        if w in named:
            w = os.path.abspath(w)
        elif eq and key.startswith("--") and value in named:
            w = key + "=" + os.path.abspath(value)
        words.append(w)
    return scancolor.Request(request.command, words) if words != list(request.options) \
        else request


def _client(args, scratch, memory):
    from distributed import Client, LocalCluster

    if args.scheduler:
        return Client(args.scheduler), None
    # The process's CPU set (taskset, a container, a scheduler's pinning),
    # not every core of the machine.
    cpus = len(os.sched_getaffinity(0)) or 1
    workers = args.workers or cpus
    # With a memory limit a worker may run several files at once, as many
    # as its memory holds (a task asks for its file's need); its share of
    # the CPUs bounds them.
    extra = {"resources": {MEMORY: memory}} if memory else {}
    threads = max(1, cpus // workers) if memory else 1
    # The workers' folders go in one of the run's own, removed at its end,
    # not in a dask-worker-space left in the temporary folder.
    cluster = LocalCluster(n_workers=workers, threads_per_worker=threads, processes=True,
                           dashboard_address=None, local_directory=scratch, **extra)
    return Client(cluster), cluster


# The workers' resource that --memory-limit counts: bytes for conversions.
MEMORY = "memory"


def _needs(request, plan, limit):
    """Each file's memory need (the layer's, from its header), and the
    refusals of those that alone need more than `limit`. A file whose
    header cannot be read here is left to its task (which says why)."""
    import scancolor
    from dask.utils import format_bytes

    converter = scancolor.Converter(request)
    needs, refused = {}, []
    for f, out in plan:
        try:
            need = converter.streamed_need(f, 1)
        except scancolor.ConversionError:
            need = 0
        if need > limit:
            refused.append((f, out, "%s: needs %s to convert, more than --memory-limit %s" % (
                f, format_bytes(need), format_bytes(limit))))
        else:
            needs[out] = need
    return needs, refused


def _check_memory(client, limit):
    """Workers that count memory for --memory-limit: none is a usage error
    (no task would ever start); one with less than `limit` is told."""
    workers = client.scheduler_info().get("workers", {})
    counted = [w for w in workers.values() if MEMORY in (w.get("resources") or {})]
    if not counted:
        raise _Usage("--memory-limit needs workers that count memory: start them with "
                     "--resources %s=BYTES" % MEMORY)
    small = min(w["resources"][MEMORY] for w in counted)
    if small < limit:
        raise _Usage("--memory-limit %d is more than a worker has (--resources %s=%d)" % (
            limit, MEMORY, small))


class _Usage(Exception):
    pass


def _package():
    """This package as the tasks run it: where it is, its version and a
    digest of its Python files (what a task's protocol is)."""
    import hashlib

    import scancolor

    folder = os.path.dirname(os.path.abspath(scancolor.__file__))
    h = hashlib.sha256()
    for name in sorted(os.listdir(folder)):
        if name.endswith(".py"):
            with open(os.path.join(folder, name), "rb") as f:
                h.update(name.encode() + b"\0" + f.read())
    return folder, scancolor.__version__, h.hexdigest()


def _check_workers(client):
    """Every worker runs this client's scancolor: a worker started where
    another copy comes first on its path (an older install, a relative
    PYTHONPATH read from another folder) would fail every file with a
    puzzling error, so the run stops before any task, naming it."""
    def remote():  # sent by value: the worker's own copy may not have it
        try:
            from scancolor import batch

            return batch._package()
        except Exception as e:  # noqa: BLE001 - what the worker has instead
            import scancolor

            return os.path.dirname(getattr(scancolor, "__file__", "") or "?"), "?", repr(e)

    folder, version, digest = _package()
    try:
        packages = client.run(remote)
    except Exception as e:  # noqa: BLE001 - a worker without scancolor at all
        raise _Usage("a worker cannot run scancolor's tasks (%s: %s): install the same package "
                     "on every machine" % (type(e).__name__, e))
    for worker, (theirs, their_version, their_digest) in sorted(packages.items()):
        if their_digest != digest:
            raise _Usage("worker %s runs scancolor %s from %s, not this client's %s from %s: "
                         "install the same package on every machine, and start the workers so "
                         "that they find it (an absolute PYTHONPATH)"
                         % (worker, their_version, theirs, version, folder))


class Progress:
    """What the run says, by the program's one rule (scancolor.RunSummary, the
    front-end layer's): on a terminal one live line (done / total, refused,
    failed, MB/s, time left) on standard error, with a line of its own for a
    file refused or failed; in a log or a pipe one line a file."""

    def __init__(self, total, stream=None):
        import scancolor

        self.stream = stream or sys.stderr
        self.live = self.stream.isatty()
        self.counts = scancolor.RunSummary("scancolor batch", total)
        self.start = time.monotonic()
        self.shown = False

    def file(self, path, out, outcome, reason, size):
        self.counts.add(outcome, reason, size)
        said = reason if outcome in (REFUSED, FAILED) else ""
        line = self.counts.file_line(path, out, outcome, said)
        if not self.live:
            print(line, file=self.stream, flush=True)
            return
        if said:
            print("\r" + line + "\033[K", file=self.stream)
        print("\r" + self.counts.live_line(time.monotonic() - self.start) + "\033[K", end="",
              file=self.stream, flush=True)
        self.shown = True

    def end(self):
        if self.shown:
            print(file=self.stream, flush=True)


def _size(path):
    try:
        st = os.stat(path)
    except OSError:
        return None
    return st.st_size if stat.S_ISREG(st.st_mode) else None


def _retried(client, prefix):
    """How many times the scheduler ran this run's tasks again because the
    worker running them was lost (each task's "suspicious" count); None
    when the scheduler cannot say."""
    def count(dask_scheduler, prefix=prefix):
        return sum(ts.suspicious for key, ts in dask_scheduler.tasks.items()
                   if str(key).startswith(prefix))

    try:
        return client.run_on_scheduler(count)
    except Exception:  # noqa: BLE001 - a count, not worth failing the run for
        return None


def run(args, request, outcomes, on_file=lambda *a: None, on_retries=lambda n: None):
    """Runs the batch, adding (path, outcome, reason, output, seconds) to
    `outcomes` as files finish (a stopped run keeps what it has); seconds is
    the file's own time on its worker, None for a task lost with its
    workers, and a folder --recursive could not read is one failed entry.
    At the end `on_retries` gets the number of tasks run again after a lost
    worker."""
    from distributed import as_completed

    for folder, reason in request.unreadable_folders:
        outcomes.append((folder, FAILED, reason, "", None))
        on_file(folder, FAILED, reason, "", None)
    os.makedirs(args.out_dir, exist_ok=True)
    plan = _plan(request, list(args.options), args.out_dir)
    limit = 0
    needs = {}
    if args.memory_limit:
        from dask.utils import parse_bytes

        limit = parse_bytes(args.memory_limit)
        needs, refused = _needs(_absolute(request.without_files()), plan, limit)
        for f, out, reason in refused:
            outcomes.append((f, REFUSED, reason, out, None))
            on_file(f, REFUSED, reason, out, None)
        plan = [(f, out) for f, out in plan if out in needs]
    import scancolor

    recorded = (scancolor.recorded_digests(args.report) if args.report and args.skip_existing
                else {})
    redo = set()
    if recorded:
        # With a report, a complete output is skipped only when its digest is
        # the one recorded; another is converted again.
        redo = {out for _, out in plan if scancolor.changed_since_report(recorded, out)}
    # Tasks carry the request without its file list, its own files absolute.
    task_request = _absolute(request.without_files())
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
        client, cluster = _client(args, scratch, limit)
    except BaseException:
        if scratch:
            shutil.rmtree(scratch, ignore_errors=True)
        raise
    try:
        if args.scheduler:
            _check_workers(client)
        if limit and args.scheduler:
            _check_memory(client, limit)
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
                                     key="scancolor-%s-%d" % (token, i), pure=False,
                                     resources={MEMORY: needs[out]} if limit else None): (f, out)
                       for i, (f, out) in enumerate(plan)}
            try:
                for future in as_completed(futures):
                    path, out = futures[future]
                    try:
                        _, outcome, reason, seconds = future.result()
                    except Exception as e:  # the task was lost with too many workers
                        outcome, seconds = FAILED, None
                        reason = "%s: %s: %s" % (path, type(e).__name__, e)
                    outcomes.append((path, outcome, reason, out, seconds))
                    on_file(path, outcome, reason, out, seconds)
            except BaseException:
                # Stopped: the workers take no further file while the
                # cluster closes.
                client.cancel(list(futures))
                raise
        # The futures are still held, so the scheduler still knows each task.
        retried = _retried(client, "scancolor-%s-" % token)
        if retried:
            on_retries(retried)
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


class Stopped(BaseException):
    """SIGTERM (or SIGHUP) while the batch runs: stopped as Ctrl-C stops it
    (not an Exception, so that no handler of a task's failure takes it)."""

    def __init__(self, sig):
        super().__init__(sig)
        self.sig = sig


def _stopped_by(sig, frame):
    raise Stopped(sig)


def main(argv=None):
    args = _parser().parse_args(argv)
    request = request_of(args)
    outcomes = []
    progress = Progress(len(request.files) + len(request.unreadable_folders))
    import scancolor

    try:
        report = scancolor.RunReport(args.report or "")
    except ValueError as e:
        _stop(args.command, 1, str(e))

    def on_file(path, outcome, reason, out, seconds):
        size = _size(path)
        progress.file(path, out, outcome, reason, size or 0)
        report.add(path, out or "", outcome, reason or "", seconds)

    stopped = 0
    # Handlers can be set from the main thread alone (a caller's thread runs
    # without them).
    main_thread = threading.current_thread() is threading.main_thread()
    previous = {sig: signal.signal(sig, _stopped_by) for sig in (signal.SIGTERM, signal.SIGHUP)
                if main_thread}
    try:
        run(args, request, outcomes, on_file, progress.counts.add_retries)
    except _Usage as e:
        progress.end()
        _stop(args.command, 2, str(e))
    except KeyboardInterrupt:
        # Ctrl-C: the workers are gone with their temporary files (removed
        # above); what finished is kept and summed up, with no traceback.
        stopped = signal.SIGINT
    except Stopped as e:
        stopped = e.sig
    finally:
        for sig, handler in previous.items():
            signal.signal(sig, handler)
    progress.end()
    report.close()
    notes = sorted({n for _, outcome, text, _, _ in outcomes if outcome == CONVERTED and text
                    for n in text.split("\n")})
    for note in notes:
        print("scancolor batch: %s" % note, file=sys.stderr)
    print(progress.counts.summary(stopped=bool(stopped)), flush=True)
    if stopped:
        return 128 + stopped
    return 1 if progress.counts.any_not_converted else 0


if __name__ == "__main__":
    from scancolor import batch as _batch  # tasks must name the importable module

    sys.exit(_batch.main())
