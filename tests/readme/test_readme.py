"""The README, HACKING.md and the pages under docs/ as a newcomer reads them: their code
is the code the suite builds and runs, their tables are whole, their links
lead somewhere, the failure texts they quote are the library's, and the start
page stays short."""
import ctypes
import glob
import os
import re
import socket

import pytest

SOURCE = os.environ.get("LUMO_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
PAGES = ["README.md", "HACKING.md"] + sorted(
    os.path.relpath(p, SOURCE) for p in glob.glob(os.path.join(SOURCE, "docs", "*.md"))
)


def _text(page):
    return open(os.path.join(SOURCE, page), encoding="utf-8").read()


def _snippets():
    """(page, file, code) for every fenced block after a '<!-- from FILE -->' line."""
    found = []
    for page in PAGES:
        for marker in re.finditer(r"<!-- from (\S+) -->\n```\w*\n(.*?)\n```", _text(page), re.S):
            found.append((page, marker.group(1), marker.group(2)))
    return found


def test_there_are_snippets_to_check():
    files = {name for _, name, _ in _snippets()}
    assert {"examples/hello.c", "examples/python/hello.py", "examples/csharp/Host.cs"} <= files


def test_the_start_page_is_short():
    assert len(_text("README.md").splitlines()) <= 200


@pytest.mark.parametrize(
    "page, name, code", _snippets(), ids=[f"{p}:{n}" for p, n, _ in _snippets()]
)
def test_every_snippet_is_code_the_suite_builds(page, name, code):
    text = open(os.path.join(SOURCE, name), encoding="utf-8").read()
    assert code in text, f"{page}'s snippet from {name} is not in that file"


@pytest.mark.parametrize("page", PAGES)
def test_no_table_is_broken_by_a_blank_line(page):
    lines = _text(page).splitlines()
    for i in range(2, len(lines)):
        if lines[i].startswith("|") and not lines[i - 1].strip() and lines[i - 2].startswith("|"):
            pytest.fail(f"{page} line {i + 1} is cut off its table by a blank line")


def _slug(heading):
    return re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")


def _anchors(page):
    counts = {}
    slugs = set()
    in_code = False
    for line in _text(page).splitlines():
        if line.startswith("```"):
            in_code = not in_code
        if not in_code and line.startswith("#"):
            slug = _slug(line.lstrip("#"))
            count = counts.get(slug, 0)
            counts[slug] = count + 1
            slugs.add(slug if count == 0 else f"{slug}-{count}")
    return slugs


@pytest.mark.parametrize("page", PAGES)
def test_links_lead_somewhere(page):
    folder = os.path.dirname(page)
    for target in re.findall(r"\]\(([^)\s]+)\)", _text(page)):
        if re.match(r"\w+://", target):
            continue
        path, _, anchor = target.partition("#")
        linked = os.path.normpath(os.path.join(folder, path)) if path else page
        assert os.path.exists(os.path.join(SOURCE, linked)), f"{page}: no file {target}"
        if anchor:
            assert anchor in _anchors(linked), f"{page}: no heading for the link {target}"


def test_every_page_is_on_the_start_page():
    readme = _text("README.md")
    for page in PAGES[1:]:
        assert f"]({page})" in readme, f"the README does not lead to {page}"


# ---- The failure texts that troubleshooting.md quotes are the library's

def _quoted_failure_texts():
    """Every `text` in the first column of the page's table of failure texts."""
    section = _text("docs/troubleshooting.md").split("## What each failure text means", 1)[1]
    texts = []
    for line in section.splitlines():
        if line.startswith("| `"):
            texts += re.findall(r"`([^`]+)`", line.split(" | ", 1)[0])
    return texts


def _library_literals():
    """The string literals of the library's sources."""
    literals = []
    for path in glob.glob(os.path.join(SOURCE, "comm", "**", "*.[ch]*"), recursive=True) + \
            glob.glob(os.path.join(SOURCE, "exports", "*.[ch]*")):
        code = open(path, encoding="utf-8").read()
        literals += [m.replace('\\"', '"') for m in re.findall(r'"((?:[^"\\\n]|\\.)*)"', code)]
    return literals


def _library():
    path = os.environ.get("LUMO_LIBRARY")
    if not path:
        pytest.skip("LUMO_LIBRARY is not set")
    lib = ctypes.CDLL(path)
    lib.LumoConnect.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_void_p)]
    lib.LumoDisconnect.argtypes = [ctypes.c_void_p]
    lib.LumoCommand.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p,
                                ctypes.c_int32, ctypes.c_int32]
    lib.LumoGetLastError.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int32]
    return lib


def _texts_the_library_gives():
    """The library's texts for the failures a host meets first, each caused for real."""
    lib = _library()

    def last_error(handle=None):
        buffer = ctypes.create_string_buffer(1024)
        lib.LumoGetLastError(handle, buffer, len(buffer))
        return buffer.value.decode()

    handle = ctypes.c_void_p()
    given = []
    assert lib.LumoConnect(b"", ctypes.byref(handle)) == -1
    given.append(last_error())
    assert lib.LumoConnect(b"TCP 127.0.0.1 1 300 1", None) == -1
    given.append(last_error())
    # A peer that takes the connection and never shows a prompt.
    with socket.socket() as silent:
        silent.bind(("127.0.0.1", 0))
        silent.listen(1)
        descriptor = f"TCP 127.0.0.1 {silent.getsockname()[1]} 300 1".encode()
        assert lib.LumoConnect(descriptor, ctypes.byref(handle)) == -1
        given.append(last_error())
    # A session without a controller: its commands time out.
    assert lib.LumoConnect(None, ctypes.byref(handle)) == 0
    result = ctypes.create_string_buffer(64)
    assert lib.LumoCommand(handle, b"type 1", result, len(result), 10) == -1
    given.append(last_error(handle))
    assert lib.LumoDisconnect(handle) == 0
    assert lib.LumoCommand(handle, b"type 1", result, len(result), 10) == -1
    given.append(last_error())
    return given


def _pattern(quoted):
    """The quoted text as a pattern: "..." stands for any text."""
    return re.compile(".*".join(re.escape(part) for part in quoted.split("...")), re.S)


def test_the_failure_texts_are_the_librarys():
    quoted = _quoted_failure_texts()
    assert len(quoted) >= 5
    given = _texts_the_library_gives()
    literals = _library_literals()
    for text in quoted:
        caused = any(_pattern(text).fullmatch(g) for g in given)
        # Texts of failures not caused here (a transfer's) stand in the
        # library's sources as they are quoted.
        in_sources = all(any(part in literal for literal in literals)
                         for part in text.split("...") if part.strip())
        assert caused or in_sources, \
            f"troubleshooting.md quotes {text!r}, which the library never gives"
    for text in given:
        assert any(_pattern(q).fullmatch(text) for q in quoted), \
            f"troubleshooting.md does not list the library's {text!r}"
