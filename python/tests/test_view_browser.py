"""The roll's page in a real browser (Debian's headless chromium through
python3-selenium and chromedriver): the contact sheet, a slider's effect on
the preview's pixels against the library's own result, a grey picked on the
preview, and the export against the program byte for byte. One browser for
the module; its screenshots (SCANCOLOR_SCREENSHOTS=docs: those docs/ shows)
are taken on the way."""

import base64
import json
import os
import shutil
import subprocess
import time

import numpy as np
import pytest

import scancolor
from scancolor import _scancolor as layer
from scancolor.view import roll as rolls
from viewroll import Server, film_frame, grey_patch, leftovers, make_roll

from conftest import ROOT, assert_same_file

webdriver = pytest.importorskip("selenium.webdriver")
CHROMEDRIVER = "/usr/bin/chromedriver"
# The page's screenshots: in the temporary folder, or with
# SCANCOLOR_SCREENSHOTS=docs in the folder named (the ones docs/ shows).
SHOTS = os.environ.get("SCANCOLOR_SCREENSHOTS")


@pytest.fixture(scope="module")
def page(tmp_path_factory):
    if not os.access(CHROMEDRIVER, os.X_OK) or not shutil.which("chromium"):
        pytest.fail("chromium and chromium-driver are needed (scripts/deps.sh installs them)")
    from selenium.webdriver.chrome.service import Service

    top = tmp_path_factory.mktemp("browser")
    folder = top / "roll"
    frames = make_roll(folder, frames=5)
    server = Server(folder)
    options = webdriver.ChromeOptions()
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--force-color-profile=srgb", "--window-size=1400,900",
                "--user-data-dir=%s" % (top / "chromium")):
        options.add_argument(arg)
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    driver.set_script_timeout(60)
    shots = os.path.join(ROOT, SHOTS) if SHOTS else str(top)
    try:
        driver.get(server.url)
        yield driver, server, folder, frames, shots
    finally:
        driver.quit()
        server.stop()


def wait(driver, script, deadline=60):
    """Until the page's script (an expression) is true; its value."""
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        value = driver.execute_script("return " + script)
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("the page never got to: " + script)


def shown_preview(driver, after_seq):
    """The preview's pixels (h, w, 3) once a preview after `after_seq` is drawn."""
    wait(driver, "Number(document.getElementById('preview').dataset.seq || 0) > %d && "
                 "Number(document.getElementById('preview').dataset.seq) === "
                 "window.scancolorView.previewSeq" % after_seq)
    return canvas_pixels(driver)


def canvas_pixels(driver):
    data = driver.execute_script("""
        const c = document.getElementById('preview');
        const d = c.getContext('2d', {willReadFrequently: true}).getImageData(0, 0, c.width, c.height);
        let s = '';
        for (let i = 0; i < d.data.length; i += 8192) s += String.fromCharCode.apply(null, d.data.subarray(i, i + 8192));
        return [c.width, c.height, btoa(s)];""")
    w, h, b64 = data
    rgba = np.frombuffer(base64.b64decode(b64), np.uint8).reshape(h, w, 4)
    return rgba[..., :3]


def to_sheet(driver):
    if driver.find_element("id", "frame").is_displayed():
        driver.find_element("id", "back").click()


def seq(driver):
    return int(driver.execute_script("return window.scancolorView.previewSeq"))


def set_setting(driver, option, value):
    driver.execute_script("""
        const input = document.getElementById('setting-' + arguments[0]);
        input.value = arguments[1];
        input.dispatchEvent(new Event(input.tagName === 'SELECT' ? 'change' : 'input'));""",
                          option, value)


def test_contact_sheet_shows_every_frame_and_the_refusal(page):
    driver, server, folder, frames, shots = page
    wait(driver, "document.querySelectorAll('.card').length === %d" % (len(frames) + 1))
    names = driver.execute_script(
        "return [...document.querySelectorAll('.card')].map(c => c.dataset.id)")
    assert names == ["broken.tif"] + [os.path.basename(f) for f in frames]
    refusal = driver.find_element("css selector", ".card.refused .refusal").text
    assert "broken.tif" in refusal and "not a readable TIFF" in refusal
    # Every frame's negative and positive thumbnails arrive.
    wait(driver, "[...document.querySelectorAll('.card:not(.refused) img')].every("
                 "i => i.complete && i.naturalWidth > 0)")
    driver.save_screenshot(os.path.join(shots, "view-roll.png"))


def test_a_slider_moves_the_preview_as_the_library_predicts(page):
    driver, server, folder, frames, shots = page
    driver.find_element("css selector", "input[name=mode][value=frame]").click()
    driver.find_element("css selector", ".card[data-id='f01.tif']").click()
    before = shown_preview(driver, 0)
    copy = layer.reduced_copy(frames[1], rolls.PREVIEW_SIDE)
    neg = scancolor.Negative(method="density")
    neg.analyse(copy)
    assert np.array_equal(before, neg.positive(copy, bits=8))
    for contrast, brightness in ((45, 0), (45, -30)):
        start = seq(driver)
        set_setting(driver, "contrast", contrast)
        set_setting(driver, "brightness", brightness)
        shown = shown_preview(driver, start)
        neg = scancolor.Negative(contrast, brightness, method="density")
        neg.analyse(copy)
        expected = neg.positive(copy, bits=8)
        assert np.array_equal(shown, expected), (contrast, brightness)
        assert not np.array_equal(shown, before)
        before = shown
    # A density setting is not sent to the library's method (the program
    # refuses it there): the preview is the library's.
    start = seq(driver)
    set_setting(driver, "film-gamma", 0.6)
    shown_preview(driver, start)
    driver.find_element("id", "next").click()  # f02, which the library's analysis takes
    start = seq(driver)
    set_setting(driver, "method", "library")
    shown = shown_preview(driver, start)
    assert driver.find_element("id", "frame-name").text.startswith("f02.tif")
    copy2 = layer.reduced_copy(frames[2], rolls.PREVIEW_SIDE)
    neg = scancolor.Negative(45, -30, method="library")
    neg.analyse(copy2)
    assert np.array_equal(shown, neg.positive(copy2, bits=8))
    set_setting(driver, "method", "density")
    set_setting(driver, "film-gamma", 0)
    driver.find_element("id", "prev").click()


def test_a_grey_picked_on_the_preview_prints_grey(page):
    driver, server, folder, frames, shots = page
    from selenium.webdriver.common.action_chains import ActionChains

    start = seq(driver)
    set_setting(driver, "contrast", 0)
    set_setting(driver, "brightness", 0)
    shown_preview(driver, start)
    driver.find_element("id", "pick").click()
    x, y, w, h = grey_patch(480, 320)
    canvas = driver.find_element("id", "preview")
    box = driver.execute_script(
        "const r = arguments[0].getBoundingClientRect();"
        "return [r.width, r.height, arguments[0].width, arguments[0].height]", canvas)
    kx, ky = box[0] / box[2], box[1] / box[3]

    def offset(px, py):  # from the canvas's centre, in CSS pixels
        return int((px + 0.5) * kx - box[0] / 2), int((py + 0.5) * ky - box[1] / 2)

    start = seq(driver)
    (ActionChains(driver).move_to_element_with_offset(canvas, *offset(x, y)).click_and_hold()
     .move_to_element_with_offset(canvas, *offset(x + w, y + h)).release().perform())
    shown = shown_preview(driver, start)
    rect = driver.execute_script("return window.scancolorView.settings.neutral['f01.tif']")
    assert rect and rect[0] <= x + 2 and rect[1] <= y + 2
    rx, ry, rw, rh = rect
    grey = shown[ry:ry + rh, rx:rx + rw].reshape(-1, 3).mean(axis=0)
    assert np.ptp(grey) < 2.0, grey
    copy = layer.reduced_copy(frames[1], rolls.PREVIEW_SIDE)
    neg = scancolor.Negative(method="density", neutral=rect)
    neg.analyse(copy)
    assert np.array_equal(shown, neg.positive(copy, bits=8))
    driver.find_element("id", "pick").click()
    # The program's plot of the frame, under the same settings.
    start = seq(driver)
    driver.find_element("id", "curves").click()
    wait(driver, "document.getElementById('plot').dataset.seq >= %d && "
                 "document.getElementById('plot').complete && "
                 "document.getElementById('plot').naturalWidth > 0" % start)
    driver.save_screenshot(os.path.join(shots, "view-frame.png"))
    driver.find_element("id", "curves").click()


def test_export_gives_the_programs_files(page, program, tmp_path):
    driver, server, folder, frames, shots = page
    driver.find_element("id", "back").click()
    driver.find_element("css selector", "input[name=mode][value=roll]").click()
    set_setting(driver, "contrast", 20)
    set_setting(driver, "roll-exposure", "fixed")
    out = driver.find_element("id", "out")
    out.clear()
    out.send_keys("export")
    driver.find_element("id", "export-all").click()
    wait(driver, "document.getElementById('export-state').dataset.state === 'done'", 300)
    exported = folder / "export"
    names = [os.path.basename(f) for f in frames]
    assert sorted(os.listdir(exported)) == sorted(names + [rolls.ROLL_SETTINGS])
    theirs = tmp_path / "program"
    theirs.mkdir()
    done = subprocess.run([program, "negative", "--roll", "--contrast", "20", "--roll-exposure",
                           "fixed", "--settings-in", str(exported / rolls.ROLL_SETTINGS),
                           "--out-dir", str(theirs), *frames], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    for name in names:
        assert_same_file(exported / name, theirs / name)
    assert not leftovers(folder)


def test_one_to_one_shows_the_scans_own_pixels(page, tmp_path):
    """1:1 shows the part in view at the scan's resolution, printed through
    the preview's analysis; dragging pans it."""
    driver, server, folder, frames, shots = page
    import tifffile

    from selenium.webdriver.common.action_chains import ActionChains

    big = folder / "big.tif"
    tifffile.imwrite(big, film_frame(2000, 1300, 3), photometric="rgb", metadata=None)
    try:
        to_sheet(driver)
        driver.find_element("id", "reset").click()
        driver.find_element("css selector", "input[name=mode][value=frame]").click()
        driver.execute_script("window.scancolorView.refresh()")  # not the next poll's
        wait(driver, "document.querySelector(\".card[data-id='big.tif']\") !== null", 30)
        driver.find_element("css selector", ".card[data-id='big.tif']").click()
        start = seq(driver)
        shown_preview(driver, start - 1)
        copy = layer.reduced_copy(str(big), rolls.PREVIEW_SIDE)
        neg = scancolor.Negative(method="density")
        neg.analyse(copy)

        def check():
            rect = json.loads(wait(driver, "document.getElementById('preview').dataset.detail"))
            x, y, w, h = rect
            shown = canvas_pixels(driver)
            crop = layer.crop_scan(str(big), rect)
            assert np.array_equal(shown, neg.positive(crop, bits=8)), rect
            return rect

        driver.find_element("id", "zoom").click()
        first = check()
        canvas = driver.find_element("id", "preview")
        driver.execute_script("document.getElementById('preview').dataset.detail = ''")
        ActionChains(driver).move_to_element(canvas).click_and_hold().move_by_offset(
            150, 90).release().perform()
        second = check()
        assert (second[0], second[1]) == (first[0] - 150, first[1] - 90)
        driver.find_element("id", "zoom").click()
    finally:
        to_sheet(driver)
        os.remove(big)
