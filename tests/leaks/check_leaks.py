"""Reference and memory leak check, run by the debug interpreter.

    GLIMOR_BUILD_DIR=build/debug python3.14d tests/leaks/check_leaks.py [-v]

Every public path (each success and each kind of failure) is run many times
over, one path at a time, and must leave sys.gettotalrefcount() and
sys.getallocatedblocks() where they were: after a warm-up round that fills
the interpreter's caches, the totals after N more rounds and after 2N more
rounds must be equal. A path that leaks even one reference per call drifts
by N between the two.

The serializer is also given a share of what its fuzz harness gives it
(the values fuzz/dumps_values.py builds from the harness's seeds and from a
fixed set of generated inputs: hooks that raise, keep their argument or
change containers while they are written, cycles, every refusal), judged
by the same totals; the harness itself judges what comes out.

Then every path of a small document is driven through allocation failure
with _testcapi.set_nomemory, at every allocation the call makes: the call
either succeeds or raises MemoryError, never crashes, and nothing leaks.
Some interpreters cannot take that themselves (see interpreter_weaknesses):
there the paths that would only show the interpreter's fault are left out
of this sweep, and the run says so.
"""

import collections
import enum
import gc
import io
import os
import random
import subprocess
import sys
import time

if not hasattr(sys, "gettotalrefcount"):
    sys.exit("check_leaks.py needs the debug interpreter (python3.14d)")

_build = os.environ.get("GLIMOR_BUILD_DIR")
if not _build:
    sys.exit("set GLIMOR_BUILD_DIR to the debug build (scripts/test does)")
sys.path.insert(0, _build)

import _testcapi  # noqa: E402

import glimor  # noqa: E402

VERBOSE = "-v" in sys.argv
ROUNDS = 40

# What the paths did on their last call, for the sweep to know which ones
# meet the interpreter's weaknesses.
_seen = collections.Counter()


def _unraisable(unraisable):
    # The default hook prints a traceback and fills the line cache on the
    # way; the serializer reports an unprintable type this way, and that
    # report is expected here, not a finding.
    _seen["unraisable"] += 1


sys.unraisablehook = _unraisable


class _ReportsOfMemoryRunningOut:
    """Stands in for sys.stderr during the allocation-failure sweep. When the
    allocation that fails is one PyErr_WriteUnraisable needs to build the
    hook's arguments, the interpreter cannot call the hook (_unraisable) and
    writes its own report to sys.stderr: "Exception ignored while building
    sys.unraisablehook arguments: ..." and a line "MemoryError: ". That is
    the sweep doing what it means to, not a finding, so such reports are
    counted and left out of the output, and the count is printed after the
    sweep; anything else goes to the real stderr (and a fatal error, which
    the interpreter writes to file descriptor 2, never comes here).

    A report arrives in pieces. Nothing of it is kept, only where in it the
    stream is: a kept text would count as blocks the call left allocated."""

    HEAD = "Exception ignored while building sys.unraisablehook arguments"

    def __init__(self, stderr):
        self.stderr = stderr
        self.reports = 0
        self.unfinished = 0  # reports that did not end with the MemoryError line
        self.inside = False
        self.last_line = False

    def write(self, text):
        if not self.inside and text.startswith(self.HEAD):
            self.inside = True
            self.reports += 1
        if not self.inside:
            return self.stderr.write(text)
        if text.startswith("MemoryError"):
            self.last_line = True
        elif self.last_line and text.endswith("\n"):
            self.inside = self.last_line = False
        return len(text)

    def flush(self):
        self.stderr.flush()

    def end_of_call(self):
        if self.inside:
            self.unfinished += 1
            self.inside = self.last_line = False


_reports = _ReportsOfMemoryRunningOut(sys.stderr)


def _raises(exc_type, func, *args, **kwargs):
    _seen["raises"] += 1
    try:
        func(*args, **kwargs)
    except exc_type:
        return
    except MemoryError:
        raise  # the allocation-failure sweep expects it to come through
    except BaseException as e:  # noqa: BLE001 - the wrong kind is the finding
        raise AssertionError(f"expected {exc_type}, got {type(e).__name__}: {e}") from e
    raise AssertionError(f"expected {exc_type}, nothing raised")


# --- the paths ---------------------------------------------------------------

# A document that touches every kind of value, escapes, big numbers and
# nesting, so that success paths allocate everything an engine can.
DOC = (
    '{"a": [1, -2, 3.5, -0.0, 1e-7, 123456789012345678901234567890, -9223372036854775808,'
    ' true, false, null, "plain", "esc\\n\\"\\\\\\u00e9\\ud83d\\ude00", "\u00e9\u4e2d"],'
    ' "b": {"c": {"d": [[], {}, [[]]]}}, "b": "duplicate", "": 0}'
)
DOC_BYTES = DOC.encode()

# Documents past the room the parser keeps on the C stack, so that each of
# its stacks and buffers grows, and under allocation failure fails to grow:
# more items and members than the item stack holds, objects nested deeper
# than the frame stack, and strings with escapes longer than their buffer,
# a long one before the first escape, and some whose growth falls at their
# tail, where they end the document.
PAST_INLINE_ROOM = [
    str(list(range(100))).encode(),
    ("{" + ", ".join(f'"k{i}": {i}' for i in range(50)) + "}").encode(),
    b'{"a": ' * 20 + b"1" + b"}" * 20,
    b'["' + b"p" * 300 + b'\\n", {"' + b"k" * 300 + b'\\n": 1}]',
] + [b'"\\n' + b"x" * n + b'"' for n in range(240, 272)]


def _each(make, docs):
    # A loop that keeps nothing: a list comprehension's own list failing to
    # grow aborts 3.14's debug interpreter, with or without glimor.
    for doc in docs:
        make(doc)


class Point:
    __slots__ = ("x",)

    def __init__(self, x):
        self.x = x


class RaisingRead:
    def read(self):
        raise OSError("read failed")


class WrongRead:
    def read(self):
        return bytearray(b"[1]")


class RaisingWrite:
    def write(self, text):
        raise OSError("write failed")


class NoMethods:
    pass


def _hook_keep(d):
    return d


def _hook_wrap(d):
    return [d, len(d)]


def _hook_raise(d):
    raise KeyError("from the hook")


def _hook_raise_late(d):
    if "stop" in d:
        raise KeyError("late")
    return d


def load_paths():
    """(name, callable) for loads, loadb and load: successes and failures."""
    paths = [
        ("loads str", lambda: glimor.loads(DOC)),
        ("loads bytes", lambda: glimor.loads(DOC_BYTES)),
        ("loadb", lambda: glimor.loadb(DOC_BYTES)),
        ("loads hook keeps", lambda: glimor.loads(DOC_BYTES, object_hook=_hook_keep)),
        ("loads hook replaces", lambda: glimor.loads(DOC_BYTES, object_hook=_hook_wrap)),
        ("loads depth_limit ok", lambda: glimor.loads(DOC_BYTES, depth_limit=10)),
        ("loads scalar", lambda: glimor.loads(b" 12 ")),
        ("loads lone integer", lambda: glimor.loads(b"-123456789012345678")),
        ("loads lone literal", lambda: glimor.loads("false")),
        ("load BytesIO", lambda: glimor.load(io.BytesIO(DOC_BYTES))),
        ("load StringIO", lambda: glimor.load(io.StringIO(DOC), object_hook=_hook_keep)),
        ("loads past the inline room", lambda: _each(glimor.loads, PAST_INLINE_ROOM)),
    ]
    # One of every parse error kind, each inside open containers so that the
    # frames, items, pending keys and escape buffers are released on failure.
    prefix = b'[1, "x", {"k": [2, {"m": "v", "e\\n": '
    errors = [
        ("unexpected EOF", b""),
        ("unexpected EOF nested", prefix),
        ("expected EOF", b"[1] 2"),
        ("expected literal", prefix + b"tru"),
        ("expected list item", prefix + b"[1 2"),
        ("expected map item", prefix + b'{"a" 1'),
        ("expected map item after comma", prefix + b'{"a": 1,}'),
        ("expected decimal digit", prefix + b"-a"),
        ("expected value", prefix + b"[1,]"),
        ("invalid UTF-8 in escape", prefix + b'"\\u\xff\xfe\xfd\xfc"'),
        ("invalid escape", prefix + b'"ab\\n\\q"'),
        ("lone surrogate escape", prefix + b'"\\ud800x"'),
        ("invalid number", prefix + b"1e400"),
        ("control character", prefix + b'"a\x01"'),
        ("control character after escape", prefix + b'"\\t\x01"'),
        ("invalid UTF-8 in string", prefix + b'"ab\xff"'),
        ("invalid UTF-8 in key", b'{"a\xc0\x80": 1}'),
        ("key without value", prefix + b'{"key":'),
    ]
    for name, doc in errors:
        paths.append((f"loads {name}", lambda doc=doc: _raises(ValueError, glimor.loads, doc)))
        try:
            text = doc.decode()
        except UnicodeDecodeError:
            continue
        paths.append((f"loads str {name}", lambda text=text: _raises(ValueError, glimor.loads, text)))
    too_long = b"[" + b"9" * (sys.get_int_max_str_digits() + 1) + b"]"
    paths += [
        ("loads depth limit", lambda: _raises(ValueError, glimor.loads, b"[[[[1]]]]", depth_limit=3)),
        ("loads depth limit in object", lambda: _raises(ValueError, glimor.loads, b'{"a": {"b": 1}}', depth_limit=2)),
        ("loads integer digit limit", lambda: _raises(ValueError, glimor.loads, too_long)),
        ("loads hook raises", lambda: _raises(KeyError, glimor.loads, b'[{"a": 1}]', object_hook=_hook_raise)),
        ("loads hook raises late", lambda: _raises(
            KeyError, glimor.loads, b'[{"a": [1]}, {"b": {"stop": 1}}, 3]', object_hook=_hook_raise_late)),
        ("loads lone surrogate str", lambda: _raises(UnicodeEncodeError, glimor.loads, '"\ud800"')),
        ("loads wrong type", lambda: _raises(TypeError, glimor.loads, bytearray(b"1"))),
        ("loads None", lambda: _raises(TypeError, glimor.loads, None)),
        ("load read raises", lambda: _raises(OSError, glimor.load, RaisingRead())),
        ("load read wrong type", lambda: _raises(TypeError, glimor.load, WrongRead())),
        ("load no read", lambda: _raises(AttributeError, glimor.load, NoMethods())),
        ("load parse error", lambda: _raises(ValueError, glimor.load, io.BytesIO(b"[1,"))),
    ]
    # Every argument error of the loading functions.
    arg_errors = [
        (TypeError, (), {}),
        (TypeError, (b"1", b"2"), {}),
        (TypeError, (b"1",), {"json": b"2"}),
        (TypeError, (b"1",), {"foo": 1}),
        (TypeError, (b"1",), {"\ud800": 1}),
        (TypeError, (b"1",), {"object_hook": len}),
        (TypeError, (b"1",), {"object_hook": 1}),
        (ValueError, (b"1",), {"depth_limit": 0}),
        (OverflowError, (b"1",), {"depth_limit": -1}),
        (OverflowError, (b"1",), {"depth_limit": 2**64}),
        (TypeError, (b"1",), {"depth_limit": 1.5}),
        (TypeError, (b"1",), {"depth_limit": "3"}),
    ]
    for exc, args, kwargs in arg_errors:
        paths.append((f"loads args {args!r} {kwargs!r}", lambda exc=exc, a=args, k=kwargs: _raises(
            exc, glimor.loads, *a, **k)))
    paths.append(("load args", lambda: _raises(ValueError, glimor.load, io.BytesIO(b"1"), depth_limit=0)))
    return paths


class Unprintable:
    pass


class BadTypeStr(type):
    def __str__(cls):
        raise RuntimeError("no text")


class Opaque(metaclass=BadTypeStr):
    pass


class MyStr(str):
    def __str__(self):
        return "other"


class MyInt(int):
    pass


class MyList(list):
    pass


class Level(enum.IntEnum):
    HIGH = 3


def _ser_hook(v):
    if isinstance(v, Point):
        return {"x": v.x, "p": [v.x, str(v.x)]}
    if isinstance(v, set):
        return sorted(v)
    return None


class Chain:
    def __init__(self, child):
        self.child = child


def _ser_hook_chain(v):
    return [v.child, {"d": 1}]


def _ser_hook_raise(v):
    raise KeyError("hook")


def _ser_hook_self(v):
    return v


def _ser_hook_unsupported(v):
    return object()


def _ser_hook_nested_set(v):
    # The set inside the result comes back to the hook, which returns it as
    # it is: the failure starts two hook calls down.
    return [{"k": {1}}] if isinstance(v, Point) else v


def _hook_empties_key_lists():
    # The hook is a Python frame that a failed allocation raises through.
    _seen["raises"] += 1
    key = "".join(["b", "!"])
    value = collections.OrderedDict([("a", Point(0)), (key, 2), ("c", [3])])

    def hook(v):
        for r in gc.get_referrers(key):
            if type(r) is list:
                r.clear()
        return "x"
    return glimor.dumps(value, object_hook=hook)


class _Dying(float):
    def __del__(self):
        self.victim.clear()


def _dying_result():
    # The hook and the finalizer are Python frames that a failed allocation
    # raises through.
    _seen["raises"] += 1
    victim = [Point(0), 2, 3]

    def hook(v):
        result = _Dying(0.5)
        result.victim = victim
        return result
    return glimor.dumps([victim, {"a": Point(1)}], object_hook=hook)


def dump_paths():
    """(name, callable) for dumps, dumpb and dump: successes and failures."""
    value = {
        "a": [1, -2, 2**100, -(2**70), Level.HIGH, 3.5, -0.0, 1e300, 5e-324, True, False, None],
        "s": ["plain", "esc\n\"\\\u00e9\U0001f600\x00\x1f", MyStr("sub")],
        "t": (1, (2, ()), MyList([MyInt(7)])),
        1: "int key", True: "bool key", None: "none key", -5: "negative",
        "nested": [[[[{}]]]],
    }
    shared = []
    ordered = collections.OrderedDict(b=[1, {"c": 2}], a="x", n=None)
    ordered.move_to_end("b")
    chain = None
    for _ in range(50):
        chain = Chain(chain)
    # Deeper than the open containers are scanned, every level held twice,
    # and deep enough for their index to grow.
    keep = [[1]]
    for _ in range(300):
        keep.append([keep[-1], {"k": 1}])
    # Texts past the buffer's inline room: a bytes result grown and cut to
    # its length, a str result in more chunks than its inline list of them
    # holds, and more escape bits than their inline piece.
    big_ascii = ["x" * 2000 + str(i) for i in range(1100)]
    big_mixed = ["\u00e9\n" * 8 + str(i) for i in range(400)]
    paths = [
        ("dumps", lambda: glimor.dumps(value)),
        ("dumps OrderedDict", lambda: glimor.dumps([ordered, {"o": ordered}])),
        ("dumps hook chain", lambda: glimor.dumps(chain, object_hook=_ser_hook_chain)),
        ("dumps deep shared", lambda: glimor.dumps([keep[-1], keep[-1]])),
        ("dumpb", lambda: glimor.dumpb(value)),
        ("dumpb past the inline room", lambda: glimor.dumpb(big_ascii)),
        ("dumps past the inline room", lambda: glimor.dumps(big_ascii)),
        ("dumps escapes past the inline bits", lambda: glimor.dumps(big_mixed)),
        ("dumps Fragment of non-ASCII bytes", lambda: glimor.dumps([glimor.Fragment('"\u00e9"'.encode()), "\u00fc\n"])),
        ("dumps shared acyclic", lambda: glimor.dumps([shared, shared, {"a": shared}])),
        ("dumps no circular check", lambda: glimor.dumps([shared, shared], check_circular=False)),
        ("dumps hook", lambda: glimor.dumps([Point(1), {2, 3}, Point(4)], object_hook=_ser_hook)),
        ("dump StringIO", lambda: glimor.dump(value, io.StringIO())),
        ("dump hook", lambda: glimor.dump([Point(1)], io.StringIO(), object_hook=_ser_hook)),
    ]
    cyclic_list = [1, 2]
    cyclic_list.append([cyclic_list])
    cyclic_dict = {"a": 1}
    cyclic_dict["b"] = [cyclic_dict]
    too_big = 10 ** (sys.get_int_max_str_digits() + 10)
    deep_cycle = [1]
    level = deep_cycle
    for _ in range(100):
        level.append([level[-1], {"k": 1}])
        level = level[-1]
    level.append(deep_cycle)
    cyclic_ordered = collections.OrderedDict(a=1)
    cyclic_ordered["self"] = [cyclic_ordered]
    renamed = collections.OrderedDict()

    def rename(v):
        del renamed["b"]
        renamed["c"] = 2
        return 0

    def rename_ordered():
        renamed.clear()
        renamed.update(a=Point(0), b=1)
        glimor.dumps(renamed, object_hook=rename)

    def shrinking_hook(v):
        victim.clear()
        return 0

    def growing_hook(v):
        victim.append(Point(0))
        return 0

    victim = []

    def mutate_list(hook):
        victim[:] = [1, Point(0), 2, 3]
        return glimor.dumps(victim, object_hook=hook)

    dict_victim = {}

    def dict_hook(v):
        dict_victim.pop("z", None)
        return 0

    def mutate_dict():
        dict_victim.clear()
        dict_victim.update({"a": Point(0), "z": 1, "y": [2]})
        # The class of this failure is the implementation's choice.
        _raises((ValueError, RuntimeError), glimor.dumps, dict_victim, object_hook=dict_hook)

    failures = [
        ("unsupported type", ValueError, lambda: glimor.dumps([1, {2}])),
        ("unsupported type in dict", ValueError, lambda: glimor.dumps({"a": [Unprintable()]})),
        ("unsupported type after numbers", ValueError, lambda: glimor.dumps({"x": [1, 2, {3}]})),
        ("unprintable type", ValueError, lambda: glimor.dumps([Opaque()])),
        ("hook raises", KeyError, lambda: glimor.dumps([1, [Point(0)]], object_hook=_ser_hook_raise)),
        ("hook returns argument", ValueError, lambda: glimor.dumps({"a": [Point(0)]}, object_hook=_ser_hook_self)),
        ("hook returns unsupported", ValueError, lambda: glimor.dumps([Point(0)], object_hook=_ser_hook_unsupported)),
        ("hook result fails inside", ValueError, lambda: glimor.dumps([[Point(0)]], object_hook=_ser_hook_nested_set)),
        ("cycle list", ValueError, lambda: glimor.dumps(cyclic_list)),
        ("cycle dict", ValueError, lambda: glimor.dumps({"x": cyclic_dict})),
        ("cycle deep", ValueError, lambda: glimor.dumps(deep_cycle)),
        ("cycle OrderedDict", ValueError, lambda: glimor.dumps([cyclic_ordered])),
        ("cycle through hook", ValueError, lambda: glimor.dumps([1, {Point(0)}], object_hook=lambda v: [1, {"v": v}])),
        ("OrderedDict keys change", RuntimeError, rename_ordered),
        ("nan", ValueError, lambda: glimor.dumps([1.0, float("nan")])),
        ("inf", ValueError, lambda: glimor.dumps({"a": [float("-inf")]})),
        ("nan in a later list", ValueError, lambda: glimor.dumps([[1, 2], [3, float("nan")]])),
        ("key type", ValueError, lambda: glimor.dumps({"a": {(1,): 2}})),
        ("key float", ValueError, lambda: glimor.dumps({1.5: 2})),
        ("key float nested", ValueError, lambda: glimor.dumps({"x": [1, (2, {1.5: 0})]})),
        ("lone surrogate", UnicodeEncodeError, lambda: glimor.dumps(["ok", "\udc80"])),
        ("lone surrogate key", UnicodeEncodeError, lambda: glimor.dumps({"\ud800": 1})),
        ("lone surrogate in dict", UnicodeEncodeError, lambda: glimor.dumps([{"a": "\ud800"}])),
        ("integer digit limit", ValueError, lambda: glimor.dumps([1, too_big])),
        ("dict changes size", None, mutate_dict),
        ("write raises", OSError, lambda: glimor.dump([1, "x"], RaisingWrite())),
        ("no write", AttributeError, lambda: glimor.dump([1], NoMethods())),
        ("dump serialize fails", ValueError, lambda: glimor.dump([{1}], io.StringIO())),
    ]
    for name, exc, func in failures:
        paths.append((f"dumps {name}", func if exc is None else lambda exc=exc, func=func: _raises(exc, func)))
    paths += [
        ("dumps list shrinks in hook", lambda: mutate_list(shrinking_hook)),
        ("dumps list grows in hook", lambda: mutate_list(growing_hook)),
        ("dumps hook empties the lists holding a key", _hook_empties_key_lists),
        ("dumps hook result with a finalizer", _dying_result),
        ("dumps non-ASCII Fragment beside non-ASCII strs", lambda: glimor.dumps(
            ["\xe9" * 40, glimor.Fragment('["\xfc"]'.encode()), {"k\u20ac": '"\U0001f600\n'}])),
    ]
    arg_errors = [
        (glimor.dumps, TypeError, (), {}),
        (glimor.dumps, TypeError, (1, 2), {}),
        (glimor.dumps, TypeError, (1,), {"value": 2}),
        (glimor.dumps, TypeError, (1,), {"indent": 2}),
        (glimor.dumps, TypeError, (1,), {"object_hook": str}),
        (glimor.dumps, TypeError, (1,), {"check_circular": None}),
        (glimor.dumps, TypeError, (1,), {"check_circular": 1}),
        (glimor.dumpb, TypeError, (1,), {"check_circular": "yes"}),
        (glimor.dump, TypeError, (1,), {}),
        (glimor.dump, TypeError, (), {}),
        (glimor.dump, TypeError, (1, io.StringIO(), 3), {}),
    ]
    for func, exc, args, kwargs in arg_errors:
        paths.append((f"{func.__name__} args {args!r} {kwargs!r}", lambda f=func, exc=exc, a=args, k=kwargs: _raises(
            exc, f, *a, **k)))
    return paths


def fragment_paths():
    """(name, callable) for the Fragment constructor and its serialization."""
    F = glimor.Fragment
    paths = [
        ("Fragment", lambda: F(DOC_BYTES)),
        ("Fragment depth_limit", lambda: F(DOC_BYTES, depth_limit=10)),
        ("Fragment no validation", lambda: F(b"\xff[", validate=False)),
        ("Fragment keyword", lambda: F(bytes=b"1")),
        ("Fragment past the inline room", lambda: _each(F, PAST_INLINE_ROOM)),
    ]
    errors = [b"", b"[1,]", b"[1] x", b"01", b"-", b"tru", b'"\xff\\q"', b'"a\x01"',
              b'"\\ud800"', b"1e400", b'{"a" 1}', b"[1 2", b'{"a":1,}', DOC_BYTES[:-1]]
    for doc in errors:
        paths.append((f"Fragment {doc[:20]!r}", lambda doc=doc: _raises(ValueError, F, doc)))
    # Each document plain, under a depth limit that some meet and some
    # exceed, and unvalidated, which takes them all.
    limited = [  # document, what plain and limited construction raise (None: nothing)
        (b"[1, 2.5]", None, None),
        (b'{"\\u00e9": [true]}', None, ValueError),
        (b"[1,", ValueError, ValueError),
        (b'"\xff"', ValueError, ValueError),
        (b"[[[1]]]", None, ValueError),
    ]
    for doc, plain, under_limit in limited:
        for kwargs, exc in (({}, plain), ({"depth_limit": 3}, under_limit), ({"validate": False}, None)):
            paths.append((f"Fragment {doc!r} {kwargs!r}", lambda doc=doc, k=kwargs, exc=exc: (
                F(doc, **k) if exc is None else _raises(exc, F, doc, **k))))
    arg_errors = [
        (TypeError, (), {}),
        (TypeError, (b"1", b"2"), {}),
        (TypeError, (b"1",), {"bytes": b"2"}),
        (TypeError, (b"1",), {"valid": True}),
        (TypeError, ("1",), {}),
        (TypeError, (bytearray(b"1"),), {}),
        (TypeError, (b"1",), {"validate": 1}),
        (TypeError, (b"1",), {"validate": None}),
        (ValueError, (b"1",), {"depth_limit": 0}),
        (OverflowError, (b"1",), {"depth_limit": -1}),
        (ValueError, (b"[1]",), {"depth_limit": 2}),
    ]
    for exc, args, kwargs in arg_errors:
        paths.append((f"Fragment args {args!r} {kwargs!r}", lambda exc=exc, a=args, k=kwargs: _raises(
            exc, F, *a, **k)))
    good = F(b'{"a": [1, 2]}')
    bad = F(b'["\xff"]', validate=False)
    paths += [
        ("dumps Fragment", lambda: glimor.dumps([good, {"k": good}])),
        ("dumpb invalid UTF-8 Fragment", lambda: glimor.dumpb([bad])),
        ("dumps invalid UTF-8 Fragment", lambda: _raises(UnicodeDecodeError, glimor.dumps, [1, bad])),
        ("dump invalid UTF-8 Fragment", lambda: _raises(UnicodeDecodeError, glimor.dump, [bad], io.StringIO())),
        ("dumps empty Fragment", lambda: glimor.dumps(F(b"", validate=False))),
    ]
    return paths


_FUZZ = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fuzz")
VALUE_INPUTS = 120  # half from the seeds, half generated
VALUE_ROUNDS = 8


def value_paths():
    """(name, callable) for the values of the through_dumps fuzz harness,
    each built afresh for dumps, dumpb and dump, whatever they raise."""
    sys.path.insert(0, _FUZZ)
    from dumps_values import build
    from make_seeds import test_values

    seeds = sorted(set(test_values()))
    step = max(1, len(seeds) // (VALUE_INPUTS // 2))
    inputs = seeds[::step][:VALUE_INPUTS // 2]
    rng = random.Random(20261218)
    while len(inputs) < VALUE_INPUTS:
        inputs.append(bytes(rng.randrange(256) for _ in range(rng.choice((8, 32, 128, 512)))))

    def serialize_all(data):
        for how in ("dumps", "dumpb", "dump"):
            b = build(data)
            kwargs = {"check_circular": b.check_circular}
            if b.hook is not None:
                kwargs["object_hook"] = b.hook
            args = (b.value, io.StringIO()) if how == "dump" else (b.value,)
            try:
                getattr(glimor, how)(*args, **kwargs)
            except Exception:  # noqa: BLE001 - what is raised is judged by the harness
                pass

    return [(f"dumps fuzz value {data[:12].hex()}", lambda data=data: serialize_all(data)) for data in inputs]


# --- measuring ---------------------------------------------------------------

def _totals():
    gc.collect()
    return sys.gettotalrefcount(), sys.getallocatedblocks()


def _window(action):
    """How far one run of action moves the totals."""
    before = _totals()
    action()
    after = _totals()
    return after[0] - before[0], after[1] - before[1]


# What measuring itself costs (the tuple and ints of the first reading are
# alive at the second), found with an action that does nothing.
_OVERHEAD = None


def _calibrate():
    global _OVERHEAD
    for _ in range(3):
        _window(lambda: None)
    readings = {_window(lambda: None) for _ in range(5)}
    if len(readings) != 1:
        sys.exit(f"the totals do not hold still around an empty action: {readings}")
    _OVERHEAD = readings.pop()


def steady(action):
    """None when action, after one warm-up run, leaves the totals where they
    were; otherwise the drifts it showed. A cache that fills once moves one
    window only, a leak moves every window, so one still window of three
    passes."""
    action()
    drifts = []
    for _ in range(3):
        drift = _window(action)
        if drift == _OVERHEAD:
            return None
        drifts.append((drift[0] - _OVERHEAD[0], drift[1] - _OVERHEAD[1]))
    return drifts


def repeat(func, rounds=ROUNDS):
    def action():
        for _ in range(rounds):
            func()
    return action


def _comparable(value):
    # Fragments compare by identity, so a fresh one never equals another.
    return not isinstance(value, glimor.Fragment)


def run_under_nomemory(func):
    """Fails each allocation of one call of func in turn, then every one from
    that point on; returns how many allocation points were visited. A call
    that succeeds despite a failed allocation must still give the right
    result."""
    expected = func()
    point = 0
    quiet = 0
    while True:
        for stop in (point + 1, 0):  # just this allocation, or all from here
            _testcapi.set_nomemory(point, stop)
            try:
                result = func()
                failed = False
            except MemoryError:
                failed = True
            finally:
                _testcapi.remove_mem_hooks()
                _reports.end_of_call()
            if not failed and _comparable(expected) and result != expected:
                raise AssertionError(f"wrong result after allocation {point} failed: {result!r}")
            result = None
            if stop == 0:
                # With everything from here failing, success means the call
                # allocates fewer than `point` blocks: no point left to try.
                if not failed:
                    quiet += 1
                else:
                    quiet = 0
        # A failure the engine may swallow (the note of a parse error) can
        # end a call early, so only a run of successes means the end.
        if quiet >= 10:
            return point + 1 - quiet
        point += 1
        if point > 20000:
            raise AssertionError("allocation-failure sweep does not end")


# Each probe runs an allocation-failure sweep over the interpreter alone,
# with no glimor in it, in a child process; the weakness is there when the
# child is killed by a signal (an abort) or exits with _WEAK. Any other
# failure of the child is a fault of the probe, and stops the check.
_WEAK = 3
_PROBE = """
import sys
sys.path.insert(0, {here!r})
import check_leaks as cl
cl._calibrate()
{body}
"""

# 3.13 loses an exception when the traceback of a Python frame it passes
# through cannot be allocated (its debug build aborts): shown here by map()
# over a function that raises.
_LOSES_EXCEPTIONS = """
def raising(x):
    raise KeyError(x)
cl.run_under_nomemory(lambda: cl._raises(KeyError, list, map(raising, [1])))
"""

# 3.15 leaks a reference when PyErr_WriteUnraisable runs out of memory while
# it builds the hook's arguments: shown here by _testcapi's own caller. Not
# every sweep leaks, so each window holds several, and a window that leaks
# nothing does not hide the weakness.
_LEAKS_UNRAISABLE = """
import _testcapi
def report():
    try:
        _testcapi.err_writeunraisable(RuntimeError("x"), None)
    except MemoryError:
        pass
def sweeps():
    for _ in range(8):
        cl.run_under_nomemory(report)
sys.exit(cl._WEAK if cl.steady(sweeps) else 0)
"""


def interpreter_weaknesses():
    """The kinds of path (keys of _seen) that this interpreter itself cannot
    take through allocation failure, with the reason."""
    weaknesses = {}
    here = os.path.dirname(os.path.abspath(__file__))
    for kind, body, why in (("raises", _LOSES_EXCEPTIONS, "the interpreter loses an exception it cannot allocate a traceback for"),
                            ("unraisable", _LEAKS_UNRAISABLE, "the interpreter's PyErr_WriteUnraisable leaks when memory runs out")):
        child = subprocess.run([sys.executable, "-c", _PROBE.format(here=here, body=body)], capture_output=True,
                               text=True)
        if child.returncode < 0 or child.returncode == _WEAK:
            weaknesses[kind] = why
        elif child.returncode != 0:
            sys.exit(f"the probe for {kind} failed ({child.returncode}):\n{child.stderr}")
    return weaknesses


def main():
    paths = load_paths()
    paths += dump_paths() + fragment_paths()
    groups = ["loads", "dumps", "Fragment"]

    _calibrate()
    problems = []

    def measure(named, rounds, what):
        t0 = time.monotonic()
        for name, func in named:
            drifts = steady(repeat(func, rounds))
            if drifts:
                problems.append(f"{name}: (refcount, blocks) drift {drifts} over {rounds} calls")
            if VERBOSE:
                print(("LEAK " if drifts else "ok   ") + name)
        print(f"leaks: {len(named)} {what}, {rounds} calls per window, {time.monotonic() - t0:.1f}s")

    for name, func in paths:
        func()  # a path that does not even behave is reported before measuring
    measure(paths, ROUNDS, f"paths ({', '.join(groups)})")
    # The fuzz harness's values: each call costs several serializations,
    # and what a call leaks shows in a few rounds as well as in many.
    measure(value_paths(), VALUE_ROUNDS, "values of the through_dumps fuzz harness")

    # Allocation failure at every point of a small document, on every path
    # the interpreter itself can take through it.
    weaknesses = interpreter_weaknesses()
    for why in weaknesses.values():
        print(f"allocation failure: {why} (shown without glimor), so its paths are left out here")
    t0 = time.monotonic()
    points = 0
    left_out = 0
    sys.stderr = _reports
    try:
        for name, func in paths:
            _seen.clear()
            func()
            if any(_seen[kind] for kind in weaknesses):
                left_out += 1
                continue
            visited = []
            drifts = steady(lambda func=func: visited.append(run_under_nomemory(func)))
            points += visited[-1]
            if drifts:
                problems.append(f"{name} under allocation failure: (refcount, blocks) drift {drifts}")
            if VERBOSE:
                print(f"{'LEAK' if drifts else 'ok  '} {visited[-1]:4d} failure points  {name}")
    finally:
        sys.stderr = _reports.stderr
    print(f"allocation failure: {points} failure points over {len(paths) - left_out} paths"
          f"{f' ({left_out} left out)' if left_out else ''}, {time.monotonic() - t0:.1f}s")
    if _reports.reports:
        print(f"allocation failure: {_reports.reports} times the interpreter ran out of memory while reporting an"
              " exception to sys.unraisablehook, as the sweep means it to; its own reports of that are not shown")
    if _reports.unfinished:
        problems.append(f"{_reports.unfinished} of the interpreter's reports of an exception it could not hand to"
                        " sys.unraisablehook did not end with MemoryError (and were not shown)")

    if problems:
        print("\n".join(problems))
        sys.exit(1)
    print("no leaks")


if __name__ == "__main__":
    main()
