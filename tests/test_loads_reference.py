"""Parsed documents equal the standard library's, type for type, except
where glimor differs on purpose (listed in the last test)."""

import json
import pathlib

import pytest
from hypothesis import given, settings, strategies as st

import glimor
from outcomes import same

CORPUS = pathlib.Path(__file__).resolve().parent.parent / "benchmarks" / "data"


@pytest.mark.parametrize("name", ["twitter.json", "citm_catalog.json", "canada.json"])
def test_corpus_documents(name):
    data = (CORPUS / name).read_bytes()
    expected = json.loads(data)
    assert same(glimor.loads(data), expected)
    assert same(glimor.loads(data.decode("utf-8")), expected)


json_values = st.recursive(
    st.none() | st.booleans() | st.integers() | st.floats(allow_nan=False, allow_infinity=False)
    | st.text(),
    lambda children: st.lists(children) | st.dictionaries(st.text(), children),
    max_leaves=40,
)


@settings(max_examples=500, deadline=None)
@given(json_values, st.booleans(), st.sampled_from([None, 1, 2, "\t", "\n  "]))
def test_generated_documents(value, ensure_ascii, indent):
    text = json.dumps(value, ensure_ascii=ensure_ascii, indent=indent)
    assert same(glimor.loads(text), json.loads(text))
    assert same(glimor.loads(text.encode()), json.loads(text))


@pytest.mark.parametrize("doc, glimor_error", [
    ('"\\ud800"', ValueError),          # lone surrogate escapes are refused
    ('"\\udc00x"', ValueError),
    (b'"\xff"', UnicodeDecodeError),     # invalid UTF-8 in bytes input
    (b'"\xed\xa0\x80"', UnicodeDecodeError),
    ("NaN", ValueError),                # no NaN or Infinity
    ("-Infinity", ValueError),
    (b"\xef\xbb\xbf[]", ValueError),     # no byte-order mark
])
def test_documented_differences(doc, glimor_error):
    with pytest.raises(glimor_error):
        glimor.loads(doc)
    raw = doc.decode("utf-8", "surrogateescape") if isinstance(doc, bytes) else doc
    try:
        json.loads(doc if not isinstance(doc, bytes) or doc.startswith(b"\xef") else raw)
    except ValueError:
        pytest.fail("the standard library refuses this document too; it is no difference")
