"""Writes the test functions of a pytest file as pytest itself collects them,
one a line, without the file or the parameters (test_name,
TestClass::test_name): the build gives each its own ctest test.

    python3 list_test_functions.py OUTPUT TEST_FILE
"""
import os
import sys

import pytest


class _Recorder:
    def __init__(self):
        self.functions = []

    def pytest_collection_finish(self, session):
        for item in session.items:
            function = item.nodeid.split("[", 1)[0].split("::", 1)[1]
            if function not in self.functions:
                self.functions.append(function)


def main(output, test_file):
    recorder = _Recorder()
    folder, name = os.path.split(os.path.abspath(test_file))
    os.chdir(folder)
    status = pytest.main(["--collect-only", "-qq", "-p", "no:cacheprovider", name],
                         plugins=[recorder])
    if status != 0:
        return 1
    with open(output, "w", encoding="utf-8") as out:
        for function in recorder.functions:
            out.write(function + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
