"""The README as a newcomer reads it: its code is the code the suite builds
and runs, its tables are whole, its links lead somewhere."""
import os
import re

import pytest

SOURCE = os.environ.get("LUMO_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
README = open(os.path.join(SOURCE, "README.md"), encoding="utf-8").read()
LINES = README.splitlines()


def _snippets():
    """(file, code) for every fenced block after a '<!-- from FILE -->' line."""
    found = []
    for marker in re.finditer(r"<!-- from (\S+) -->\n```\w*\n(.*?)\n```", README, re.S):
        found.append((marker.group(1), marker.group(2)))
    return found


def test_there_are_snippets_to_check():
    files = {name for name, _ in _snippets()}
    assert {"examples/hello.c", "examples/python/hello.py", "examples/csharp/Host.cs"} <= files


@pytest.mark.parametrize("name, code", _snippets(), ids=[n for n, _ in _snippets()])
def test_every_snippet_is_code_the_suite_builds(name, code):
    text = open(os.path.join(SOURCE, name), encoding="utf-8").read()
    assert code in text, f"the README's snippet from {name} is not in that file"


def test_no_table_is_broken_by_a_blank_line():
    for i in range(2, len(LINES)):
        if LINES[i].startswith("|") and not LINES[i - 1].strip() and LINES[i - 2].startswith("|"):
            pytest.fail(f"README line {i + 1} is cut off its table by a blank line")


def _slug(heading):
    return re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")


def test_links_lead_somewhere():
    anchors = {}
    slugs = set()
    in_code = False
    for line in LINES:
        if line.startswith("```"):
            in_code = not in_code
        if not in_code and line.startswith("#"):
            slug = _slug(line.lstrip("#"))
            count = anchors.get(slug, 0)
            anchors[slug] = count + 1
            slugs.add(slug if count == 0 else f"{slug}-{count}")
    for target in re.findall(r"\]\(([^)\s]+)\)", README):
        if target.startswith("#"):
            assert target[1:] in slugs, f"no heading for the link {target}"
        elif not re.match(r"\w+://", target):
            assert os.path.exists(os.path.join(SOURCE, target)), f"no file {target}"
