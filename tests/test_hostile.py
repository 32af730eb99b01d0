"""Hostile and odd input: extreme nesting, integers past the interpreter's
digit limit, malformed UTF-8, hooks and file objects that misbehave, and
threads that share data while hooks hand over the lock.

These tests matter most in the sanitizer run of scripts/test, where a read
past a buffer or a use after free in any of these paths stops the suite."""

import collections
import gc
import inspect
import io
import json
import sys
import threading
import time

import pytest

import glimor
from helpers import dump_text, outcome, raises_at
from outcomes import offset_of


# -- a million levels ---------------------------------------------------------

DEPTH = 1_000_000


def _nested_list(depth):
    value = []
    for _ in range(depth - 1):
        value = [value]
    return value


def _depth_of(value):
    """Nesting depth of a chain of one-element lists or one-member dicts."""
    depth = 0
    while isinstance(value, (list, dict)):
        depth += 1
        if not value:
            break
        value = value[0] if isinstance(value, list) else next(iter(value.values()))
    return depth


@pytest.mark.parametrize("open_, close, inner", [
    (b"[", b"]", b""),          # empty innermost list: depth - 1 frames
    (b"[", b"]", b"1"),
    (b'{"k":', b"}", b"{}"),
    (b'{"":[', b"]}", b"null"),  # alternating objects and arrays
])
def test_million_levels_parse_without_limit(open_, close, inner):
    doc = open_ * DEPTH + inner + close * DEPTH
    value = glimor.loads(doc)
    expected = DEPTH * (2 if open_ == b'{"":[' else 1) + (inner == b"{}")
    assert _depth_of(value) == expected
    del value
    gc.collect()
    assert glimor.dumpb(glimor.Fragment(doc)) == doc


@pytest.mark.parametrize("limit", [2, 1000, DEPTH, DEPTH + 1])
def test_million_levels_stop_at_depth_limit(limit):
    doc = b"[" * DEPTH + b"1" + b"]" * DEPTH
    # A value inside n arrays needs n + 2 <= limit: the first refused value
    # starts after limit - 1 brackets.
    for make in (glimor.loads, glimor.Fragment):
        raises_at(make, doc, ValueError, "depth limit exceeded", limit - 1, depth_limit=limit)
    assert _depth_of(glimor.loads(doc, depth_limit=DEPTH + 2)) == DEPTH
    assert glimor.dumpb(glimor.Fragment(doc, depth_limit=DEPTH + 2)) == doc


_CUT = b'[1,"x",{"a":' * (DEPTH // 10) + b"tru"


@pytest.mark.parametrize("doc, message, offset", [
    (_CUT, 'expected "true"', len(_CUT) - 2),
    (b"[" * DEPTH, "unexpected EOF", DEPTH),
    (b"[" * DEPTH + b"x", "expected a JSON value", DEPTH),
    (b'{"a":[' * (DEPTH // 2), "unexpected EOF", 6 * (DEPTH // 2)),
], ids=["items-then-cut", "lists-then-end", "lists-then-junk", "dicts-and-lists-then-end"])
def test_million_levels_failure_releases_everything(doc, message, offset):
    # Failure at the deepest point: every frame with its items is released.
    for make, form in ((glimor.loads, doc), (glimor.loads, doc.decode()), (glimor.Fragment, doc)):
        raises_at(make, form, ValueError, message, offset)


def _lists():
    return _nested_list(DEPTH), "[" * DEPTH + "]" * DEPTH


def _tuples_lists_dicts():
    value, opens, closes = 0, [], []
    for i in range(DEPTH):
        kind = i % 3
        value = (value,) if kind == 0 else [value] if kind == 1 else {"k": value}
        opens.append('{"k":' if kind == 2 else "[")
        closes.append("}" if kind == 2 else "]")
    return value, "".join(reversed(opens)) + "0" + "".join(closes)


def _tuples_and_dicts():
    value = {}
    for i in range(DEPTH):
        value = {"k": value} if i % 2 else (value,)
    return value, '{"k":[' * (DEPTH // 2) + "{}" + "]}" * (DEPTH // 2)


def _parsed_dicts():
    # Dicts and keys as the parser builds them.
    text = '{"a":' * DEPTH + "[]" + "}" * DEPTH
    return glimor.loads(text), text


@pytest.mark.parametrize("check_circular", [True, False])
@pytest.mark.parametrize("make", [_lists, _tuples_lists_dicts, _tuples_and_dicts, _parsed_dicts],
                         ids=["lists", "tuples-lists-dicts", "tuples-and-dicts", "parsed-dicts"])
def test_million_levels_serialize(make, check_circular):
    value, text = make()
    assert glimor.dumps(value, check_circular=check_circular) == text
    assert glimor.dumpb(value, check_circular=check_circular) == text.encode()


def test_million_levels_serialize_failure_at_the_bottom():
    value = [{1}]
    for _ in range(DEPTH):
        value = [value]
    with pytest.raises(ValueError, match="cannot serialize type as JSON: <class 'set'>"):
        glimor.dumps(value)
    deepest = value
    for _ in range(DEPTH):
        deepest = deepest[0]
    deepest[:] = [deepest]  # now a cycle a million levels down
    with pytest.raises(ValueError, match="cycle detected"):
        glimor.dumps(value)
    deepest.clear()


# -- integers past the digit limit ------------------------------------------

@pytest.fixture
def digit_limit():
    """The interpreter's limit, restored afterwards whatever a test sets."""
    limit = sys.get_int_max_str_digits()
    yield limit
    sys.set_int_max_str_digits(limit)


def test_loads_integers_around_the_digit_limit(digit_limit):
    at = "7" * digit_limit
    assert glimor.loads(at) == int(at)
    assert glimor.loads("-" + at) == -int(at)  # the sign is not a digit
    assert glimor.loads(f"[0, 0.{at}7e5]") == [0, float(f"0.{at}7e5")]  # floats have no limit
    for doc in (at + "7", "-" + at + "7", f'{{"a": [1, {at}0]}}'):
        with pytest.raises(ValueError, match="integer string conversion") as info:
            glimor.loads(doc)
        # The error comes after the whole number.
        assert offset_of(info.value) == doc.index(at) + digit_limit + 1
    sys.set_int_max_str_digits(0)
    big = "9" * (digit_limit * 20)
    assert glimor.loads(big) == int(big)


def test_dumps_integers_around_the_digit_limit(digit_limit):
    at = int("8" * digit_limit)
    assert glimor.dumps([at, -at]) == f"[{at},{-at}]"
    assert glimor.dumps({at: 0, -at: 1}) == f'{{"{at}":0,"{-at}":1}}'
    # The list after a leading small number is written on a path of its own.
    for value in (at * 10, -at * 10, {"k": [at * 10]}, [1, at * 10], {at * 10: 1}):
        with pytest.raises(ValueError, match="integer string conversion"):
            glimor.dumps(value)
    sys.set_int_max_str_digits(0)
    huge = 3 ** 100_000
    assert glimor.loads(glimor.dumpb([huge])) == [huge]


def test_fragment_integers_have_no_digit_limit(digit_limit):
    # Fragment converts no integer, so the interpreter's limit never comes up.
    doc = b"[" + b"5" * (digit_limit * 3) + b"]"
    assert glimor.dumpb(glimor.Fragment(doc)) == doc
    exc = raises_at(glimor.loadb, doc, ValueError, None, len(doc) - 1)
    assert "integer string conversion" in str(exc)


# -- repeated keys -------------------------------------------------------------

def _members_one_by_one(pairs):
    d = {}
    for key, value in pairs:
        d[key] = value
    return d


N = 100_000


@pytest.mark.parametrize("pairs", [
    [("a", 1)] * N,
    [("ab"[i % 2], i) for i in range(N)],
    [(f"k{i % 100}", i) for i in range(N)],
    [(f"k{i // 2}", i) for i in range(N)],
    [(f"k{i // 3}", i) for i in range(N)],
    [(f"k{i}", i) for i in range(N)] + [("k0", -1)],
], ids=["one-key", "two-keys", "hundred-keys", "each-twice", "each-thrice", "one-repeat"])
def test_repeated_keys_keep_no_more_than_the_dict_needs(pairs):
    # An object whose members mostly repeat a key must not keep a table
    # sized for all of them: a small document could then hold far more
    # memory than its value needs.
    doc = ("{" + ",".join(f'"{k}":{v}' for k, v in pairs) + "}").encode()
    expected = _members_one_by_one(pairs)
    value = glimor.loadb(doc)
    assert list(value.items()) == list(expected.items())
    assert sys.getsizeof(value) <= 2 * sys.getsizeof(expected)
    hooked = glimor.loadb(b"[" + doc + b"]", object_hook=lambda d: d)[0]
    assert sys.getsizeof(hooked) <= 2 * sys.getsizeof(expected)


# -- malformed UTF-8 ----------------------------------------------------------

# Each byte string is ill-formed by RFC 3629 on its own.
INVALID_UTF8 = [
    b"\x80", b"\xbf", b"\x80\x80",                          # stray continuation bytes
    b"\xc0\x80", b"\xc1\xbf",                               # overlong two-byte forms
    b"\xe0\x80\x80", b"\xe0\x80\xaf", b"\xe0\x9f\xbf",       # overlong three-byte forms
    b"\xf0\x80\x80\x80", b"\xf0\x8f\xbf\xbf",               # overlong four-byte forms
    b"\xed\xa0\x80", b"\xed\xbf\xbf", b"\xed\xa0\xbd\xed\xb8\x80",  # encoded surrogates, a pair too
    b"\xf4\x90\x80\x80", b"\xf7\xbf\xbf\xbf",               # above U+10FFFF
    b"\xf8\x88\x80\x80\x80", b"\xfc\x84\x80\x80\x80\x80",   # five- and six-byte forms
    b"\xfe", b"\xff",
    b"\xc3", b"\xe2\x82", b"\xf0\x9f\x98",                  # truncated
    b"\xc3\x41", b"\xe2\x28\xa1", b"\xf0\x9f\x41\x80",      # a continuation byte missing
]

# Each is well-formed and sits at the edge of a rule above.
VALID_UTF8 = [b"\x7f", b"\xc2\x80", b"\xdf\xbf", b"\xe0\xa0\x80", b"\xed\x9f\xbf", b"\xee\x80\x80",
              b"\xef\xbf\xbf", b"\xf0\x90\x80\x80", b"\xf4\x8f\xbf\xbf"]


def _string_sites(raw):
    """Documents that hold `raw` inside a string (value or key, before and
    after an escape, after a long ASCII run), with the offset just after the
    closing quote of that string."""
    pad = b"a" * 37
    for before, after in [(b"", b""), (pad, b""), (b"", pad), (b"\\n", b""), (b"", b"\\u00e9"), (pad, b"\\t" + pad)]:
        s = b'"' + before + raw + after + b'"'
        yield s, len(s)
        doc = b'[1, {"k": ' + s + b"}]"
        yield doc, doc.index(s) + len(s)
        doc = b'{"x": 0, ' + s + b": 1}"
        yield doc, doc.index(s) + len(s)


@pytest.mark.parametrize("raw", INVALID_UTF8, ids=lambda b: b.hex())
def test_invalid_utf8_in_strings(raw):
    # The parsers leave the decoding to the interpreter, whose
    # UnicodeDecodeError gets the offset; Fragment checks on its own and
    # reports a plain ValueError at the same offset.
    for doc, offset in _string_sites(raw):
        for load in (glimor.loadb, glimor.loads):
            raises_at(load, doc, UnicodeDecodeError, None, offset)
        exc = raises_at(glimor.Fragment, doc, ValueError, "invalid UTF-8 encoding", offset)
        assert type(exc) is ValueError
        assert glimor.dumpb(glimor.Fragment(doc, validate=False)) == doc
    # Outside a string no such byte can start a value.
    for make in (glimor.loadb, glimor.Fragment):
        raises_at(make, b"[" + raw + b"]", ValueError, "expected a JSON value", 1)


@pytest.mark.parametrize("raw", VALID_UTF8, ids=lambda b: b.hex())
def test_valid_utf8_edges(raw):
    for doc, _ in _string_sites(raw):
        text = doc.decode()
        assert glimor.loadb(doc) == glimor.loads(text) == json.loads(text)
        assert glimor.dumpb(glimor.Fragment(doc)) == doc


# -- hooks --------------------------------------------------------------------

def test_loads_hook_reentrant_and_identity():
    calls = []

    def hook(d):
        calls.append(d)
        if "inner" in d:
            # A parse inside a parse, with its own hook and its own failure.
            with pytest.raises(ValueError):
                glimor.loads(d["inner"] + "]", object_hook=hook)
            return glimor.loads(d["inner"], object_hook=hook)
        return d

    result = glimor.loads('[{"inner": "[{\\"x\\": 1}]"}, {"y": 2}]', object_hook=hook)
    assert result == [[{"x": 1}], {"y": 2}]
    assert result[1] is calls[-1]  # the hook's own return value, not a copy


def test_dumps_hook_drops_the_last_reference_to_its_argument():
    # The hook empties the list it is called from, so only the serializer
    # keeps the current item alive; a missing reference is a use after free.
    class Thing:
        def __init__(self, payload):
            self.payload = payload

    owner = [Thing("x" * 100), Thing("y" * 100), 3]

    def hook(v):
        owner.clear()
        gc.collect()
        return v.payload

    assert glimor.dumps(owner, object_hook=hook) == '["' + "x" * 100 + '"]'

    box = {"a": Thing([1, 2]), "b": 2}

    def hook_dict(v):
        box["a"] = None  # replace the value under the serializer's feet
        gc.collect()
        return v.payload

    assert glimor.dumps(box, object_hook=hook_dict) == '{"a":[1,2],"b":2}'


def test_dumps_code_run_for_an_item_drops_its_container():
    # Python code that runs while an item is written (a metaclass's __str__
    # for the message about its type, the __eq__ of an OrderedDict's keys)
    # empties the list that holds the item, leaving only the serializer to
    # keep it alive.
    class Meta(type):
        def __str__(cls):
            owner.clear()
            gc.collect()
            return "Strange"

    class Strange(metaclass=Meta):
        pass

    owner = [Strange()]
    with pytest.raises(ValueError, match="^cannot serialize type as JSON: Strange$"):
        glimor.dumps(owner)

    class Key(str):
        # Equal hashes make the lookup of one key compare it with the other.
        def __hash__(self):
            return 1

        def __eq__(self, other):
            owner.clear()
            gc.collect()
            return str.__eq__(self, other)

    for dump in (glimor.dumps, glimor.dumpb):
        owner = [collections.OrderedDict([(Key("a"), [1]), (Key("b"), 2)])]
        assert json.loads(dump(owner)) == [{"a": [1], "b": 2}]


def test_dumps_hook_reentrant():
    class Odd:
        pass

    def hook(v):
        # A serialization inside a serialization, failing and succeeding.
        with pytest.raises(ValueError):
            glimor.dumps([Odd()])
        return glimor.loads(glimor.dumps({"nested": [1, 2]}))

    assert glimor.dumps([Odd(), {"k": Odd()}], object_hook=hook) == '[{"nested":[1,2]},{"k":{"nested":[1,2]}}]'


# -- Python code that frees or changes what the walk holds ---------------------
#
# Each case is a call whose Python code (a key's __hash__ or __eq__, a hook,
# a finalizer, an argument's conversion) reaches for what the call is using:
# the containers being written, and whatever gc.get_referrers finds beside
# them. The call must end in one of the outcomes listed: the text of what
# the containers held, or the RuntimeError of a dict that changed while it
# was open; never a crash (the sanitizer run is the judge of that), never a
# dict written short without an error.

_CHANGED = [("error", RuntimeError, "dictionary changed size during iteration"),
            ("error", RuntimeError, "dictionary keys changed during iteration")]


def _lists_holding(x):
    """The lists that gc.get_referrers finds holding x: the caller's, and
    any list a serializer might keep of its own."""
    return [r for r in gc.get_referrers(x) if type(r) is list]


def _key_freed_in_its_lookup():
    # The key's own hash empties every list that holds it and deletes it
    # from the dict, once some list holds it: a key list of the walk's own
    # was the last holder of the key it was about to write.
    class Key(str):
        armed = False

        def __hash__(self):
            if Key.armed and str.__eq__(self, "k2"):
                lists = _lists_holding(self)
                if lists:
                    Key.armed = False
                    del od[self]
                    for r in lists:
                        r.clear()
            return 1

        def __eq__(self, other):
            return str.__eq__(self, other)

    od = collections.OrderedDict()
    od[Key("k1")] = 1
    od[Key("k2")] = 2
    Key.armed = True
    return od, {}, [("ok", '{"k1":1,"k2":2}'), *_CHANGED]


def _key_list_emptied_by_hook():
    # A hook empties every list that holds an entry's key while the dict
    # is open: the dict was written short, as a success.
    class Opaque:
        pass

    key = "".join(["b", "!"])
    od = collections.OrderedDict([("a", Opaque()), (key, 2), ("c", 3)])

    def hook(v):
        for r in _lists_holding(key):
            r.clear()
        return "x"
    return od, {"object_hook": hook}, [("ok", '{"a":"x","b!":2,"c":3}'), *_CHANGED]


def _colliding_keys(action):
    """An OrderedDict of three keys with one hash, so that each lookup
    compares the key with the others; the first comparison in a lookup of
    the serializer's runs action(od). The dict's own iterator, which hashes
    each key once when the dict is opened, is spared: the interpreter's
    OrderedDict iterator itself crashes when a comparison clears the dict
    under it."""
    class Key(str):
        hashes = None

        def __hash__(self):
            if Key.hashes is not None:
                Key.hashes += 1
            return 7

        def __eq__(self, other):
            if Key.hashes is not None and Key.hashes > 3:
                Key.hashes = None
                action(od)
                gc.collect()
            return str.__eq__(self, other)

    od = collections.OrderedDict((Key(k), [i]) for i, k in enumerate(("a", "b", "c")))
    Key.hashes = 0
    return od


def _key_deletes_itself():
    od = _colliding_keys(lambda od: od.popitem(last=False))
    return [od, 1], {}, _CHANGED


def _key_clears_its_dict():
    od = _colliding_keys(collections.OrderedDict.clear)
    return {"o": od}, {}, _CHANGED


def _key_replaced_keeping_size():
    def rename(od):
        for key in list(od):
            if str.__eq__(key, "c"):
                del od[key]
        od["z"] = None
    od = _colliding_keys(rename)
    return od, {}, _CHANGED


class _Dying(float):
    """A float whose finalizer runs `on_death`, when the serializer drops
    the last reference to it (a hook's result that nothing else holds)."""

    def __del__(self):
        self.on_death()


def _finalizer_empties_open_list():
    outer = [None, 2, 3]

    class Opaque:
        pass

    outer[0] = Opaque()

    def hook(v):
        result = _Dying(1.5)
        result.on_death = outer.clear
        return result
    return outer, {"object_hook": hook}, [("ok", "[1.5]")]


def _finalizer_shrinks_open_dict():
    outer = {"a": None, "b": 2}

    class Opaque:
        pass

    outer["a"] = Opaque()

    def hook(v):
        result = _Dying(1.5)
        result.on_death = lambda: outer.pop("b")
        return result
    return outer, {"object_hook": hook}, _CHANGED[:1]


def _finalizer_of_a_dropped_key():
    # A key that the hook deleted from its OrderedDict lives on in the
    # walk's keys alone; its finalizer runs when the dict closes, and
    # empties the list that holds the dict.
    class Key(str):
        def __del__(self):
            outer.clear()

    class Opaque:
        pass

    od = collections.OrderedDict([(Key("a"), 1), ("b", Opaque())])
    outer = [od, "after"]

    def hook(v):
        od.popitem(last=False)
        od["c"] = 3  # the size kept
        return 0
    return outer, {"object_hook": hook}, [("ok", '[{"a":1,"b":0}]'), *_CHANGED]


HOSTILE_DUMPS = {
    "ordered key freed in its lookup": _key_freed_in_its_lookup,
    "ordered key list emptied by a hook": _key_list_emptied_by_hook,
    "ordered key deletes itself in a lookup": _key_deletes_itself,
    "ordered dict cleared in a lookup": _key_clears_its_dict,
    "ordered key replaced in a lookup": _key_replaced_keeping_size,
    "finalizer empties an open list": _finalizer_empties_open_list,
    "finalizer shrinks an open dict": _finalizer_shrinks_open_dict,
    "finalizer of a dropped ordered key": _finalizer_of_a_dropped_key,
}


@pytest.mark.parametrize("check_circular", [True, False])
@pytest.mark.parametrize("name", list(HOSTILE_DUMPS))
def test_dumps_survives_code_that_frees_what_it_holds(name, check_circular):
    for dump in (glimor.dumps, lambda v, **kw: glimor.dumpb(v, **kw).decode(), dump_text):
        value, kwargs, allowed = HOSTILE_DUMPS[name]()
        got = outcome(lambda: dump(value, check_circular=check_circular, **kwargs))
        assert got in allowed
        del value, kwargs
        gc.collect()


def test_walk_keeps_nothing_python_can_find():
    # While the hook runs inside an open OrderedDict, inside a list, the
    # only holders of a key are the dict and this frame, and no list or
    # tuple holds the open containers but the caller's own.
    class Opaque:
        pass

    seen = []

    def hook(v):
        for key in collections.OrderedDict.__iter__(inner):
            seen.append([r for r in gc.get_referrers(key) if r is not inner and not inspect.isframe(r)])
        seen.append([r for r in gc.get_referrers(inner) if type(r) in (list, tuple) and r is not outer])
        return 0

    inner = collections.OrderedDict((f"key{i}", Opaque() if i == 1 else i) for i in range(3))
    outer = [inner]
    for dump in (glimor.dumps, glimor.dumpb):
        seen.clear()
        assert json.loads(dump(outer, object_hook=hook)) == [{"key0": 0, "key1": 0, "key2": 2}]
        assert seen == [[], [], [], []]


class _FakeNumpyBool:
    """A type that calls itself numpy's bool, accepted for a flag through its
    own __bool__, which runs `action`."""

    def __bool__(self):
        self.action()
        gc.collect()
        return True


_FakeNumpyBool.__module__ = "numpy"
_FakeNumpyBool.__name__ = _FakeNumpyBool.__qualname__ = "bool_"


class _ClearingIndex:
    """An int-like depth_limit whose __index__ empties every dict that
    holds it, such as the keyword dict of the call."""

    def __index__(self):
        for r in gc.get_referrers(self):
            if type(r) is dict:
                r.clear()
        gc.collect()
        return 100


def test_argument_conversion_that_empties_the_keywords():
    # The keyword dict a call was made with may be emptied by a conversion:
    # the arguments converted before it, and the value, stay in use.
    made = glimor.Fragment(**{"bytes": b"".join([b"[1, ", b"2]"]), "depth_limit": _ClearingIndex()})
    assert glimor.dumpb(made) == b"[1, 2]"
    text = "".join(['{"a": [', '1]}'])
    assert glimor.loads(**{"json": text, "depth_limit": _ClearingIndex()}) == {"a": [1]}
    flag = _FakeNumpyBool()
    kwargs = {"value": [["".join(["x", "\u20ac"])], {"k": 1}], "check_circular": flag}
    flag.action = kwargs.clear
    assert glimor.dumps(**kwargs) == '[["x\u20ac"],{"k":1}]'


def test_loads_hook_results_with_finalizers():
    # A hook's results live in the parser's own storage until their dict
    # is made, where a repeated key drops one, or until a failure drops them
    # all; their finalizers may empty what they reach, with an exception
    # pending in the parser or not.
    found = []

    class Dying:
        def __del__(self):
            for r in gc.get_referrers(Dying):
                if type(r) is list and r is not found:
                    r.clear()
            found.append(1)

    def hook(d):
        return Dying() if "d" in d else d

    assert glimor.loads('{"a": {"d": 1}, "a": {"e": 2}}', object_hook=hook) == {"a": {"e": 2}}
    for doc in ('[{"d": 1}, {"d": 2}, x]', '[{"d": 1}, {"d": 2}, {"boom": 1}]'):
        def failing(d):
            if "boom" in d:
                raise CustomError("boom")
            return hook(d)
        with pytest.raises((ValueError, CustomError)):
            glimor.loads(doc, object_hook=failing)
    assert len(found) == 5


# -- file objects ---------------------------------------------------------------

class CustomError(Exception):
    pass


class Reader:
    def __init__(self, make):
        self.make = make
        self.calls = 0

    def read(self):
        self.calls += 1
        return self.make()


def _raise():
    raise CustomError("read")


@pytest.mark.parametrize("make, exc_type", [
    (_raise, CustomError),
    (lambda: None, TypeError),
    (lambda: 42, TypeError),
    (lambda: bytearray(b"[1]"), TypeError),
    (lambda: memoryview(b"[1]"), TypeError),
    (lambda: io.BytesIO(b"[1]"), TypeError),
    (lambda: "[\ud800]", UnicodeEncodeError),
    (lambda: b"[1, 2", ValueError),
    (lambda: glimor.load(Reader(_raise)), CustomError),  # read() that itself loads and fails
])
def test_load_with_hostile_read(make, exc_type):
    reader = Reader(make)
    with pytest.raises(exc_type):
        glimor.load(reader)
    assert reader.calls == 1


def test_load_with_read_that_is_not_a_method():
    class NotCallable:
        read = 5

    class Missing:
        pass

    with pytest.raises(TypeError):
        glimor.load(NotCallable())
    with pytest.raises(AttributeError):
        glimor.load(Missing())
    nested = Reader(lambda: glimor.dumpb([1]))
    assert glimor.load(Reader(lambda: b'{"a": %s}' % str(glimor.load(nested)).encode())) == {"a": [1]}


@pytest.mark.parametrize("write, exc_type", [
    (lambda self, text: (_ for _ in ()).throw(CustomError("write")), CustomError),
    (lambda self, text: glimor.dump({1}, self), ValueError),  # write() that itself dumps and fails
    (5, TypeError),
    (lambda self: None, TypeError),  # write() without a parameter for the text
])
def test_dump_with_hostile_write(write, exc_type):
    cls = type("File", (), {"write": write})
    with pytest.raises(exc_type):
        glimor.dump([1, "x", {"k": None}], cls())


def test_dump_write_that_keeps_and_mutates_state():
    kept = []

    class File:
        def write(self, text):
            kept.append(text)
            value.append("after")  # the value changes once written: no effect
            return object()

    value = [1, 2]
    assert glimor.dump(value, File()) is None
    assert kept == ["[1,2]"]


# -- threads -------------------------------------------------------------------

def test_threads_share_data_while_hooks_yield():
    """Several threads parse and serialize the same objects at once; every
    hook call hands the lock to another thread, so the calls interleave at
    every object of every document."""
    doc = ('[' + ','.join('{"id": %d, "tags": ["a", "b\\n", "\\u00e9"], "v": [%d.5, null, true], "o": {"k": {}}}'
                          % (i, i) for i in range(60)) + ']').encode()
    expected = glimor.loads(doc)

    class Tagged:
        def __init__(self, n):
            self.n = n

    shared = {"rows": expected, "extras": [Tagged(i) for i in range(40)], "text": "x" * 1000}

    def load_hook(d):
        time.sleep(0)
        return d

    def dump_hook(v):
        time.sleep(0)
        return {"tagged": v.n}

    dumped = glimor.dumps(shared, object_hook=dump_hook)
    errors = []
    start = threading.Barrier(6)

    def worker(k):
        try:
            start.wait()
            for _ in range(10):
                assert glimor.loads(doc, object_hook=load_hook) == expected
                assert glimor.loads(doc.decode(), object_hook=load_hook, depth_limit=10) == expected
                assert glimor.dumps(shared, object_hook=dump_hook) == dumped
                assert glimor.dumpb(shared, object_hook=dump_hook) == dumped.encode()
                with pytest.raises(ValueError):
                    glimor.loads(doc[:-1], object_hook=load_hook)
        except BaseException as e:  # noqa: BLE001 - reported by the main thread
            errors.append((k, e))

    old = sys.getswitchinterval()
    sys.setswitchinterval(1e-4)
    try:
        threads = [threading.Thread(target=worker, args=(k,)) for k in range(6)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        sys.setswitchinterval(old)
    assert not errors, errors
    assert shared["rows"] == expected  # nobody changed the shared data
