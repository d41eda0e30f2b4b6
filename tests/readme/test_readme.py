"""The README, HACKING.md and the pages under docs/ as a newcomer reads them: their code
is the code the suite builds and runs, their tables are whole, their links
lead somewhere, and the start page stays short."""
import glob
import os
import re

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
