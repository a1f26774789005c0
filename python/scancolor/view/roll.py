"""A roll of negatives as the page sees it: the scans of one folder, their
reduced copies, previews and thumbnails, and the export. Every rule about
scans and negatives is the front-end layer's (through the compiled module):
which files are scans, why one is refused, the reduced copies, the
positives, the settings files and the files exported. This module only
keeps caches and turns the page's settings into the program's option
words."""

import collections
import concurrent.futures
import hashlib
import io
import json
import os
import struct
import threading
import zlib

import numpy as np

from .. import _scancolor as _sc
from ..errors import ConversionError

# The long side of the copies previews and thumbnails are printed from.
PREVIEW_SIDE = 1600
THUMB_SIDE = 400
# The hidden folder beside the scans that holds the page's cache (hidden
# names are never taken for scans).
CACHE_FOLDER = ".scancolor-view"
# The name of the roll's settings file written beside the positives.
ROLL_SETTINGS = "roll-settings.txt"
MAX_FRAMES = 20000
MAX_DETAIL = 4096


class RequestError(ValueError):
    """A request the page should not have sent (HTTP 400)."""


def _chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data +
            struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def encode_png(rgb8, level=1):
    """8-bit RGB as a PNG: rows unfiltered, deflated at `level` (a preview
    is made for one look and crosses the loopback: level 0, stored, costs
    nothing; adaptive filters and deflating a grainy frame cost more time
    than the bytes they save there)."""
    h, w, _ = rgb8.shape
    rows = np.empty((h, 1 + 3 * w), np.uint8)
    rows[:, 0] = 0
    rows[:, 1:] = rgb8.reshape(h, 3 * w)
    header = struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", header) +
            _chunk(b"IDAT", zlib.compress(rows.tobytes(), level)) + _chunk(b"IEND", b""))


def negative_view(copy16):
    """The scan itself as 8-bit levels (the high bytes of its 16-bit scale)."""
    return (copy16 >> 8).astype(np.uint8)


def settings_table():
    return _sc.view_settings()


def option_words(options):
    """The page's settings ({option: value}) as the program's option words,
    by the layer's table of settings: an option not in the table is refused
    here, a value out of range by the program's parser."""
    if not isinstance(options, dict):
        raise RequestError("options expects an object")
    table = {s["option"]: s for s in settings_table()}
    words = []
    for name, value in options.items():
        entry = table.get(name)
        if entry is None:
            raise RequestError("unknown setting %r" % (name,))
        if entry["kind"] == "choice":
            if value not in entry["choices"]:
                raise RequestError("%s expects one of %s" % (name, ", ".join(entry["choices"])))
            if value == "":
                continue
            text = value
        elif isinstance(value, bool) or not isinstance(value, (int, float)):
            raise RequestError("%s expects a number" % name)
        elif entry["kind"] == "integer":
            if value != int(value):
                raise RequestError("%s expects a whole number" % name)
            text = str(int(value))
        else:
            text = repr(float(value))
        words.append("--%s=%s" % (name, text))
    return words


def _rect(value, what):
    if (not isinstance(value, (list, tuple)) or len(value) != 4
            or not all(isinstance(v, int) and not isinstance(v, bool) for v in value)):
        raise RequestError("%s expects [x, y, w, h] in whole pixels" % what)
    return [int(v) for v in value]


def scaled_rect(rect, page, copy):
    """A region of the scan (page width, height) in a copy's pixels, by the
    layer's rule for --neutral on a reduced copy."""
    return _sc.neutral_on_copy(rect, page, copy)


class Settings:
    """What the page asks for, checked: the shared option words, roll or
    frame settings, the neutral regions (in the scan's own pixels)."""

    def __init__(self, data):
        if not isinstance(data, dict):
            raise RequestError("settings expects an object")
        self.mode = data.get("mode", "roll")
        if self.mode not in ("roll", "frame"):
            raise RequestError("mode expects roll or frame")
        self.words = option_words(data.get("options", {}))
        try:
            _sc.FramePrint(self.words)  # the program's parser and rules
        except ConversionError as e:
            raise RequestError(e.reason)
        self.method = data.get("options", {}).get("method", "density")
        if self.method == "library" and self.mode == "roll":
            raise RequestError("a roll is printed with one setting by the density method; "
                               "choose frame settings for the library's method")
        neutral = data.get("neutral") or {}
        if not isinstance(neutral, dict) or len(neutral) > MAX_FRAMES:
            raise RequestError("neutral expects {frame: [x, y, w, h]}")
        self.neutral = {str(k): _rect(v, "neutral") for k, v in neutral.items() if v is not None}
        # A roll's balance may come from one frame's grey: its settings
        # become the roll's.
        source = data.get("roll_neutral")
        self.roll_neutral = None
        if source is not None:
            if (not isinstance(source, dict) or not isinstance(source.get("id"), str)):
                raise RequestError("roll_neutral expects {id, rect}")
            self.roll_neutral = (source["id"], _rect(source.get("rect"), "roll_neutral"))

    def option(self, name, default=None):
        for w in self.words:
            if w.startswith("--%s=" % name):
                return w.split("=", 1)[1]
        return default

    def measured_words(self):
        """The words a roll's settings file is measured with (and holds)."""
        measured = {s["option"] for s in settings_table() if s["measured"]}
        return [w for w in self.words if w[2:].split("=", 1)[0] in measured]

    def key(self):
        return json.dumps([self.mode, self.words, sorted(self.neutral.items()),
                           self.roll_neutral], sort_keys=True)


class Scan:
    __slots__ = ("id", "path", "identity", "bytes", "mtime", "info")

    def as_dict(self):
        d = {"id": self.id, "name": os.path.basename(self.id), "bytes": self.bytes,
             "mtime": self.mtime, "version": self.identity}
        d.update(self.info)
        return d


class _Lru:
    def __init__(self, size):
        self.size = size
        self.items = collections.OrderedDict()
        self.lock = threading.Lock()

    def get(self, key):
        with self.lock:
            if key in self.items:
                self.items.move_to_end(key)
                return self.items[key]
        return None

    def put(self, key, value):
        with self.lock:
            self.items[key] = value
            self.items.move_to_end(key)
            while len(self.items) > self.size:
                self.items.popitem(last=False)
        return value


def _identity(st):
    """A scan's version: a replaced, rewritten or truncated file has another."""
    return "%x-%x-%x" % (st.st_size, st.st_mtime_ns, st.st_ino)


class Roll:
    def __init__(self, folder, recursive=False, pattern="*.tif"):
        self.root = os.path.realpath(folder)
        if not os.path.isdir(self.root):
            raise ConversionError("%s is not a folder" % folder, 2)
        self.recursive = recursive
        self.pattern = pattern
        self.cache = os.path.join(self.root, CACHE_FOLDER)
        self._lock = threading.Lock()
        self._scans = {}
        self._infos = _Lru(100000)
        self._previews = _Lru(12)
        # Bounded in memory: a 400-pixel copy is 0.6 MB, a thumbnail 0.1-0.2 MB.
        self._thumbs = _Lru(512)
        self._positives = _Lru(600)
        self._rolls = _Lru(16)
        self._roll_locks = collections.defaultdict(threading.Lock)

    # ---- The files --------------------------------------------------------

    def inside(self, path):
        """Whether `path`, every link followed, lies inside the roll's folder."""
        real = os.path.realpath(path)
        return real == self.root or real.startswith(self.root + os.sep)

    def list(self, method="density"):
        """The roll's scans, each with its form and the command's refusal."""
        found = _sc.find_scans(self.root, self.recursive, self.pattern, self.export_folders())
        words = ["--method=" + method]
        scans = {}
        for path in found[:MAX_FRAMES]:
            if not self.inside(path):
                continue  # a link that leaves the folder
            try:
                st = os.stat(path)
            except OSError:
                continue
            scan = Scan()
            scan.id = os.path.relpath(path, self.root).replace(os.sep, "/")
            scan.path = path
            scan.identity = _identity(st)
            scan.bytes = st.st_size
            scan.mtime = st.st_mtime
            key = (scan.id, scan.identity, method)
            info = self._infos.get(key)
            if info is None:
                info = _sc.inspect_scan(path, words)
                # The layer names the file as it was opened; the page names
                # it by its place in the roll.
                info["reason"] = info["reason"].replace(self.root + os.sep, "")
                info = self._infos.put(key, info)
            scan.info = info
            scans[scan.id] = scan
        with self._lock:
            self._scans = scans
        return [s.as_dict() for s in scans.values()]

    def scan(self, scan_id):
        """The scan the page names, only when the listing holds it and it is
        still the file it was (otherwise the listing is read again once)."""
        if not isinstance(scan_id, str) or not scan_id:
            raise RequestError("a frame is named by its id")
        with self._lock:
            scan = self._scans.get(scan_id)
        if scan is None:
            self.list()
            with self._lock:
                scan = self._scans.get(scan_id)
        if scan is None:
            raise KeyError(scan_id)
        try:
            st = os.stat(scan.path)
        except OSError:
            raise KeyError(scan_id)
        if _identity(st) != scan.identity:
            self.list()
            with self._lock:
                scan = self._scans.get(scan_id)
            if scan is None:
                raise KeyError(scan_id)
        if not self.inside(scan.path):
            raise KeyError(scan_id)
        return scan

    def export_folders(self):
        """The folders the page exported into (their positives are not
        scans of the roll), kept in the cache folder."""
        try:
            with open(os.path.join(self.cache, "exports.json")) as f:
                folders = json.load(f)
            return [f for f in folders if isinstance(f, str)][:1000]
        except (OSError, ValueError):
            return []

    def add_export_folder(self, out):
        folders = self.export_folders()
        if out not in folders:
            os.makedirs(self.cache, exist_ok=True)
            _sc.write_file_atomic(os.path.join(self.cache, "exports.json"),
                                  json.dumps(folders + [out]).encode())

    # ---- Reduced copies ---------------------------------------------------

    def _cache_name(self, scan, what):
        digest = hashlib.sha256(scan.id.encode()).hexdigest()[:24]
        return os.path.join(self.cache, "%s-%s.%s" % (digest, scan.identity, what))

    def preview_copy(self, scan):
        key = (scan.id, scan.identity)
        copy = self._previews.get(key)
        if copy is None:
            copy = self._previews.put(key, _sc.reduced_copy(scan.path, PREVIEW_SIDE))
        return copy

    def thumb_copy(self, scan):
        """The small copy, kept on disk beside the roll (it serves every
        thumbnail and the roll's measurement)."""
        key = (scan.id, scan.identity)
        copy = self._thumbs.get(key)
        if copy is not None:
            return copy
        name = self._cache_name(scan, "npy")
        try:
            copy = np.load(name, allow_pickle=False)
            if copy.dtype != np.uint16 or copy.ndim != 3 or copy.shape[2] != 3:
                copy = None
        except (OSError, ValueError):
            copy = None
        if copy is None:
            copy = _sc.reduced_copy(scan.path, THUMB_SIDE)
            buf = io.BytesIO()
            np.save(buf, copy, allow_pickle=False)
            self._write_cache(name, buf.getvalue())
        return self._thumbs.put(key, copy)

    def _write_cache(self, name, data):
        try:
            os.makedirs(self.cache, exist_ok=True)
            _sc.write_file_atomic(name, data)
        except (OSError, ConversionError):
            return  # a cache that cannot be written is made again next time
        # The entries of the scan's earlier versions go.
        base = os.path.basename(name)
        digest, ext = base.split("-", 1)[0], base.rsplit(".", 1)[-1]
        try:
            for other in os.listdir(self.cache):
                if other != base and other.startswith(digest + "-") and other.endswith("." + ext):
                    os.remove(os.path.join(self.cache, other))
        except OSError:
            pass

    def negative_thumb(self, scan):
        name = self._cache_name(scan, "png")
        try:
            with open(name, "rb") as f:
                return f.read()
        except OSError:
            pass
        png = encode_png(negative_view(self.thumb_copy(scan)))
        self._write_cache(name, png)
        return png

    # ---- Positives --------------------------------------------------------

    def roll_settings_file(self, settings):
        """The roll's settings file (the density method's text form, written
        by the layer): measured over every frame the command takes, or one
        frame's own with its grey picked; in the page's cache folder, named
        by what it was made from."""
        with self._lock:
            scans = [s for s in self._scans.values() if s.info["ok"]]
        measured = settings.measured_words()
        source = None
        if settings.roll_neutral is not None:
            source = self.scan(settings.roll_neutral[0])
        key = json.dumps([measured, [(s.id, s.identity) for s in scans],
                          None if source is None else
                          (source.id, source.identity, settings.roll_neutral[1])])
        digest = hashlib.sha256(key.encode()).hexdigest()[:32]
        name = os.path.join(self.cache, "roll-%s.txt" % digest)
        with self._roll_locks[digest]:
            if os.path.isfile(name):
                try:
                    os.utime(name)  # in use: the last to be pruned
                except OSError:
                    pass
                return name
            os.makedirs(self.cache, exist_ok=True)
            words = ["--method=density", "--settings-out=" + name] + measured
            if source is not None:
                copy = self.preview_copy(source)
                page = (source.info["width"], source.info["height"])
                rect = scaled_rect(settings.roll_neutral[1], page, (copy.shape[1], copy.shape[0]))
                words.append("--neutral=%s" % ",".join(map(str, rect)))
                _sc.FramePrint(words).analyse(copy)
            else:
                def copy_of(s):
                    try:
                        return self.thumb_copy(s)
                    except ConversionError:
                        return None  # replaced or cut since the listing: left out

                # The frames not yet copied are read side by side (the layer
                # releases the GIL).
                workers = min(4, len(os.sched_getaffinity(0)), max(1, len(scans)))
                with concurrent.futures.ThreadPoolExecutor(workers) as pool:
                    copies = [c for c in pool.map(copy_of, scans) if c is not None]
                if not copies:
                    raise ConversionError("no frame of the roll can be measured", 1, True)
                _sc.FramePrint(words).roll(copies)
            self._prune_settings()
        return name

    def _prune_settings(self, keep=64):
        """The roll settings files made last are kept, the older ones go."""
        try:
            names = [os.path.join(self.cache, n) for n in os.listdir(self.cache)
                     if n.startswith("roll-") and n.endswith(".txt")]
            names.sort(key=os.path.getmtime)
            for old in names[:-keep]:
                os.remove(old)
        except OSError:
            pass

    def frame_words(self, scan, settings, copy=None):
        """The option words this frame is printed with: the page's settings,
        the roll's settings file (roll settings) or the frame's grey (frame
        settings), in the scan's pixels or, given a copy, in the copy's."""
        words = list(settings.words)
        if settings.mode == "roll":
            measured = settings.measured_words()
            words = [w for w in words if w not in measured]
            words.append("--settings-in=" + self.roll_settings_file(settings))
        else:
            rect = settings.neutral.get(scan.id)
            if rect is not None and settings.method == "density":
                if copy is not None:
                    page = (scan.info["width"], scan.info["height"])
                    rect = scaled_rect(rect, page, (copy.shape[1], copy.shape[0]))
                words.append("--neutral=%s" % ",".join(map(str, rect)))
        return words

    def positive(self, scan, settings, copy):
        printer = _sc.FramePrint(self.frame_words(scan, settings, copy))
        report = printer.analyse(copy)
        return printer.positive(copy), report

    def plot(self, scan, settings):
        """The --curves plot (SVG) of the frame's preview under these settings."""
        copy = self.preview_copy(scan)
        printer = _sc.FramePrint(self.frame_words(scan, settings, copy))
        printer.analyse(copy)
        return printer.plot(copy)

    def detail(self, scan, settings, rect, before=False):
        """A part of the scan at full resolution (the 1:1 view), printed
        through the analysis of the preview's copy."""
        rect = _rect(rect, "rect")
        if rect[2] > MAX_DETAIL or rect[3] > MAX_DETAIL:
            raise RequestError("a 1:1 part is at most %d pixels a side" % MAX_DETAIL)
        crop = _sc.crop_scan(scan.path, rect)
        if before:
            return encode_png(negative_view(crop), 0)
        copy = self.preview_copy(scan)
        printer = _sc.FramePrint(self.frame_words(scan, settings, copy))
        printer.analyse(copy)
        return encode_png(printer.positive(crop), 0)

    def preview(self, scan, settings, before=False):
        copy = self.preview_copy(scan)
        if before:
            return encode_png(negative_view(copy), 0), None, copy.shape
        rgb, found = self.positive(scan, settings, copy)
        return encode_png(rgb, 0), found, copy.shape

    def positive_thumb(self, scan, settings):
        key = (scan.id, scan.identity, settings.key())
        png = self._positives.get(key)
        if png is None:
            rgb, _ = self.positive(scan, settings, self.thumb_copy(scan))
            png = self._positives.put(key, encode_png(rgb))
        return png

    # ---- Export -----------------------------------------------------------

    def export_plan(self, ids, settings, out):
        """What an export writes: the folder, and for each frame the command
        takes (scan, destination, option words)."""
        folder = os.path.join(self.root, out)
        plan = []
        seen = {}
        for scan_id in ids:
            scan = self.scan(scan_id)
            if scan.info["ok"]:
                dst = _sc.roll_output(folder, scan.path)
                if dst in seen:
                    # As the program's roll: one name for two positives.
                    raise RequestError("%s and %s would both be written to %s"
                                       % (seen[dst], scan.id, os.path.relpath(dst, self.root)))
                seen[dst] = scan.id
                plan.append((scan, dst, self.frame_words(scan, settings)))
        return folder, plan
