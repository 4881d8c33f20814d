"""The built reference docs, opened in headless Chromium (Debian's package) as a reader
would: each page renders with its content, the API page shows every documented name
with its summary, and screenshots are kept in build/docs/screenshots. Run by `make docs`
after Sphinx has built build/docs/html."""

import html
import os
import pathlib
import re
import shutil
import struct
import subprocess
import sys
import zlib

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
HTML = pathlib.Path(os.environ.get("TOVI_DOCS_HTML", ROOT / "build" / "docs" / "html"))
SHOTS = HTML.parent / "screenshots"
sys.path.insert(0, str(ROOT / "tools"))
import stubdocs  # noqa: E402

PAGES = {  # page: its title
    "index": "tovi",
    "getting-started": "Getting started",
    "reading": "Reading the chain",
    "own-contract": "Your own contract",
    "errors": "Errors",
    "threads": "Threads and time limits",
    "performance": "Performance",
    "api": "API reference",
}


@pytest.fixture(scope="module")
def chromium(tmp_path_factory):
    exe = shutil.which("chromium")
    if exe is None:
        pytest.fail("Chromium is missing: tools/setup/provision.sh --docs installs Debian's chromium")
    profile = tmp_path_factory.mktemp("chromium-profile")

    def run(*args):
        # --no-sandbox: CI and the developers' machines run as root, which the sandbox refuses.
        cmd = [exe, "--headless", "--no-sandbox", "--disable-gpu", f"--user-data-dir={profile}",
               "--window-size=1280,1400", *args]
        return subprocess.run(cmd, capture_output=True, text=True, timeout=120, check=True).stdout

    return run


def text_of(dom):
    """The visible text of a DOM dump, whitespace collapsed."""
    dom = re.sub(r"<(script|style)\b.*?</\1>", " ", dom, flags=re.DOTALL)
    text = html.unescape(re.sub(r"<[^>]+>", "", dom)).translate(SMART_QUOTES)
    return re.sub(r"\s+", " ", text)


SMART_QUOTES = str.maketrans({"\u2018": "'", "\u2019": "'", "\u201c": '"', "\u201d": '"'})


@pytest.mark.parametrize("page", PAGES)
def test_page_renders(chromium, page):
    path = HTML / f"{page}.html"
    assert path.exists(), f"{path} was not built"
    dom = chromium("--dump-dom", path.as_uri())
    title = re.search(r"<h1[^>]*>(.*?)</h1>", dom, re.DOTALL)
    assert title and text_of(title.group(1)).strip().rstrip("#¶ ").strip() == PAGES[page]
    body = text_of(dom)
    assert "Traceback (most recent call last)" not in body or page in ("errors", "own-contract", "index") or \
        ">>>" in body, f"{page}: an unexpected traceback on the page"
    for other, other_title in PAGES.items():  # the navigation reaches every page
        if other != "index":
            assert other_title in body, f"{page}: no link to {other_title}"


def test_api_page_shows_every_documented_name(chromium):
    body = text_of(chromium("--dump-dom", (HTML / "api.html").as_uri()))
    entries = stubdocs.collect(ROOT / "python" / "tovi-stubs")
    missing = [name for name, e in entries.items()
               if e.kind != "module" and re.sub(r"\s+", " ", e.doc.splitlines()[0].replace("``", "")) not in body]
    assert not missing, f"not shown on the API page: {missing}"


def png_is_drawn(path):
    """True when the PNG holds more than one flat colour (a blank page is one colour)."""
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG"
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        if kind == b"IDAT":
            idat += data[pos + 8:pos + 8 + length]
        pos += 12 + length
    raw = zlib.decompress(idat)
    return len(set(raw[: 1 << 20])) > 16


@pytest.mark.parametrize("page", ["index", "api"])
def test_screenshot(chromium, page):
    SHOTS.mkdir(parents=True, exist_ok=True)
    shot = SHOTS / f"{page}.png"
    shot.unlink(missing_ok=True)
    chromium(f"--screenshot={shot}", (HTML / f"{page}.html").as_uri())
    assert shot.exists() and png_is_drawn(shot), f"{shot}: nothing was drawn"
