"""What the report page's tests in a browser share: a tally of checks, and
ways to read the page back (the SVG's vertices, the files its links name,
the pixels the browser shows over an element and which of two pictures
they are)."""
import time
import urllib.parse
import re

from PIL import Image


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
