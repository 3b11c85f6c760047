"""Headless Chromium through Selenium and chromedriver, for the report
page's tests and bench: the browser on PATH (or $CHROMIUM), a new empty
profile that is removed afterwards, no network of its own, and its console
kept for reading."""
import contextlib
import os
import shutil
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service


def find(name, setting):
    path = os.environ.get(setting) or shutil.which(name)
    if not path:
        raise SystemExit(f"no {name} on PATH (or in ${setting})")
    return path


@contextlib.contextmanager
def chromium(width=1400, height=1000):
    profile = tempfile.mkdtemp(prefix="report-page-profile-")
    options = webdriver.ChromeOptions()
    options.binary_location = find("chromium", "CHROMIUM")
    for flag in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", f"--user-data-dir={profile}",
                 f"--window-size={width},{height}", "--hide-scrollbars"):
        options.add_argument(flag)
    # Chromium refuses to start as root with its sandbox on.
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    service = Service(executable_path=find("chromedriver", "CHROMEDRIVER"))
    driver = webdriver.Chrome(service=service, options=options)
    try:
        yield driver
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)
