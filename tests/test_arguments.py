"""Argument binding and the conversions of the optional arguments."""

import functools
import io
import sys

import pytest

import glimor

CALLABLES = {
    "loads": glimor.loads, "loadb": glimor.loadb, "load": glimor.load,
    "dumps": glimor.dumps, "dumpb": glimor.dumpb, "dump": glimor.dump,
    "Fragment": glimor.Fragment,
}


class Outer:
    class Inner:
        def __call__(self, value):
            return value


def hook(value):
    return value


class Unprintable(str):
    """A keyword name that matches by its bytes but cannot be printed."""

    def __str__(self):
        raise RuntimeError("no text")


# A file that must never be touched: every call below fails before reading or
# writing it.
F = object()

# (callable, positional args, keyword args, exception type, message)
CASES = [
    # Missing, too many, given twice, unknown.
    ("loads", (), {}, TypeError, "loads() missing 1 required positional argument: 'json'"),
    ("loadb", (b"1", b"2"), {}, TypeError, "loadb() takes 1 positional arguments but 2 were given"),
    ("load", (), {"object_hook": None}, TypeError, "load() missing 1 required positional argument: 'file'"),
    ("dumps", (), {}, TypeError, "dumps() missing 1 required positional argument: 'value'"),
    ("dumpb", (1, 2, 3), {}, TypeError, "dumpb() takes 1 positional arguments but 3 were given"),
    ("dump", (), {}, TypeError, "dump() missing 2 required positional arguments: 'value' and 'file'"),
    ("dump", (1,), {}, TypeError, "dump() missing 1 required positional argument: 'file'"),
    ("dump", (), {"file": F}, TypeError, "dump() missing 1 required positional argument: 'value'"),
    ("dump", (1, F, 2), {}, TypeError, "dump() takes 2 positional arguments but 3 were given"),
    ("Fragment", (), {}, TypeError, "Fragment.__new__() missing 1 required positional argument: 'bytes'"),
    ("Fragment", (b"1", b"2"), {}, TypeError, "Fragment.__new__() takes 1 positional arguments but 2 were given"),
    ("Fragment", (b"1",), {"bytes": b"2"}, TypeError, "Fragment.__new__() got multiple values for argument 'bytes'"),
    ("Fragment", (b"1",), {"valid": True}, TypeError,
     "Fragment.__new__() got an unexpected keyword argument 'valid'"),
    ("loads", (b"1",), {"json": b"2"}, TypeError, "loads() got multiple values for argument 'json'"),
    ("dump", (1,), {"value": 2}, TypeError, "dump() got multiple values for argument 'value'"),
    ("loads", (b"1",), {"Object_hook": None}, TypeError,
     "loads() got an unexpected keyword argument 'Object_hook'"),
    ("load", (F,), {"depth_limit ": None}, TypeError, "load() got an unexpected keyword argument 'depth_limit '"),
    # Order of the checks: too many before any keyword, a keyword problem
    # before a missing argument, the first keyword problem in call order.
    ("loads", (b"1", b"2"), {"foo": 1}, TypeError, "loads() takes 1 positional arguments but 2 were given"),
    ("Fragment", (b"1", b"2"), {"valid": 1}, TypeError,
     "Fragment.__new__() takes 1 positional arguments but 2 were given"),
    ("loads", (), {"foo": 1}, TypeError, "loads() got an unexpected keyword argument 'foo'"),
    ("Fragment", (), {"valid": 1}, TypeError, "Fragment.__new__() got an unexpected keyword argument 'valid'"),
    ("loads", (b"1",), {"foo": 1, "json": 2}, TypeError, "loads() got an unexpected keyword argument 'foo'"),
    ("loads", (b"1",), {"json": 2, "foo": 1}, TypeError, "loads() got multiple values for argument 'json'"),
    ("dumps", (), {"check_circular": None, "value": 1, "x": 1}, TypeError,
     "dumps() got an unexpected keyword argument 'x'"),
    # A keyword name is matched by its UTF-8 bytes; printing it may fail.
    ("loads", (b"1",), {"\ud800": 1}, TypeError, "loads() got an unexpected keyword argument '\ud800'"),
    ("dumpb", (1,), {Unprintable("x"): 1}, TypeError,
     "dumpb() got an unexpected keyword argument '<unprintable Unprintable object>'"),
    ("Fragment", (b"1",), {Unprintable("x"): 1}, TypeError,
     "Fragment.__new__() got an unexpected keyword argument '<unprintable Unprintable object>'"),
    # Conversions, with the argument's name in front of a TypeError.
    ("loads", (b"1",), {"object_hook": dict}, TypeError,
     "argument 'object_hook': 'type' object cannot be cast as 'function'"),
    ("loadb", (b"1",), {"object_hook": len}, TypeError,
     "argument 'object_hook': 'builtin_function_or_method' object cannot be cast as 'function'"),
    ("load", (F,), {"object_hook": 1}, TypeError, "argument 'object_hook': 'int' object cannot be cast as 'function'"),
    ("dumps", (1,), {"object_hook": functools.partial(hook)}, TypeError,
     "argument 'object_hook': 'partial' object cannot be cast as 'function'"),
    ("dumpb", (1,), {"object_hook": Outer.Inner()}, TypeError,
     "argument 'object_hook': 'Outer.Inner' object cannot be cast as 'function'"),
    ("dump", (1, F), {"object_hook": Outer.Inner().__call__}, TypeError,
     "argument 'object_hook': 'method' object cannot be cast as 'function'"),
    ("dumps", (1,), {"check_circular": None}, TypeError,
     "argument 'check_circular': 'NoneType' object cannot be cast as 'bool'"),
    ("dumpb", (1,), {"check_circular": 0}, TypeError,
     "argument 'check_circular': 'int' object cannot be cast as 'bool'"),
    ("dump", (1, F), {"check_circular": 1.0}, TypeError,
     "argument 'check_circular': 'float' object cannot be cast as 'bool'"),
    ("Fragment", ("1",), {}, TypeError, "argument 'bytes': 'str' object cannot be cast as 'bytes'"),
    ("Fragment", (bytearray(b"1"),), {}, TypeError, "argument 'bytes': 'bytearray' object cannot be cast as 'bytes'"),
    ("Fragment", (), {"bytes": memoryview(b"1")}, TypeError,
     "argument 'bytes': 'memoryview' object cannot be cast as 'bytes'"),
    ("Fragment", (b"1",), {"validate": 1}, TypeError, "argument 'validate': 'int' object cannot be cast as 'bool'"),
    ("Fragment", (b"1",), {"validate": None}, TypeError,
     "argument 'validate': 'NoneType' object cannot be cast as 'bool'"),
    ("loads", (b"1",), {"depth_limit": 1.5}, TypeError,
     "argument 'depth_limit': 'float' object cannot be interpreted as an integer"),
    ("Fragment", (b"1",), {"depth_limit": "2"}, TypeError,
     "argument 'depth_limit': 'str' object cannot be interpreted as an integer"),
    ("loadb", (b"1",), {"depth_limit": 0}, ValueError, "invalid zero value"),
    ("load", (F,), {"depth_limit": False}, ValueError, "invalid zero value"),
    ("Fragment", (b"[",), {"validate": False, "depth_limit": 0}, ValueError, "invalid zero value"),
    # Conversions run in a fixed order, whatever the order of the call.
    ("loads", (b"1",), {"depth_limit": 0, "object_hook": 1}, TypeError,
     "argument 'object_hook': 'int' object cannot be cast as 'function'"),
    ("dumps", (1,), {"check_circular": 0, "object_hook": 1}, TypeError,
     "argument 'object_hook': 'int' object cannot be cast as 'function'"),
    ("Fragment", ("x",), {"depth_limit": 0, "validate": None}, TypeError,
     "argument 'bytes': 'str' object cannot be cast as 'bytes'"),
    ("Fragment", (b"x",), {"depth_limit": 0, "validate": None}, TypeError,
     "argument 'validate': 'NoneType' object cannot be cast as 'bool'"),
    # Conversions come before any parsing.
    ("Fragment", (b"[",), {"depth_limit": 0}, ValueError, "invalid zero value"),
    ("loads", (b"[",), {"depth_limit": 1.5}, TypeError,
     "argument 'depth_limit': 'float' object cannot be interpreted as an integer"),
]


# The unprintable names are also reported to sys.unraisablehook (checked below).
@pytest.mark.filterwarnings("ignore::pytest.PytestUnraisableExceptionWarning")
@pytest.mark.parametrize("name, args, kwargs, exc_type, message", CASES)
def test_binding_and_conversion_messages(name, args, kwargs, exc_type, message):
    with pytest.raises(exc_type) as info:
        CALLABLES[name](*args, **kwargs)
    exc = info.value
    assert type(exc) is exc_type
    assert exc.args == (message,)
    assert exc.__cause__ is None
    assert not getattr(exc, "__notes__", None)
    if message.startswith("argument '"):
        # The replacement hides the conversion's own TypeError.
        assert exc.__suppress_context__


def test_unprintable_keyword_is_reported_unraisable(monkeypatch):
    seen = []
    monkeypatch.setattr(sys, "unraisablehook", seen.append)
    with pytest.raises(TypeError):
        glimor.loads(b"1", **{Unprintable("nope"): 1})
    assert len(seen) == 1
    assert type(seen[0].exc_value) is RuntimeError and seen[0].object == "nope"


def test_keyword_names_match_by_bytes_only():
    # A str subclass is never asked for its text when it matches a parameter.
    with pytest.raises(ValueError, match="depth limit exceeded"):
        glimor.loads(b"[1]", **{Unprintable("depth_limit"): 2})
    unchecked = glimor.Fragment(**{Unprintable("bytes"): b"[", Unprintable("validate"): False})
    assert glimor.dumpb(unchecked) == b"["


def test_positional_parameters_by_keyword():
    assert glimor.loads(json="[1]") == [1]
    assert glimor.loadb(json=b"[1]", object_hook=None, depth_limit=None) == [1]
    assert glimor.load(file=io.StringIO("2")) == 2
    assert glimor.dumpb(glimor.Fragment(bytes=b"1", validate=True, depth_limit=None)) == b"1"


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        if isinstance(self.value, BaseException):
            raise self.value
        return self.value


class IntWithIndex(int):
    def __index__(self):
        raise AssertionError("an int is taken as it is")


@pytest.mark.parametrize("limit, doc_ok, doc_too_deep", [
    (True, None, "1"),  # True is the limit 1: nothing passes
    (2, "[]", "[1]"),
    (Index(2), "[]", "[1]"),
    (IntWithIndex(3), "[1]", "[[1]]"),
    (2**64 - 1, "[[[[[[1]]]]]]", None),
    (None, "[[[[[[1]]]]]]", None),
])
def test_depth_limit_values(limit, doc_ok, doc_too_deep):
    if doc_ok is not None:
        assert glimor.loads(doc_ok, depth_limit=limit) == glimor.loads(doc_ok)
        assert glimor.dumpb(glimor.Fragment(doc_ok.encode(), depth_limit=limit)) == doc_ok.encode()
    if doc_too_deep is not None:
        for make, data in ((glimor.loads, doc_too_deep), (glimor.Fragment, doc_too_deep.encode())):
            with pytest.raises(ValueError, match="depth limit exceeded"):
                make(data, depth_limit=limit)


@pytest.mark.parametrize("limit", [-1, 2**64, -(2**70), Index(-5)])
def test_depth_limit_out_of_range_is_the_interpreters_overflow(limit):
    for call in (lambda: glimor.loads("1", depth_limit=limit),
                 lambda: glimor.load(io.StringIO("1"), depth_limit=limit),
                 lambda: glimor.Fragment(b"1", depth_limit=limit, validate=False)):
        with pytest.raises(OverflowError) as info:
            call()
        assert type(info.value) is OverflowError
        assert not str(info.value).startswith("argument")


def test_wrapped_error_keeps_the_cause_of_the_original():
    cause = KeyError("why")
    try:
        raise TypeError("inner") from cause
    except TypeError as inner:
        error = inner
    with pytest.raises(TypeError) as info:
        glimor.loads("1", depth_limit=Index(error))
    assert str(info.value) == "argument 'depth_limit': inner"
    assert info.value.__cause__ is cause
    assert info.value.__suppress_context__


@pytest.mark.parametrize("error", [ValueError("not wrapped"), type("TypeErrorSubclass", (TypeError,), {})("x")])
def test_only_a_plain_type_error_is_wrapped(error):
    with pytest.raises(type(error)) as info:
        glimor.Fragment(b"1", depth_limit=Index(error))
    assert info.value is error


def plain_function(d):
    return len(d)


@pytest.mark.parametrize("hook", [plain_function, lambda d: len(d), None])
def test_object_hook_accepts_functions_only(hook):
    expected = {"a": 1} if hook is None else 1
    assert glimor.loads('{"a": 1}', object_hook=hook) == expected


# Stand-ins for numpy's boolean scalar: the type is recognised by its module
# and name, then asked for its truth through its own slot.
def fake_numpy_bool(name, **body):
    return type(name, (), {"__module__": "numpy", **body})


@pytest.mark.parametrize("value, expected", [
    (fake_numpy_bool("bool_", __bool__=lambda self: True)(), True),
    (fake_numpy_bool("bool", __bool__=lambda self: False)(), False),
])
def test_numpy_like_booleans_convert_through_their_truth_slot(value, expected):
    if expected:
        with pytest.raises(ValueError):
            glimor.Fragment(b"[", validate=value)
    else:
        assert glimor.dumpb(glimor.Fragment(b"[", validate=value)) == b"["


def test_numpy_like_boolean_failures():
    raising = fake_numpy_bool("bool_", __bool__=lambda self: 1 / 0)()
    with pytest.raises(ZeroDivisionError):
        glimor.Fragment(b"1", validate=raising)
    # A truth slot that returns a non-bool fails inside the interpreter with a
    # plain TypeError, which then gets the argument's name. The interpreter's
    # wording differs between versions, so it is taken from the interpreter.
    wrong = fake_numpy_bool("bool", __bool__=lambda self: 1)()
    with pytest.raises(TypeError) as theirs:
        bool(wrong)
    with pytest.raises(TypeError) as info:
        glimor.Fragment(b"1", validate=wrong)
    assert str(info.value) == f"argument 'validate': {theirs.value}"
    without = fake_numpy_bool("bool_")
    with pytest.raises(TypeError) as info:
        glimor.dumps(1, check_circular=without())
    assert str(info.value) == (
        f"argument 'check_circular': object of type '{without}' does not define a '__bool__' conversion")
    # The same name elsewhere, or another numpy type, is an ordinary refusal.
    other = type("bool_", (), {"__bool__": lambda self: True})()
    with pytest.raises(TypeError, match=r"^argument 'validate': 'bool_' object cannot be cast as 'bool'$"):
        glimor.Fragment(b"1", validate=other)
    odd_module = type("bool_", (), {"__module__": 5, "__bool__": lambda self: True})()
    with pytest.raises(TypeError, match="cannot be cast as 'bool'"):
        glimor.Fragment(b"1", validate=odd_module)


def test_real_numpy_booleans():
    # Debian builds numpy only for its default interpreters; on another the
    # package is found but its compiled core is not.
    version = "{}.{}".format(*sys.version_info)
    np = pytest.importorskip("numpy", exc_type=ImportError,
                             reason=f"numpy does not import on Python {version} (Debian builds its compiled core only "
                             "for its default interpreters): numpy's booleans are checked on the versions that have it")
    assert type(np.True_).__module__ == "numpy"
    assert glimor.dumpb(glimor.Fragment(b"[", validate=np.False_)) == b"["
    with pytest.raises(ValueError, match="unexpected EOF"):
        glimor.Fragment(b"[", validate=np.True_)
    with pytest.raises(TypeError, match="^argument 'validate': 'int64' object cannot be cast as 'bool'$"):
        glimor.Fragment(b"1", validate=np.int64(1))
    # numpy integers are limits through __index__.
    with pytest.raises(ValueError, match="depth limit exceeded"):
        glimor.Fragment(b"[1]", depth_limit=np.int64(2))
    # check_circular: numpy's True still detects a cycle, its False is
    # accepted (proving that it turns detection off would need a cycle that
    # never ends).
    cycle = []
    cycle.append(cycle)
    assert glimor.dumps([1], check_circular=np.False_) == "[1]"
    with pytest.raises(ValueError):
        glimor.dumps(cycle, check_circular=np.True_)
