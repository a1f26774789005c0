"""A small roll of negatives made here, and the page's server run as a user
runs it, for the tests of scancolor.view."""

import os
import re
import signal
import subprocess
import sys
import time
import urllib.error
import urllib.request

import numpy as np
import tifffile

# The grey patch of every frame, as a share of the frame: x, y, w, h.
GREY = (0.30, 0.30, 0.15, 0.25)


def film_frame(width, height, seed=0, stops=0.0, bits=16):
    """A colour negative: a scene of ramps and a grey patch exposed on film
    with an orange mask (a base density per channel) and a film gamma per
    channel, an unexposed rebate around it, and a little noise."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width]
    tint = np.array([1.0, 0.85, 0.7]) if seed % 2 else np.array([0.7, 0.9, 1.0])
    scene = 0.03 + 0.9 * (x / width)[..., None] * \
        (0.5 + 0.5 * np.sin(y / height * 3 + seed))[..., None] * tint
    gx, gy, gw, gh = (int(GREY[0] * width), int(GREY[1] * height), int(GREY[2] * width),
                      int(GREY[3] * height))
    scene[gy:gy + gh, gx:gx + gw] = 0.18
    scene = scene * 2.0 ** stops
    base = np.array([0.25, 0.55, 0.80])
    gamma = np.array([0.60, 0.66, 0.72])
    density = base + gamma * np.clip(np.log10(scene / 0.002), 0, None)
    rim = max(2, width // 20)
    for part in (np.s_[:rim, :], np.s_[-rim:, :], np.s_[:, :rim], np.s_[:, -rim:]):
        density[part] = base
    top = 65535 if bits == 16 else 255
    levels = top * 10.0 ** (-density) + rng.normal(0, top / 3000, density.shape)
    return np.clip(np.rint(levels), 0, top).astype(np.uint16 if bits == 16 else np.uint8)


def grey_patch(width, height):
    """The grey patch's x, y, w, h in a frame's pixels, a margin inside it."""
    gx, gy, gw, gh = (int(GREY[0] * width), int(GREY[1] * height), int(GREY[2] * width),
                      int(GREY[3] * height))
    return gx + gw // 5, gy + gh // 5, gw * 3 // 5, gh * 3 // 5


def make_roll(folder, frames=4, width=480, height=320, bits=16):
    """frames scans f00.tif... and a broken one (a TIFF name holding no TIFF)."""
    os.makedirs(folder, exist_ok=True)
    names = []
    for i in range(frames):
        name = os.path.join(folder, "f%02d.tif" % i)
        tifffile.imwrite(name, film_frame(width, height, i, (i % 3 - 1) * 0.5, bits),
                         photometric="rgb", metadata=None)
        names.append(name)
    with open(os.path.join(folder, "broken.tif"), "wb") as f:
        f.write(b"II*\0not a whole TIFF")
    return names


class Server:
    """python3 -m scancolor.view FOLDER, as a user starts it; `url` is the
    address it printed (with its token)."""

    def __init__(self, folder, *args, env=None):
        self.process = subprocess.Popen(
            [sys.executable, "-m", "scancolor.view", str(folder), *args],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
            env=dict(os.environ, **(env or {})))
        line = self.process.stdout.readline()
        match = re.search(r"(http://[^/]+)/\?token=(\S+)", line)
        if not match:
            self.process.kill()
            raise AssertionError("no address printed: %r %r" % (line, self.process.stderr.read()))
        self.base, self.token = match.group(1), match.group(2)
        self.url = "%s/?token=%s" % (self.base, self.token)

    def request(self, path, data=None, headers=None, token=True, method=None):
        """(status, headers, body) of a request to the server."""
        h = {"X-Token": self.token} if token else {}
        h.update(headers or {})
        if data is not None and not isinstance(data, bytes):
            import json
            data = json.dumps(data).encode()
            h.setdefault("Content-Type", "application/json")
        req = urllib.request.Request(self.base + path, data=data, headers=h, method=method)
        opener = urllib.request.build_opener(_NoRedirect)
        try:
            with opener.open(req, timeout=120) as r:
                return r.status, dict(r.headers), r.read()
        except urllib.error.HTTPError as e:
            return e.code, dict(e.headers), e.read()

    def json(self, path, data=None):
        import json
        status, _, body = self.request(path, data)
        assert status == 200, (status, body)
        return json.loads(body)

    def wait_export(self, job, deadline=300):
        end = time.monotonic() + deadline
        while time.monotonic() < end:
            state = self.json("/api/export/" + job)
            if state["state"] != "running":
                return state
            time.sleep(0.05)
        raise AssertionError("the export did not end")

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
        try:
            out, err = self.process.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            self.process.kill()
            out, err = self.process.communicate()
        return self.process.returncode, out, err


class _NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None


def leftovers(folder):
    """The writer's temporary files anywhere below folder."""
    found = []
    for top, _, files in os.walk(folder):
        found += [os.path.join(top, f) for f in files if ".scancolor-tmp-" in f]
    return found
