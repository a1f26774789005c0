"""The roll's page: a local web server over one folder of scans.

    /usr/bin/python3 -m scancolor.view DIR [--recursive] [--pattern P] [--port N] [--host ADDR]

It listens on 127.0.0.1 (another --host prints a warning), prints an
address holding a random token and answers only requests that carry it
(the first page sets it as a cookie). It reads only the scans the layer
finds in DIR and writes only below DIR: its cache in a hidden folder and
the exports in a folder the page names, every file through the layer's
all-or-nothing writer. Ctrl-C lets a running export finish the frame it is
writing, then stops; no partial file is left."""

import argparse
import asyncio
import concurrent.futures
import json
import os
import secrets
import sys
import threading
import time
import uuid

from aiohttp import web

from .. import _scancolor as _sc
from ..errors import ConversionError
from . import roll as rolls

STATIC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "static")
COOKIE = "scancolor_view"
MAX_BODY = 256 * 1024          # bytes of a request's body
MAX_QUERY = 4096               # characters of a query string
MAX_IDS = rolls.MAX_FRAMES     # frames named in one request
MAX_WAITING = 64               # requests waiting for the workers at once
MAX_JOBS_KEPT = 16
STATIC_FILES = {"index.html": "text/html", "app.js": "application/javascript",
                "style.css": "text/css"}


def _export_folder(name):
    """The export's folder as the page names it: a relative path of plain
    names below the roll's folder (no '..', no hidden or empty parts, no
    encoded characters, no separators of other systems)."""
    if not isinstance(name, str) or not name or len(name) > 255:
        raise rolls.RequestError("the export folder is a relative name")
    if name.startswith("/") or "\\" in name or "\0" in name or "%" in name or ":" in name:
        raise rolls.RequestError("the export folder is a relative name inside the roll's folder")
    for part in name.split("/"):
        if part in ("", ".", "..") or part.startswith("."):
            raise rolls.RequestError("the export folder is a relative name inside the roll's "
                                     "folder, without '..' or hidden parts")
    return name


class Export:
    """One export's progress, for any tab that asks."""

    def __init__(self, total):
        self.id = uuid.uuid4().hex
        self.total = total
        self.done = 0
        self.failed = []
        self.written = []
        self.state = "running"
        self.reason = ""
        self.started = time.monotonic()
        self.seconds = 0.0

    def as_dict(self):
        return {"id": self.id, "total": self.total, "done": self.done, "failed": self.failed,
                "written": self.written, "state": self.state, "reason": self.reason,
                "seconds": self.seconds}


class View:
    def __init__(self, folder, recursive=False, host="127.0.0.1", port=0, workers=None,
                 export_threads=None, token=None, pattern="*.tif"):
        self.roll = rolls.Roll(folder, recursive, pattern)
        self.token = token or secrets.token_urlsafe(24)
        self.host = host
        self.port = port
        cpus = len(os.sched_getaffinity(0))
        self.pool = concurrent.futures.ThreadPoolExecutor(workers or min(8, cpus))
        self.export_threads = export_threads or min(4, cpus)
        self.waiting = 0
        self.stopping = threading.Event()
        self.exports = {}
        self.export_lock = threading.Lock()
        self.running_export = None

    # ---- The checks on every request ----------------------------------------

    def _allowed_hosts(self):
        names = {"127.0.0.1", "localhost", self.host}
        return {"%s:%d" % (n, self.port) for n in names}

    @web.middleware
    async def guard(self, request, handler):
        # A name that is not this server's (DNS rebinding) is refused first
        # (listening on every address, the machine's names are not known).
        if self.host not in ("0.0.0.0", "::") and request.host not in self._allowed_hosts():
            return web.Response(status=421, text="not this server")
        if len(request.query_string) > MAX_QUERY:
            return web.Response(status=414, text="query too long")
        raw = request.raw_path.split("?", 1)[0]
        if "%" in raw or ".." in raw or "//" in raw or "\\" in raw:
            return web.Response(status=404, text="no such page")
        given = request.query.get("token") or request.cookies.get(COOKIE) or \
            request.headers.get("X-Token", "")
        if not secrets.compare_digest(given.encode(), self.token.encode()):
            return web.Response(status=403, text="this page needs the address the server printed")
        if request.method == "POST":
            origin = request.headers.get("Origin")
            if origin is not None and origin.split("://", 1)[-1] not in self._allowed_hosts():
                return web.Response(status=403, text="another site's request")
        if "token" in request.query and request.method == "GET" and request.path == "/":
            response = web.HTTPFound("/")
            response.set_cookie(COOKIE, self.token, httponly=True, samesite="Strict")
            return response
        try:
            response = await handler(request)
        except rolls.RequestError as e:
            return web.json_response({"error": str(e)}, status=400)
        except KeyError:
            return web.json_response({"error": "no such frame"}, status=404)
        except ConversionError as e:  # the folder itself gone or unreadable
            return web.json_response({"error": e.reason}, status=422)
        response.headers["Cache-Control"] = "no-store"
        response.headers["X-Content-Type-Options"] = "nosniff"
        response.headers["Content-Security-Policy"] = \
            "default-src 'self'; img-src 'self' blob: data:; style-src 'self'"
        return response

    async def work(self, fn, *args):
        """`fn` on a worker thread (the layer releases the GIL), with the
        number of requests waiting bounded."""
        if self.waiting >= MAX_WAITING:
            raise web.HTTPServiceUnavailable(text="busy")
        self.waiting += 1
        try:
            return await asyncio.get_running_loop().run_in_executor(self.pool, fn, *args)
        finally:
            self.waiting -= 1

    async def body(self, request):
        if request.content_length is None or request.content_length > MAX_BODY:
            raise web.HTTPRequestEntityTooLarge(max_size=MAX_BODY,
                                                actual_size=request.content_length or 0)
        try:
            data = json.loads(await request.read())
        except ValueError:
            raise rolls.RequestError("the body is not JSON")
        if not isinstance(data, dict):
            raise rolls.RequestError("the body is an object")
        return data

    # ---- Pages ---------------------------------------------------------------

    async def page(self, request):
        return self._static("index.html")

    async def static(self, request):
        name = request.match_info["name"]
        if name not in STATIC_FILES:
            raise web.HTTPNotFound()
        return self._static(name)

    def _static(self, name):
        with open(os.path.join(STATIC, name), "rb") as f:
            return web.Response(body=f.read(), content_type=STATIC_FILES[name])

    # ---- The roll ------------------------------------------------------------

    async def list(self, request):
        method = request.query.get("method", "density")
        if method not in ("density", "library"):
            raise rolls.RequestError("method expects density or library")
        scans = await self.work(self.roll.list, method)
        return web.json_response({"folder": os.path.basename(self.roll.root) or self.roll.root,
                                  "recursive": self.roll.recursive, "scans": scans,
                                  "settings": rolls.settings_table(),
                                  "preview_side": rolls.PREVIEW_SIDE})

    def _png(self, png, **headers):
        response = web.Response(body=png, content_type="image/png")
        for k, v in headers.items():
            response.headers["X-" + k.replace("_", "-")] = str(v)
        return response

    async def _failure(self, fn, *args):
        try:
            return await self.work(fn, *args), None
        except ConversionError as e:
            return None, web.json_response({"error": e.reason, "refused": e.refused}, status=422)

    async def negative_thumb(self, request):
        scan = self.roll.scan(request.query.get("id"))
        png, failed = await self._failure(self.roll.negative_thumb, scan)
        return failed if failed is not None else self._png(png)

    async def positive_thumb(self, request):
        scan = self.roll.scan(request.query.get("id"))
        try:
            settings = rolls.Settings(json.loads(request.query.get("settings", "{}")))
        except ValueError as e:
            raise rolls.RequestError(str(e))
        png, failed = await self._failure(self.roll.positive_thumb, scan, settings)
        return failed if failed is not None else self._png(png)

    async def preview(self, request):
        data = await self.body(request)
        scan = self.roll.scan(data.get("id"))
        settings = rolls.Settings(data.get("settings", {}))
        before = bool(data.get("before", False))
        started = time.monotonic()
        result, failed = await self._failure(self.roll.preview, scan, settings, before)
        if failed is not None:
            return failed
        png, report, shape = result
        return self._png(png, Width=shape[1], Height=shape[0], Page_Width=scan.info["width"],
                         Page_Height=scan.info["height"],
                         Milliseconds="%.1f" % (1000 * (time.monotonic() - started)),
                         Report=json.dumps(report or "")[1:-1][:2000])

    async def detail(self, request):
        data = await self.body(request)
        scan = self.roll.scan(data.get("id"))
        settings = rolls.Settings(data.get("settings", {}))
        png, failed = await self._failure(self.roll.detail, scan, settings, data.get("rect"),
                                          bool(data.get("before", False)))
        return failed if failed is not None else self._png(png)

    async def plot(self, request):
        data = await self.body(request)
        scan = self.roll.scan(data.get("id"))
        settings = rolls.Settings(data.get("settings", {}))
        svg, failed = await self._failure(self.roll.plot, scan, settings)
        if failed is not None:
            return failed
        return web.Response(text=svg, content_type="image/svg+xml")

    # ---- Export --------------------------------------------------------------

    async def export(self, request):
        data = await self.body(request)
        ids = data.get("ids")
        if not isinstance(ids, list) or not ids or len(ids) > MAX_IDS or \
                not all(isinstance(i, str) for i in ids):
            raise rolls.RequestError("ids expects the frames to export")
        settings = rolls.Settings(data.get("settings", {}))
        out = _export_folder(data.get("out", "positives"))
        with self.export_lock:
            if self.running_export is not None:
                return web.json_response({"error": "an export is running",
                                          "export": self.running_export.as_dict()}, status=409)
            if self.stopping.is_set():
                raise web.HTTPServiceUnavailable(text="stopping")
            job = Export(len(ids))
            self.running_export = job
            self.exports[job.id] = job
            while len(self.exports) > MAX_JOBS_KEPT:
                self.exports.pop(next(iter(self.exports)))
        threading.Thread(target=self._export, args=(job, ids, settings, out), daemon=True,
                         name="scancolor-view-export").start()
        return web.json_response(job.as_dict())

    def _export(self, job, ids, settings, out):
        try:
            self._export_frames(job, ids, settings, out)
            job.state = "stopped" if self.stopping.is_set() else "done"
        except (ConversionError, rolls.RequestError, KeyError, OSError) as e:
            job.state = "failed"
            job.reason = getattr(e, "reason", None) or str(e)
        except Exception as e:  # noqa: BLE001 - the page is told, the server goes on
            job.state = "failed"
            job.reason = "%s: %s" % (type(e).__name__, e)
        finally:
            job.seconds = time.monotonic() - job.started
            with self.export_lock:
                self.running_export = None

    def _export_frames(self, job, ids, settings, out):
        import scancolor

        folder, plan = self.roll.export_plan(ids, settings, out)
        job.total = len(plan)
        real_parent = os.path.realpath(os.path.dirname(folder.rstrip("/")))
        if not self.roll.inside(real_parent):
            raise rolls.RequestError("the export folder leaves the roll's folder")
        os.makedirs(folder, exist_ok=True)
        self.roll.add_export_folder(out)
        if not self.roll.inside(folder) or os.path.realpath(folder) == self.roll.root:
            raise rolls.RequestError("the export folder leaves the roll's folder")
        settings_file = None
        if settings.mode == "roll":
            # The roll's settings beside the positives, and the frames
            # printed from that very file.
            settings_file = os.path.join(folder, rolls.ROLL_SETTINGS)
            with open(self.roll.roll_settings_file(settings), "rb") as f:
                text = f.read()
            status, reason = scancolor.check_files([], [settings_file])
            if status:
                raise ConversionError(reason, status)
            _sc.write_file_atomic(settings_file, text)
            job.written.append(os.path.relpath(settings_file, self.roll.root))
        converters = {}
        lock = threading.Lock()

        def one(item):
            scan, dst, words = item
            if self.stopping.is_set():
                return
            if settings_file is not None:
                words = [w for w in words if not w.startswith("--settings-in=")]
                words.append("--settings-in=" + settings_file)
            key = tuple(words)
            with lock:
                if key not in converters:
                    converters[key] = scancolor.Converter(scancolor.Request("negative", words))
                converter = converters[key]
            try:
                if not self.roll.inside(os.path.dirname(dst)):
                    raise ConversionError("%s leaves the roll's folder" % dst, 2)
                inputs = [scan.path] + ([settings_file] if settings_file else [])
                status, reason = scancolor.check_files(inputs, [dst])
                if status:
                    raise ConversionError(reason, status)
                converter.convert_file(scan.path, dst, threads=1)
                with lock:
                    job.written.append(os.path.relpath(dst, self.roll.root))
            except ConversionError as e:
                with lock:
                    job.failed.append({"id": scan.id, "reason": e.reason})
            with lock:
                job.done += 1

        with concurrent.futures.ThreadPoolExecutor(self.export_threads) as pool:
            list(pool.map(one, plan))

    async def export_status(self, request):
        job = self.exports.get(request.match_info["job"])
        if job is None:
            raise web.HTTPNotFound()
        return web.json_response(job.as_dict())

    # ---- The server ----------------------------------------------------------

    def app(self):
        app = web.Application(middlewares=[self.guard], client_max_size=MAX_BODY)
        app.router.add_get("/", self.page)
        app.router.add_get("/static/{name}", self.static)
        app.router.add_get("/api/roll", self.list)
        app.router.add_get("/api/thumb/negative", self.negative_thumb)
        app.router.add_get("/api/thumb/positive", self.positive_thumb)
        app.router.add_post("/api/preview", self.preview)
        app.router.add_post("/api/plot", self.plot)
        app.router.add_post("/api/detail", self.detail)
        app.router.add_post("/api/export", self.export)
        app.router.add_get("/api/export/{job}", self.export_status)
        app.on_shutdown.append(self._shutdown)
        return app

    async def _shutdown(self, app):
        self.stopping.set()
        # A running export ends with the frames it is writing: the writer
        # renames each one whole, and no new one is started.
        while self.running_export is not None:
            await asyncio.sleep(0.05)
        self.pool.shutdown(wait=True)

    def address(self):
        return "http://%s:%d/?token=%s" % (self.host, self.port, self.token)


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="python3 -m scancolor.view",
        description="A page for a roll of negatives: the contact sheet, each frame's preview "
                    "with the negative command's settings, and the export of the roll through "
                    "the program's own conversion.")
    parser.add_argument("folder", help="the folder of scans")
    parser.add_argument("--recursive", action="store_true",
                        help="the scans of its folders too, at every level")
    parser.add_argument("--pattern", default="*.tif",
                        help="the names of scans, as the program's --pattern (default '*.tif')")
    parser.add_argument("--port", type=int, default=0, help="the port (default: a free one)")
    parser.add_argument("--host", default="127.0.0.1",
                        help="the address to listen on (default 127.0.0.1, this machine only)")
    parser.add_argument("--threads", type=int, default=0,
                        help="frames an export converts side by side (default: up to 4)")
    args = parser.parse_args(argv)
    if not os.path.isdir(args.folder):
        print("scancolor view: %s is not a folder" % args.folder, file=sys.stderr)
        return 2
    if args.host not in ("127.0.0.1", "localhost"):
        print("scancolor view: warning: listening on %s: other machines that reach it and hold "
              "the address printed below can read the scans and write below %s"
              % (args.host, args.folder), file=sys.stderr)
    if args.threads < 0 or args.threads > 256:
        parser.error("--threads expects 1 to 256")
    if not args.pattern:
        parser.error("--pattern needs a pattern ('*.tif')")
    view = View(args.folder, args.recursive, args.host, args.port,
                export_threads=args.threads or None, pattern=args.pattern)
    return asyncio.run(_serve(view))


async def _serve(view):
    import signal

    runner = web.AppRunner(view.app(), handle_signals=False, access_log=None)
    await runner.setup()
    site = web.TCPSite(runner, view.host, view.port, reuse_address=True)
    await site.start()
    view.port = site._server.sockets[0].getsockname()[1]
    print("scancolor view: %s" % view.address(), flush=True)
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        loop.add_signal_handler(sig, stop.set)
    await stop.wait()
    print("scancolor view: stopping", flush=True)
    await runner.cleanup()
    print("scancolor view: stopped", flush=True)
    return 0
