"""What fuzz/through_python.cpp checks for every input, through the module.

check(data) raises AssertionError (or lets any unexpected exception through)
when glimor breaks one of its promises for these bytes:

- loads and loadb return a value or raise ValueError (UnicodeDecodeError
  included, and the interpreter's integer digit limit, also a ValueError);
  never RecursionError, SystemError or anything else. Every parse error
  carries exactly one note with an offset inside the input.
- the str form of valid UTF-8 bytes, and load() of a file holding them,
  give the same value, or fail with the same exception and offset (offsets
  count bytes in both).
- a value that was returned serializes with dumps and dumpb, and loads of
  that text gives the same value again, type for type.
- Fragment accepts exactly what loadb accepts, with the same error and
  offset, apart from its two differences by design (see
  outcomes.check_fragment); also under a small depth limit that varies with
  the input. A fragment round-trips through dumpb unchanged.

The judging itself lives in tests/outcomes.py, which the test suite uses too.
"""

import io

import glimor
from outcomes import check_fragment, outcome, same, same_outcome


def check(data):
    result = outcome(glimor.loadb, data)
    if result[0] == "error":
        assert 0 <= result[3] <= len(data), result
    assert same_outcome(result, outcome(glimor.loads, data)), "loads and loadb disagree"
    assert same_outcome(result, outcome(glimor.load, io.BytesIO(data))), "load and loadb disagree"

    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        text = None
    if text is not None:
        assert same_outcome(result, outcome(glimor.loads, text)), "str and bytes input disagree"

    if result[0] == "ok":
        value = result[1]
        dumped = glimor.dumps(value)
        assert glimor.dumpb(value) == dumped.encode("utf-8")
        assert same(glimor.loads(dumped), value), "dumps does not round-trip"

    check_fragment(data, result, glimor.Fragment)
    # Depth limits from 1 (refuses everything) up, chosen by the input.
    limit = 1 + len(data) % 7
    check_fragment(data, outcome(glimor.loadb, data, depth_limit=limit),
                   lambda d: glimor.Fragment(d, depth_limit=limit))
