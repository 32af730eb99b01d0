"""Every interactive example of README.md runs against the built module and
prints exactly what the README shows."""

import doctest
import pathlib
import re

import pytest

import glimor

README = pathlib.Path(__file__).resolve().parent.parent / "README.md"

# The ```python blocks that hold interactive sessions, with the line where
# each starts so that a failure points into the README.
_BLOCK = re.compile(r"^```python\n(.*?)^```", re.MULTILINE | re.DOTALL)


def _sessions():
    text = README.read_text()
    for m in _BLOCK.finditer(text):
        if ">>>" in m.group(1):
            yield text.count("\n", 0, m.start(1)), m.group(1)


def test_readme_examples():
    # The blocks run in order in one namespace, as a reader would type them.
    # Doctest compares an exception's notes too, so each parse error shown
    # must also show its offset.
    parser = doctest.DocTestParser()
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    report = []
    namespace = {}
    for line, source in _sessions():
        test = parser.get_doctest(source, namespace, "README.md", str(README), line)
        runner.run(test, out=report.append, clear_globs=False)
        namespace = test.globs  # the test ran on its own copy
    assert runner.tries > 0
    assert runner.failures == 0, "".join(report)
