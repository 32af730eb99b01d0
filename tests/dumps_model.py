"""The serializer's output written out in plain Python: what dumps, dumpb
and dump make of a value, or the exception they raise, for the tests and
for the through_dumps fuzz harness (fuzz/dumps_checks.py).

    dumpb(value, object_hook=None, check_circular=True) -> bytes
    dumps(value, object_hook=None, check_circular=True) -> str

Each raises what glimor raises (same class, same message): the model runs
the same walk in the same order, so a hook is called for the same values
at the same moments and sees the same containers, and any change it makes
to them is met where glimor meets it. A value that has a hook must
therefore be built afresh for each call that is compared.

The walk: containers are written item by item, a list up to the smaller
of its length when it was opened and its length now (so a list that a
hook shortens ends early and items it adds are not written), a dict in
the order of its keys when it was opened, each value read when it is
reached; a dict whose size differs from its size at opening, when the
walk comes back to it, fails. With check_circular, a list, tuple or dict
met while it is open fails with "cycle detected", and so does a value met
again inside the result of the hook it was given to.

Python code that the walk runs (a hook, an OrderedDict's keys' __hash__
and __eq__, a finalizer) may reach for what the walk holds, through
gc.get_referrers too: the model keeps its own state in tuples and a deque,
which such code cannot empty, reads a dict's values from its table without
hashing a key, and drops a hook's result once it is written, as glimor
does, so that the code meets the same containers at the same moments.

Outside the model: a plain dict whose keys a hook replaces while it is
open, leaving its size as it was (which entry comes next then depends on
the interpreter's table, so the model refuses with ModelLimit), and a cycle
with check_circular=False (glimor nests without end until memory runs
out). A Fragment's bytes cannot be read from Python: they are taken from
fragment_bytes(fragment), by default the one-value dumpb of the Fragment,
which tests/test_fragment.py pins down.
"""

import collections
import math
import re

import glimor
from stdlib_text import float_text as stdlib_float_text


class ModelLimit(Exception):
    """The value does something whose outcome the model does not know."""


def float_text(x):
    """The shortest text that reads back as x (a float or a subclass, by its
    stored value), in glimor's layout."""
    x = float.__float__(x)
    if math.isnan(x) or math.isinf(x):
        raise ValueError("non-finite floating point number")
    return stdlib_float_text(x)


def int_text(v):
    # The base repr: a subclass's own __repr__ is never used. Past the
    # interpreter's digit limit this raises its ValueError.
    return int.__repr__(v)


def _escape_byte(b):
    if b == 0x22:
        return b'\\"'
    if b == 0x5C:
        return b"\\\\"
    if b < 0x20:
        return b"\\u00%02x" % b
    return bytes((b,))


_ESCAPED = [_escape_byte(b) for b in range(256)]
_SPECIAL = re.compile(rb'["\\\x00-\x1f]')


def str_text(s):
    """The JSON string of a str (or subclass): its UTF-8 bytes, with only
    the quotation mark, the backslash and the control characters escaped,
    those as \\u00XX. A lone surrogate raises the interpreter's
    UnicodeEncodeError."""
    data = str.encode(s, "utf-8")
    return b'"' + _SPECIAL.sub(lambda m: _ESCAPED[m.group()[0]], data) + b'"'


def type_text(t):
    return str(t)


def key_text(k):
    """A dict key's JSON string."""
    t = type(k)
    if issubclass(t, str):
        return str_text(k)
    if k is True:
        return b'"true"'
    if k is False:
        return b'"false"'
    if issubclass(t, int):
        return b'"' + int_text(k).encode() + b'"'
    if k is None:
        return b'"null"'
    raise ValueError("cannot serialize key type: " + type_text(type(k)))


def _ordered_keys(d):
    # A tuple: the keys' __hash__ and __eq__ may empty every list that
    # gc.get_referrers finds holding them, and the walk's own must not be
    # one, as glimor's is not.
    if issubclass(type(d), collections.OrderedDict):
        # Its own linked order, never a subclass's __iter__.
        return tuple(collections.OrderedDict.__iter__(d))
    return tuple(dict.keys(d))


def _same_keys(d, keys):
    # By identity: comparing keys would run their __eq__, which glimor
    # never does for a dict read from its table.
    now = tuple(dict.keys(d))
    return len(now) == len(keys) and all(a is b for a, b in zip(now, keys))


_PLAIN_HASHES = (str.__hash__, int.__hash__, object.__hash__)


def _value_of(d, key):
    """The value of key in a dict read from its table. glimor hashes no key
    there, so a key whose own __hash__ might do something is found by
    identity instead."""
    if type(key).__hash__ in _PLAIN_HASHES:
        return dict.get(d, key, _MISSING)
    for k, v in dict.items(d):
        if k is key:
            return v
    return _MISSING


_MISSING = object()


class _Sequence:
    __slots__ = ("container", "is_tuple", "length", "next")

    def __init__(self, container, is_tuple):
        self.container = container
        self.is_tuple = is_tuple
        self.length = (tuple if is_tuple else list).__len__(container)
        self.next = 0


class _Mapping:
    __slots__ = ("container", "keys", "size", "next", "ordered", "checked")

    def __init__(self, d, calls):
        self.container = d
        self.ordered = issubclass(type(d), collections.OrderedDict)
        self.checked = calls  # hook calls made when its keys were last compared
        self.size = dict.__len__(d)
        self.keys = _ordered_keys(d)
        self.next = 0


class _Replaced:
    """The value given to the hook, open while its result is written."""
    __slots__ = ("value",)

    def __init__(self, value):
        self.value = value


def _default_fragment_bytes(fragment):
    return glimor.dumpb(fragment)


def dumpb(value, object_hook=None, check_circular=True, fragment_bytes=_default_fragment_bytes):
    out = bytearray()
    frames = []  # _Sequence, _Mapping and _Replaced, innermost last
    # With check_circular: what is open, innermost last. Not a list, which
    # code run by the walk could find holding a container and empty.
    open_ids = collections.deque()
    open_count = collections.Counter()  # the same by identity; each is alive while open

    def is_open(v):
        return open_count[id(v)] > 0

    def push_open(v):
        open_ids.append(v)
        open_count[id(v)] += 1

    def pop_open():
        open_count[id(open_ids.pop())] -= 1

    calls = 0  # hook calls so far
    current = value
    from_hook = False
    pending = True  # current is still to be written
    while True:
        if pending:
            v = current
            pending = False
            current = None
            t = type(v)
            if v is None:
                out += b"null"
            elif v is True:
                out += b"true"
            elif v is False:
                out += b"false"
            elif issubclass(t, str):
                out += str_text(v)
            elif issubclass(t, int):
                out += int_text(v).encode()
            elif issubclass(t, (list, tuple, dict)):
                if check_circular and is_open(v):
                    raise ValueError("cycle detected")
                if issubclass(t, dict):
                    out += b"{"
                    frames.append(_Mapping(v, calls))
                else:
                    out += b"["
                    frames.append(_Sequence(v, issubclass(t, tuple)))
                if check_circular:
                    push_open(v)
            elif issubclass(t, float):
                out += float_text(v).encode()
            elif issubclass(t, glimor.Fragment):
                out += fragment_bytes(v)
            elif from_hook or object_hook is None:
                raise ValueError("cannot serialize type as JSON: " + type_text(t))
            else:
                if check_circular and is_open(v):
                    raise ValueError("cycle detected")
                calls += 1
                result = object_hook(v)
                frames.append(_Replaced(v))
                if check_circular:
                    push_open(v)
                current = result
                # What the walk no longer needs is dropped where glimor
                # drops it, for a finalizer to run at the same moment.
                result = v = None
                pending = True
                from_hook = True
                continue
            from_hook = False
            v = None
        # Resume the innermost open container, or finish.
        if not frames:
            return bytes(out)
        top = frames[-1]
        if isinstance(top, _Replaced):
            # The hook's result is written: the value it replaced is closed.
            frames.pop()
            if check_circular:
                pop_open()
            continue
        if isinstance(top, _Sequence):
            bound = top.length if top.is_tuple else min(top.length, list.__len__(top.container))
            if top.next < bound:
                getitem = tuple.__getitem__ if top.is_tuple else list.__getitem__
                current = getitem(top.container, top.next)
                if top.next:
                    out += b","
                top.next += 1
                pending = True
                continue
            out += b"]"
        else:
            d = top.container
            if dict.__len__(d) != top.size:
                raise RuntimeError("dictionary changed size during iteration")
            # Compared after every hook call, and always for a small dict,
            # whose keys' own code or a finalizer may have replaced them.
            if not top.ordered and (top.checked != calls or top.size <= 64):
                if not _same_keys(d, top.keys):
                    raise ModelLimit("a dict's keys were replaced while it was open, its size kept")
                top.checked = calls
            if top.next < len(top.keys):
                key = top.keys[top.next]
                # An OrderedDict's value is looked up (its key hashed and
                # compared), a dict's read from its table.
                item = dict.get(d, key, _MISSING) if top.ordered else _value_of(d, key)
                if item is _MISSING:
                    raise RuntimeError("dictionary keys changed during iteration")
                if top.next:
                    out += b","
                top.next += 1
                out += key_text(key) + b":"
                current = item
                pending = True
                continue
            out += b"}"
        frames.pop()
        top = None
        if check_circular:
            pop_open()


def dumps(value, object_hook=None, check_circular=True, fragment_bytes=_default_fragment_bytes):
    # The text is decoded as a whole: a Fragment that is not UTF-8 fails
    # here as the interpreter's decoder reports it.
    return dumpb(value, object_hook, check_circular, fragment_bytes).decode("utf-8")
