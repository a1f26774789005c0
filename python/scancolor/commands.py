"""The conversion of one file, as a task of scancolor.batch runs it on a
worker: the program's own conversion (the front-end layer's Converter,
compiled into the package) with the program's file rules and its
all-or-nothing writer, so that every result is the program's file byte for
byte and every refusal the program's."""

import collections
import glob
import os
import time

CONVERTED, SKIPPED, REFUSED, FAILED = "converted", "skipped", "refused", "failed"

# Per worker process: the converters last made, by request. Each keeps its
# per-run set-up (profiles prepared, tables read, the embedded profiles met),
# so a worker sets a request up once, not once a file.
_converters = collections.OrderedDict()
_CONVERTERS_KEPT = 4


def _converter(request):
    import scancolor

    key = (request.command, tuple(request.options))
    if key in _converters:
        _converters.move_to_end(key)
    else:
        _converters[key] = scancolor.Converter(request)
        if len(_converters) > _CONVERTERS_KEPT:
            _converters.popitem(last=False)
    return _converters[key]


def _inside(path):
    """`path` without "." parts and repeated slashes, or None when it is
    absolute or a ".." climbs out of it."""
    if not path or path.startswith("/"):
        return None
    parts = []
    for part in path.split("/"):
        if part == "..":
            if not parts:
                return None
            parts.pop()
        elif part and part != ".":
            parts.append(part)
    return "/".join(parts) or None


def output_of(path, out_dir, base=""):
    """Where the batch writes `path`'s result, by the program's rule
    (frontend/FileList.h, OutputFor): the input's relative folder kept under
    OUT, or for a file found in a folder given with --recursive its folder
    below that one; an absolute path, or one that climbs out (".."), keeps
    only its name. Computed on the client from the names as given."""
    rel = path
    if base:
        prefix = base if base.endswith("/") else base + "/"
        if path.startswith(prefix):
            rel = path[len(prefix):]
    clean = _inside(rel)
    if clean is None:
        clean = path.rsplit("/", 1)[-1]
    return (out_dir if out_dir.endswith("/") else out_dir + "/") + clean


def unreachable(path):
    """The reason a worker gives for an input it cannot see: the machine's
    name, so that a lab knows which one lacks the shared folder."""
    import socket

    return "%s: not found on worker %s (is the shared folder mounted there under the same " \
           "name?)" % (path, socket.gethostname())


def outcome_of(error):
    """A ConversionError's place in the summary: what the command does not
    take (the input's form, a request that does not fit it, an output that
    is an input) is refused; what could not be read or written failed."""
    return REFUSED if error.refused or error.status == 2 else FAILED


def _identity(path):
    try:
        st = os.stat(path)
    except OSError:
        return None
    return st.st_dev, st.st_ino, st.st_mtime_ns


def convert_one(request, path, out, skip_existing):
    """One file into `out`: (path, outcome, reason, seconds): for a converted
    file the reason is what the conversion noted, one line each; seconds is
    the file's own time on the worker (not the wait in the queue). Runs on a
    worker."""
    started = time.monotonic()
    path, outcome, reason = _convert_one(request, path, out, skip_existing)
    return path, outcome, reason, time.monotonic() - started


def _convert_one(request, path, out, skip_existing):
    import scancolor

    try:
        if not os.path.exists(path):
            return path, FAILED, unreachable(path)
        # The program's rules for the two files: a readable input, an
        # output that is a regular file or a new name, never the input.
        status, reason = scancolor.check_files([path], [out], request)
        if status:
            return path, REFUSED, reason
        before = _identity(out)
        # One thread a task: the cluster's workers are the batch's threads.
        # With --skip-existing the layer reads the existing result and leaves
        # it only when complete; the writer renames a new file into place, so
        # an output whose identity is unchanged was left.
        said = _converter(request).convert_file(path, out, threads=1)
        if skip_existing and before is not None and before == _identity(out):
            return path, SKIPPED, ""
        notes = list(said.notes) + ["warning: " + w for w in said.warnings]
        return path, CONVERTED, "\n".join(notes)
    except scancolor.ConversionError as e:
        return path, outcome_of(e), e.reason
    except OSError as e:
        return path, FAILED, "%s: %s" % (path, e.strerror or e)
    except Exception as e:  # noqa: BLE001 - a task reports, it does not raise
        return path, FAILED, "%s: %s: %s" % (path, type(e).__name__, e)


def convert_roll(request, frames, out_dir):
    """negative --roll: the frames together, in one task (one setting for the
    roll); an outcome for every frame, each with an equal share of the roll's
    time (the frames are converted together, so none has its own)."""
    import scancolor

    started = time.monotonic()
    try:
        _converter(request).convert_roll(list(frames), out_dir)
    except scancolor.ConversionError as e:
        share = (time.monotonic() - started) / max(len(frames), 1)
        return [(f, outcome_of(e), e.reason, share) for f in frames]
    share = (time.monotonic() - started) / max(len(frames), 1)
    return [(f, CONVERTED, "", share) for f in frames]


def leftovers(out_dir, names):
    """The writer's temporary files for these results (".NAME.scancolor-tmp-
    XXXXXX" beside each, NAME cut to 233 bytes so that the whole fits a
    folder entry), which a worker killed mid-write leaves."""
    found = []
    folder = glob.escape(os.fsencode(out_dir))
    for name in names:
        start = b"." + glob.escape(os.fsencode(name)[:233]) + b".scancolor-tmp-*"
        found += [os.fsdecode(p) for p in glob.glob(os.path.join(folder, start))]
    return found
