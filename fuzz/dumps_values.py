"""Turns fuzz input bytes into a value for the serializer, with the
object_hook and check_circular to call it with: build(data) -> Built.

Every input makes some value (the bytes are read as a stream of choices;
the end of the input reads as zeros, which close everything), built from
every kind the serializer accepts or must refuse: None, bools, ints of
every size (past the interpreter's digit limit too), floats of any bits,
strs of every width with escapes and lone surrogates, lists, tuples, dicts
and OrderedDicts and subclasses of each and of str, int and float, dict
keys of every kind, Fragments made with and without validation from valid
and invalid bytes, values that only a hook can write (Odd, carrying what
the hook does with it: return a value, raise, return itself, keep its
argument, change a container while it is written), cycles, deep nesting,
and hostile code: keys whose __hash__ or __eq__ (armed once the value is
built) empty the lists that gc.get_referrers finds holding them, delete
themselves from their dicts or change a container, and hook results whose
finalizer changes a container when the serializer drops them.

Building is deterministic: the same bytes give the same value, so each
call that is compared gets a fresh one (a hook changes what it is given).
Cycles, and hook results that hold what they replace, are made only with
check_circular, without which glimor would nest them without end.

encode(value) is the other way, for the seeds: the bytes that build a
value, for values made of the plain kinds.
"""

import collections
import enum
import gc
import struct


class HookError(Exception):
    """What a hook raises when it is told to."""


class Odd:
    """A value only a hook can write; `act(hook_state)` is what the hook does."""

    def __init__(self, act):
        self.act = act


class Hollow:
    """Unsupported without a hook action of its own: the default applies."""


class HostileKey(str):
    """A key whose __hash__ or __eq__, on its `at`-th call once armed, runs
    act(key). Its hash is its text's, or 7 for every colliding key, whose
    lookups then compare it with the others."""

    def __hash__(self):
        self._tick(True)
        return 7 if self.collide else str.__hash__(self)

    def __eq__(self, other):
        self._tick(False)
        return str.__eq__(self, other)

    def _tick(self, hashing):
        # A comparison may run inside the interpreter's OrderedDict
        # iterator, which crashes when the dict changes under its lookup:
        # only a hash changes dicts.
        if not self.armed or (not hashing and not self.from_eq):
            return
        self.calls += 1
        if self.calls == self.at:
            self.armed = False
            self.act(self)


def _empty_lists_holding(x):
    for r in gc.get_referrers(x):
        if type(r) is list:
            list.clear(r)
    gc.collect()


def _delete_from_dicts(x):
    for r in gc.get_referrers(x):
        if type(r) in (dict, collections.OrderedDict) and dict.__contains__(r, x):
            _del(r, x)


class Dying(float):
    """A hook's result whose finalizer, run when the serializer drops it
    once written, runs `on_death`."""

    def __del__(self):
        self.on_death()


class SubList(list):
    def __iter__(self):
        return iter(())

    def __len__(self):
        return 0


class SubTuple(tuple):
    def __iter__(self):
        return iter(())

    def __len__(self):
        return 0


class SubDict(dict):
    def __iter__(self):
        return iter(())

    def items(self):
        return []

    def keys(self):
        return []

    def __getitem__(self, key):
        raise KeyError(key)

    def __len__(self):
        return 0


class SubOrdered(collections.OrderedDict):
    def __iter__(self):
        return iter(reversed(list(super().__iter__())))


class SubStr(str):
    def __str__(self):
        return "other"


class SubInt(int):
    def __repr__(self):
        return "other"

    __str__ = __repr__


class SubFloat(float):
    def __repr__(self):
        return "other"


class Level(enum.IntEnum):
    LOW = -1
    HIGH = 2**70


INT_EDGES = [0, 1, -1, 2**31 - 1, -(2**31), 2**53, 2**53 + 1, 2**63 - 1, -(2**63), 2**63, -(2**63) - 1,
             2**64 - 1, 2**64, -(2**64), 10**18, 10**19, -(10**19), 10**30]
FLOAT_EDGES = [0.0, -0.0, float("nan"), float("inf"), float("-inf"), 5e-324, -5e-324, 2.2250738585072014e-308,
               2.225073858507201e-308, 1.7976931348623157e308, 1e16, 1e15, 9999999999999998.0, 1e-5, 1e-6, 0.0001,
               1.2345e-5, 0.1, 0.5, 123.456, 0.30000000000000004, 2.0**63, 1e22, 1e23, 1e100, -2.5e-10,
               123456789012345680.0, 9007199254740993.0, 1.5e16, 100.0]
# Characters by width, escapes and surrogates: one byte picks one.
CHARS = ("\x00\x01\x08\x09\x0a\x0c\x0d\x1f \"\\/'aAz09{}[]:,\x7f"
         "\x80\xa0\xe9\xff"
         "\u0100\u0152\u2028\u2029\u20ac\u8a9e\ufeff\uffff"
         "\U0001f600\U00010000\U0010ffff"
         "\ud800\udbff\udc00\udfff\ud83d\ude00")
FRAGMENTS = [b"1", b" 1 ", b'{"a": [1, 2]}', b"[]", b'"\xc3\xa9"', b"null", b"-0.5e3", b"[[[]]]",
             b'{"k":{"\\u00e9":"\\ud83d\\ude00"}}', b"", b"1, 2", b'"\xff"', b"\xff[", b"[1,", b"\xe2\x82",
             b'"\xed\xa0\x80"', b"\x00"]


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def byte(self):
        if self.pos >= len(self.data):
            return 0
        self.pos += 1
        return self.data[self.pos - 1]

    def take(self, n):
        chunk = self.data[self.pos:self.pos + n]
        self.pos += len(chunk)
        return chunk + bytes(n - len(chunk))

    def left(self):
        return self.pos < len(self.data)


class Built:
    """A value and how to call the serializer with it."""

    def __init__(self):
        self.value = None
        self.check_circular = True
        self.hook = None
        self.fragments = {}  # id -> (Fragment, its bytes), for the model
        self.kept = []  # what hooks kept of their arguments
        self.hostile = []  # keys to arm once the value is built

    def fragment_bytes(self, fragment):
        return self.fragments[id(fragment)][1]


MAX_NESTING = 60  # of values decoded one inside another; deep ones are made apart
MAX_REPEATS = 6  # values used twice, each of which may double the output
# The most characters of long runs and levels of deep nesting in one value,
# so that every input is judged in a few milliseconds: the model walks each
# level in Python, and a fuzzer keeps every input that nests a little
# deeper. Thousands of levels are past every limit the walk has inside
# (stacks growing, the index of open containers); the tests go deeper.
MAX_LONG_TEXT = 100_000
MAX_DEEP = 4_000

Pair = collections.namedtuple("Pair", "a b")


def _ordered(c):
    return isinstance(c, collections.OrderedDict)


def _set(c, k, v):
    # An OrderedDict keeps its order beside the table: only its own
    # methods keep the two together.
    (collections.OrderedDict if _ordered(c) else dict).__setitem__(c, k, v)


def _del(c, k):
    (collections.OrderedDict if _ordered(c) else dict).__delitem__(c, k)


def _clear(c):
    (collections.OrderedDict if _ordered(c) else dict).clear(c)


class Builder:
    def __init__(self, data):
        self.r = Reader(data)
        self.built = Built()
        self.enclosing = []  # containers being filled, innermost last
        self.containers = []  # every list and dict made, for hooks to change
        self.last = None  # the last value made, for repeats
        self.repeats = 0
        self.fresh = 0  # for keys that no dict holds yet
        self.depth = 0
        self.long_text = 0
        self.deep_levels = 0

    # --- scalars -----------------------------------------------------------

    def integer(self):
        b = self.r.byte()
        kind = b % 4
        if kind == 0:
            return int.from_bytes(self.r.take(1), "little", signed=True)
        if kind == 1:
            return INT_EDGES[self.r.byte() % len(INT_EDGES)] + (b >> 2) % 3 - 1
        if kind == 2:
            return int.from_bytes(self.r.take(1 + self.r.byte() % 40), "little", signed=True)
        # Around the interpreter's digit limit (4300 digits by default).
        digits = 4290 + self.r.byte() % 20
        return (10 ** (digits - 1) + self.r.byte()) * (-1 if b & 4 else 1)

    def real(self):
        b = self.r.byte()
        if b & 1:
            return struct.unpack("<d", self.r.take(8))[0]
        return FLOAT_EDGES[(b >> 1) % len(FLOAT_EDGES)]

    def text(self):
        b = self.r.byte()
        n = b % 32
        chars = []
        for _ in range(n):
            c = self.r.byte()
            if c < len(CHARS):
                chars.append(CHARS[c])
            elif c < 0xF0:
                chars.append(chr(0x20 + c % 0x5F))  # printable ASCII
            else:
                chars.append(chr(int.from_bytes(self.r.take(3), "little") % 0x110000))
        s = "".join(chars)
        if b & 0x20:  # a long run: the block-wise paths
            times = 1 + self.r.byte()
            if self.long_text + times * len(s) <= MAX_LONG_TEXT:
                self.long_text += times * len(s)
                s *= times
        return s

    def fragment(self):
        # Imported here: make_seeds.py uses encode() without glimor.
        import glimor

        b = self.r.byte()
        if b & 1:
            data = FRAGMENTS[(b >> 2) % len(FRAGMENTS)]
        else:
            data = self.r.take(self.r.byte() % 24)
        f = None
        if b & 2:
            try:
                f = glimor.Fragment(data)
            except ValueError:
                pass
        if f is None:
            f = glimor.Fragment(data, validate=False)
        self.built.fragments[id(f)] = (f, data)
        return f

    # --- keys --------------------------------------------------------------

    def key(self):
        b = self.r.byte()
        kind = b % 16
        if kind < 6:
            return self.text()
        if kind == 6:
            return SubStr(self.text())
        if kind == 7:
            return (True, False, None)[(b >> 4) % 3]
        if kind == 8:
            return self.integer()
        if kind == 9:
            return (Level.LOW, Level.HIGH, SubInt(self.integer()))[(b >> 4) % 3]
        if kind == 10:
            return self.real()  # refused
        if kind == 11:
            return (1, "t")  # refused
        if kind == 12:
            return frozenset({self.r.byte()})  # refused
        if kind == 13:
            return b"k"  # refused
        if kind == 14:
            return self.fragment()  # refused
        if b & 16:
            return self.hostile_key()
        return Hollow()  # refused

    def hostile_key(self):
        b = self.r.byte()
        k = HostileKey(self.text())
        k.collide = bool(b & 1)
        k.from_eq = bool(b & 2)
        k.at = 1 + (b >> 2) % 8
        k.calls = 0
        k.armed = False
        how = (b >> 5) % 4
        if how == 0:
            k.act = _empty_lists_holding
        elif how == 1 and not k.from_eq:
            k.act = _delete_from_dicts
        elif how == 2 and not k.from_eq:
            change = self.mutation()
            k.act = lambda key: change()
        else:
            k.act = lambda key: gc.collect()
        self.built.hostile.append(k)
        return k

    def fresh_key(self):
        self.fresh += 1
        return f"fresh{self.fresh}"

    # --- containers --------------------------------------------------------

    def items(self, n):
        return [self.value() for _ in range(n)]

    def entries(self, d, n):
        for _ in range(n):
            k = self.key()
            _set(d, k, self.value())

    def container(self, kind):
        """kind 0 list, 1 tuple, 2 dict; the flavour picks a subclass."""
        b = self.r.byte()
        n = b % 12
        flavour = b // 12
        if kind == 1:
            items = self.items(n)
            return SubTuple(items) if flavour & 1 else tuple(items)
        if kind == 0:
            c = SubList() if flavour & 1 else []
        else:
            c = (dict, SubDict, collections.OrderedDict, SubOrdered, lambda: collections.defaultdict(list))[flavour % 5]()
        # What a hook may do to this dict's size: only grow it, or only
        # shrink it, so that its size tells whether its keys changed.
        self.containers.append((c, flavour & 8))
        self.enclosing.append(c)
        if kind == 0:
            list.extend(c, self.items(n))
        else:
            self.entries(c, n)
            if flavour & 16 and dict.__len__(c) > 1 and _ordered(c):
                c.move_to_end(next(iter(collections.OrderedDict.__iter__(c))))
        self.enclosing.pop()
        return c

    def deep(self):
        b = self.r.byte()
        depth = 1 + self.r.byte() * 64 + self.r.byte()
        leaf = self.value()
        if self.deep_levels + depth > MAX_DEEP:
            return leaf
        self.deep_levels += depth
        for i in range(depth):
            shape = (b >> (i % 4 * 2)) & 3
            if shape == 0:
                leaf = [leaf]
            elif shape == 1:
                leaf = {"k": leaf}
            elif shape == 2:
                leaf = (leaf,)
            else:
                leaf = [1, leaf, "x"]
        return leaf

    def ancestor(self):
        """A container that is still being filled: a cycle."""
        live = self.enclosing
        if not live or not self.built.check_circular:
            return None
        return live[-1 - self.r.byte() % len(live)]

    # --- what a hook does ----------------------------------------------------

    def target(self):
        b = self.r.byte()
        if self.enclosing and b & 1:
            pool = [c for c in self.enclosing if any(c is x for x, _ in self.containers)]
            if pool:
                c = pool[-1 - (b >> 1) % len(pool)]
                return c, next(m for x, m in self.containers if x is c)
        if not self.containers:
            return None, 0
        return self.containers[(b >> 1) % len(self.containers)]

    def mutation(self):
        """A change to a container, made when the hook runs."""
        c, grows = self.target()
        op = self.r.byte()
        x = self.value()
        key = self.fresh_key()
        if c is None:
            return lambda: None
        if isinstance(c, list):
            def change():
                n = list.__len__(c)
                k = op >> 3
                choice = op % 8
                if choice == 0:
                    list.clear(c)
                elif choice == 1:
                    list.append(c, x)
                elif choice == 2:
                    list.extend(c, [x, x])
                elif choice == 3 and n:
                    list.pop(c)
                elif choice == 4:
                    del c[k % (n + 1):]
                elif choice == 5 and n:
                    list.__setitem__(c, k % n, x)
                elif choice == 6:
                    list.insert(c, 0, x)
                elif choice == 7 and n:
                    list.pop(c, 0)
            return change

        def change():
            keys = list(dict.keys(c))
            choice = op % 4
            if choice == 0 and keys:
                _set(c, keys[(op >> 2) % len(keys)], x)
            elif choice == 1 and _ordered(c) and keys:
                collections.OrderedDict.move_to_end(c, keys[(op >> 2) % len(keys)], last=bool(op & 64))
            elif grows:
                _set(c, key, x)
            elif keys:
                if op & 128:
                    _clear(c)
                else:
                    _del(c, keys[(op >> 2) % len(keys)])
        return change

    def odd(self):
        b = self.r.byte()
        kind = b % 10
        built = self.built
        if kind == 0:
            return Odd(lambda v: None)
        if kind == 1:
            x = self.value()
            return Odd(lambda v: x)
        if kind == 2:
            message = self.text()
            return Odd(lambda v: _raise(message))
        if kind == 3:
            return Odd(lambda v: v)  # its own argument: refused
        if kind == 4 and built.check_circular:
            # A result that holds what it replaces: a cycle.
            return Odd(lambda v: [1, {"again": v}] if b & 16 else (v,))
        if kind == 5:
            change = self.mutation()
            x = self.value()

            def act(v):
                change()
                return x
            return Odd(act)
        if kind == 6:
            x = self.value()

            def act(v):
                built.kept.append(v)
                return x
            return Odd(act)
        if kind == 7:
            a = self.ancestor()
            if a is not None:
                return Odd(lambda v: a)
        if kind == 8:
            return Odd(lambda v: (Hollow(), {1}, b"x")[(b >> 4) % 3])  # refused
        if kind == 9 and b & 16:
            # Written, then dropped: its finalizer changes a container.
            change = self.mutation()

            def act(v):
                result = Dying(b)
                result.on_death = change
                return result
            return Odd(act)
        f = self.fragment()
        return Odd(lambda v: f)

    def unsupported(self):
        b = self.r.byte()
        return ({b & 7, -1}, frozenset(), b"bytes", bytearray(b"x"), complex(b, 1), range(b), Hollow(),
                Hollow, iter(()), object())[b % 10]

    # --- values --------------------------------------------------------------

    def value(self):
        self.depth += 1
        v = self._value()
        self.depth -= 1
        self.last = v
        return v

    def _value(self):
        b = self.r.byte()
        kind = b % 24
        flavour = b // 24
        nested = self.depth < MAX_NESTING
        if kind == 0:
            return None
        if kind == 1:
            return bool(flavour & 1)
        if kind in (2, 3):
            return self.integer()
        if kind in (4, 5):
            return self.real()
        if kind in (6, 7, 8):
            return self.text()
        if kind in (9, 10) and nested:
            return self.container(0)
        if kind == 11 and nested:
            return self.container(1)
        if kind in (12, 13) and nested:
            return self.container(2)
        if kind == 14:
            which = self.r.byte()
            if which % 6 == 0:
                return SubStr(self.text())
            if which % 6 == 1:
                return SubInt(self.integer())
            if which % 6 == 2:
                return SubFloat(self.real())
            if which % 6 == 3:
                return (Level.LOW, Level.HIGH)[which & 8 != 0]
            if which % 6 == 4:
                return ([], (), {}, collections.OrderedDict(), SubList(), SubDict())[(which >> 3) % 6]
            return Pair(1, "b") if which & 8 else SubTuple(())
        if kind == 15:
            return self.fragment()
        if kind in (16, 17) and nested:
            return self.odd()
        if kind == 18:
            return self.unsupported()
        if kind == 19 and nested:
            return self.deep()
        if kind == 20 and self.last is not None and self.repeats < MAX_REPEATS:
            # Without check_circular, a container used twice could end up
            # inside itself through a hook's change.
            if self.built.check_circular or not isinstance(self.last, (list, tuple, dict)):
                self.repeats += 1
                return self.last
        if kind == 21:
            a = self.ancestor()
            if a is not None:
                return a
        if kind == 22:
            return -0.0 if flavour & 1 else float("nan")
        if kind == 23:
            return "\ud800" if flavour & 1 else "x\udfff"
        return 0


def _raise(message):
    raise HookError(message)


def default_action(choice):
    """What the hook does with an unsupported value that is no Odd."""
    if choice == 0:
        return lambda v: None
    if choice == 1:
        return lambda v: str(type(v))
    if choice == 2:
        return lambda v: [str(type(v)), 1]
    return lambda v: _raise("no form for " + type(v).__name__)


def build(data):
    b = Builder(data)
    head = b.r.byte()
    built = b.built
    built.check_circular = not head & 1
    if head & 2:
        fallback = default_action((head >> 2) & 3)

        def hook(v):
            if type(v) is Odd:
                return v.act(v)
            return fallback(v)
        built.hook = hook
    built.value = b.value()
    for k in built.hostile:
        k.armed = True
    return built


# --- the other way: seeds from plain values ------------------------------------

def _encode_text(s):
    out = bytearray()
    for c in s:
        i = CHARS.find(c)
        if i >= 0:
            out.append(i)
        else:
            out += bytes((0xF0,)) + ord(c).to_bytes(3, "little")
    if len(s) < 32:
        return bytes((len(s),)) + out
    # Longer texts go in as the first 31 characters (the rest is lost).
    return _encode_text(s[:31])


def _encode_int(i):
    if -128 <= i < 128:
        return bytes((0,)) + (i & 0xFF).to_bytes(1, "little")
    size = (i.bit_length() + 8) // 8
    if size <= 40:
        return bytes((2, size - 1)) + i.to_bytes(size, "little", signed=True)
    return bytes((3, 10, 0))


def _encode_key(k):
    if type(k) is str:
        return bytes((0,)) + _encode_text(k)
    if k is True or k is False or k is None:
        return bytes((7 + 16 * (True, False, None).index(k),))
    if type(k) is int:
        return bytes((8,)) + _encode_int(k)
    return bytes((15,))


def encode(v):
    """The bytes from which build() makes v (the header byte aside), for
    values of None, bools, ints, floats, strs, lists, tuples and dicts;
    anything else becomes an unsupported value."""
    if v is None:
        return bytes((0,))
    if v is True or v is False:
        return bytes((1 + 24 * v,))
    if type(v) is int:
        return bytes((2,)) + _encode_int(v)
    if type(v) is float:
        return bytes((4, 1)) + struct.pack("<d", v)
    if type(v) is str:
        return bytes((6,)) + _encode_text(v)
    if type(v) in (list, tuple):
        kind = 9 if type(v) is list else 11
        out = bytes((kind, min(len(v), 11)))
        return out + b"".join(encode(x) for x in v[:11])
    if type(v) is dict:
        items = list(v.items())[:11]
        out = bytes((12, len(items)))
        return out + b"".join(_encode_key(k) + encode(x) for k, x in items)
    return bytes((18, 6))

