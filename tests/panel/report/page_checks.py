"""What the report page's tests in a browser share: a tally of checks, and
ways to read the page back (the SVG's vertices, the files its links name,
a comparison's pictures as loaded, what the page refers to, the pixels the
browser shows over an element and which of two pictures they are)."""
import os
import pathlib
import time
import types
import urllib.parse
import re

from PIL import Image
from selenium.webdriver.common.by import By


class Tally:
    def __init__(self):
        self.passed = 0
        self.failures = 0

    def check(self, condition, message):
        if condition:
            self.passed += 1
        else:
            self.failures += 1
            print(f"FAIL: {message}")

    def finish(self):
        print(f"{self.passed} passed, {self.failures} failed")
        return 1 if self.failures or not self.passed else 0


def vertices(d):
    return [(float(x), float(y)) for x, y in re.findall(r"[ML](-?[\d.]+) (-?[\d.]+)", d)]


def file_of(url):
    return urllib.parse.unquote(urllib.parse.urlparse(url).path)


def shown(element, png):
    """What the browser shows over `element`, as RGB pixels."""
    path = png.with_suffix(".shown.png")
    path.write_bytes(element.screenshot_as_png)
    return Image.open(path).convert("RGB")


def wait_for(driver, script, *args, seconds=10):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if driver.execute_script(script, *args):
            return True
        time.sleep(0.05)
    return False


def differing_pixels(reference, actual, first):
    """The pixels where reference and actual differ, away from the mark
    drawn around the first of them."""
    fx, fy = first
    return [(x, y) for y in range(reference.height) for x in range(reference.width)
            if reference.getpixel((x, y)) != actual.getpixel((x, y))
            and not (abs(x - fx) <= 6 and abs(y - fy) <= 6)]


def showing(picture, reference, actual, pixels):
    """'reference' or 'actual' when nearly all differing pixels show it."""
    as_reference = sum(picture.getpixel(p) == reference.getpixel(p) for p in pixels)
    as_actual = sum(picture.getpixel(p) == actual.getpixel(p) for p in pixels)
    if as_reference >= 0.95 * len(pixels):
        return "reference"
    if as_actual >= 0.95 * len(pixels):
        return "actual"
    return f"neither ({as_reference} as the reference, {as_actual} as the actual of {len(pixels)})"


def comparison_pictures(driver, box):
    """A comparison's reference, actual and difference: for each, its img,
    whether it loaded, and its natural and shown size [w, h, w, h]."""
    pictures = {}
    for role in ("reference", "actual", "difference"):
        img = box.find_element(By.CSS_SELECTOR, f".picture.{role} img.pixels")
        loaded = wait_for(driver, "return arguments[0].complete && arguments[0].naturalWidth > 0", img)
        size = driver.execute_script(
            "const r = arguments[0].getBoundingClientRect();"
            "return [arguments[0].naturalWidth, arguments[0].naturalHeight, r.width, r.height];", img)
        pictures[role] = (img, loaded, size)
    return pictures


def page_references(driver, page):
    """What the page at `page` refers to: its links and pictures (`links`),
    those that name no file below its folder (`missing`), the resources it
    loaded (`resources`, each to be below `base`), and the console's
    errors. Read last: the console's errors are taken, not read again."""
    base = pathlib.Path(page).parent.as_uri() + "/"
    links = driver.execute_script(
        "return Array.from(document.querySelectorAll('a[href]:not([href^=\"#\"]), img[src]'),"
        " e => e.href || e.src);")
    resources = driver.execute_script("return performance.getEntriesByType('resource').map(e => e.name);")
    return types.SimpleNamespace(
        base=base, links=links,
        missing=[link for link in links if not link.startswith(base) or not os.path.isfile(file_of(link))],
        resources=resources,
        errors=[entry for entry in driver.get_log("browser") if entry["level"] == "SEVERE"])
