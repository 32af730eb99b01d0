"""load and dump: one read() call in, one write(str) call out."""

import io
import sys

import pytest

import glimor
from outcomes import offset_of


class Reader:
    """A file whose read() returns one prepared object and records its calls."""

    def __init__(self, result):
        self.result = result
        self.calls = []

    def read(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        if isinstance(self.result, BaseException):
            raise self.result
        return self.result


class Writer:
    """A file whose write() records its arguments and returns `result`."""

    def __init__(self, result=None, error=None):
        self.result = result
        self.error = error
        self.calls = []

    def write(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        if self.error:
            raise self.error
        return self.result


# -- load -------------------------------------------------------------------

class Text(str):
    pass


class Raw(bytes):
    pass


@pytest.mark.parametrize("file, expected", [
    (io.StringIO("[1, 2]"), [1, 2]),
    (io.BytesIO(b'{"a": 1}'), {"a": 1}),
    (Reader(Text('{"\u00e9": [true]}')), {"\u00e9": [True]}),
    (Reader(Raw(b" null ")), None),
])
def test_load_parses_what_read_returns(file, expected):
    assert glimor.load(file) == expected


def test_load_calls_read_once_without_arguments_and_passes_the_options():
    # A short read is not followed by another: what came back is the document.
    f = Reader('[{"a": {}}, ')
    with pytest.raises(ValueError) as info:
        glimor.load(f)
    assert str(info.value) == "unexpected EOF" and offset_of(info.value) == 12
    assert f.calls == [((), {})]

    f = Reader('[{"a": {}}]')
    assert glimor.load(f, object_hook=lambda d: len(d)) == [1]
    assert f.calls == [((), {})]
    with pytest.raises(ValueError, match="depth limit exceeded"):
        glimor.load(Reader('[{"a": {}}]'), depth_limit=3)


@pytest.mark.parametrize("result", [bytearray(b"[1]"), memoryview(b"[1]"), None, 1, ["[1]"]])
def test_load_refuses_what_is_neither_str_nor_bytes(result):
    with pytest.raises(TypeError) as info:
        glimor.load(Reader(result))
    assert str(info.value) == "expected a str or bytes"
    assert not getattr(info.value, "__notes__", None)


def test_load_passes_read_failures_through_unchanged():
    error = OSError("disk on fire")
    with pytest.raises(OSError) as info:
        glimor.load(Reader(error))
    assert info.value is error and not getattr(error, "__notes__", None)
    with pytest.raises(AttributeError):
        glimor.load(object())
    with pytest.raises(UnicodeEncodeError):
        glimor.load(Reader('"\ud800"'))


@pytest.mark.parametrize("kwargs, exc_type", [
    ({"depth_limit": 0}, ValueError),
    ({"depth_limit": -1}, OverflowError),
    ({"depth_limit": 1.5}, TypeError),
    ({"object_hook": print}, TypeError),
    ({"object_hook": None, "depth_limit": "3"}, TypeError),
])
def test_load_converts_before_reading(kwargs, exc_type):
    f = Reader("[1]")
    with pytest.raises(exc_type):
        glimor.load(f, **kwargs)
    assert f.calls == []


def test_load_releases_what_read_returned():
    data = Raw(b"[1, 2]")
    bad = Raw(b"[1, ")
    before = sys.getrefcount(data), sys.getrefcount(bad)
    assert glimor.load(Reader(data)) == [1, 2]
    with pytest.raises(ValueError):
        glimor.load(Reader(bad))
    assert (sys.getrefcount(data), sys.getrefcount(bad)) == before


# -- dump -------------------------------------------------------------------

@pytest.mark.parametrize("kwargs, exc_type", [
    ({"check_circular": None}, TypeError),
    ({"check_circular": 0}, TypeError),
    ({"object_hook": str}, TypeError),
])
def test_dump_converts_before_writing(kwargs, exc_type):
    f = Writer()
    with pytest.raises(exc_type):
        glimor.dump([1], f, **kwargs)
    assert f.calls == []


@pytest.mark.parametrize("returned", [None, 11, "ignored"])
def test_dump_writes_the_compact_text_once(returned):
    f = Writer(result=returned)
    assert glimor.dump({"a": [1, 2]}, f) is None
    assert f.calls == [(('{"a":[1,2]}',), {})]
    assert type(f.calls[0][0][0]) is str


def test_dump_to_real_text_files(tmp_path):
    buffer = io.StringIO()
    glimor.dump(["\u00e9", None, glimor.Fragment(b" 1 ")], buffer, object_hook=lambda v: v, check_circular=False)
    assert buffer.getvalue() == '["\u00e9",null, 1 ]'
    path = tmp_path / "out.json"
    with open(path, "w", encoding="utf-8") as f:
        glimor.dump({"k": 1.5}, f)
    assert path.read_text(encoding="utf-8") == '{"k":1.5}'


def test_dump_serializes_before_touching_the_file(tmp_path):
    cycle = []
    cycle.append(cycle)
    f = Writer()
    with pytest.raises(ValueError):
        glimor.dump(cycle, f)
    with pytest.raises(ValueError):
        glimor.dump([object()], f)
    # Bytes that are not UTF-8 can only come from an unvalidated fragment.
    with pytest.raises(UnicodeDecodeError):
        glimor.dump(glimor.Fragment(b'"\xff"', validate=False), f)
    assert f.calls == []
    # A file without write() is only found out once the text exists.
    with pytest.raises(ValueError):
        glimor.dump(cycle, object())
    with pytest.raises(AttributeError):
        glimor.dump(1, object())


def test_dump_passes_write_failures_through_unchanged(tmp_path):
    error = OSError("disk full")
    f = Writer(error=error)
    with pytest.raises(OSError) as info:
        glimor.dump([1], f)
    assert info.value is error and f.calls == [(("[1]",), {})]
    # A binary file refuses the str with its own TypeError.
    with open(tmp_path / "out.bin", "wb") as binary:
        with pytest.raises(TypeError) as info:
            glimor.dump(1, binary)
    assert "bytes-like object is required" in str(info.value)
    assert (tmp_path / "out.bin").read_bytes() == b""
