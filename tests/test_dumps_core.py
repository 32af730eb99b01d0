"""The serializer's walk: output form, type dispatch, cycles, the object hook,
containers changed while they are written, and the release of references."""

import collections
import enum
import json
import pathlib
import sys

import pytest

import dumps_model
import glimor
from stdlib_text import from_stdlib


class Color(enum.IntEnum):
    RED = 3


class LoudStr(str):
    def __str__(self):
        return "loud"

    def __repr__(self):
        return "LOUD"


class BackwardsList(list):
    def __iter__(self):
        return reversed(list.__iter__(self))


class FakeItemsDict(dict):
    def items(self):
        return [("fake", 0)]

    def __iter__(self):
        return iter(["fake"])


Point = collections.namedtuple("Point", "x y")


@pytest.mark.parametrize(
    "value, text",
    [
        (None, "null"),
        (True, "true"),
        (False, "false"),
        ([], "[]"),
        ((), "[]"),
        ({}, "{}"),
        ({"a": [1, None, True]}, '{"a":[1,null,true]}'),
        # booleans are ints to the type flags: they must not come out as 1 and 0
        ([True, False, None, 0, 1.5, "s"], '[true,false,null,0,1.5,"s"]'),
        ({"t": True, "f": False, "n": None, "i": 1}, '{"t":true,"f":false,"n":null,"i":1}'),
        ((1, "x"), '[1,"x"]'),
        ([[[]], {}, [{}]], "[[[]],{},[{}]]"),
        ({"a": {"b": {"c": []}}, "d": 1.5}, '{"a":{"b":{"c":[]}},"d":1.5}'),
        ([1, [2, [3, [4]]], 5], "[1,[2,[3,[4]]],5]"),
        # lists that start with numbers are written on a path of their own
        ([1, 2.5, -3], "[1,2.5,-3]"),
        ([[1.0, 2], [], [3, "x", 4.5], (5, 6)], '[[1.0,2],[],[3,"x",4.5],[5,6]]'),
        # subclasses are written as their base type, their overrides ignored
        (Color.RED, "3"),
        (LoudStr("quiet"), '"quiet"'),
        (BackwardsList([1, 2, 3]), "[1,2,3]"),
        (FakeItemsDict(real=1), '{"real":1}'),
        (Point(1, 2), "[1,2]"),
        (collections.OrderedDict([("b", 1), ("a", 2)]), '{"b":1,"a":2}'),
        (collections.defaultdict(list, a=[]), '{"a":[]}'),
        (BackwardsList(), "[]"),
        (collections.OrderedDict(), "{}"),
    ],
)
def test_exact_output(value, text):
    assert glimor.dumps(value) == text
    assert glimor.dumpb(value) == text.encode()
    assert glimor.dumps(value, check_circular=False) == text
    assert dumps_model.dumps(value) == text


def test_shared_containers_are_not_cycles():
    empty = []
    inner = {"k": empty}
    value = [empty, empty, inner, (inner, inner)]
    expected = '[[],[],{"k":[]},[{"k":[]},{"k":[]}]]'
    assert glimor.dumps(value) == expected
    assert glimor.dumps(value, check_circular=False) == expected


def _self_list():
    a = []
    a.append(a)
    return a


def _self_dict():
    d = {}
    d["x"] = [1, {"y": d}]
    return d


def _tuple_cycle():
    t = ([],)
    t[0].append(t)
    return t


def _numbers_then_self():
    # Leading numbers are written before the list gets its frame.
    a = [1, 2.5, -3]
    a.append(a)
    return a


def _scalars_then_self_dict():
    # Leading scalar entries are written before the dict gets its frame.
    d = {"a": 1, "b": "s", "c": None}
    d["d"] = d
    return d


@pytest.mark.parametrize("make", [_self_list, _self_dict, _tuple_cycle, _numbers_then_self, _scalars_then_self_dict])
def test_cycle_detected(make):
    value = make()
    for dump in (glimor.dumps, dumps_model.dumps):
        with pytest.raises(ValueError) as info:
            dump(value)
        assert str(info.value) == "cycle detected"
        assert type(info.value) is ValueError


@pytest.mark.parametrize("empty", [list, dict])
def test_open_container_emptied_by_hook_is_still_a_cycle(empty):
    # The hook empties a container that is open further up and drops every
    # other reference to it; reached again, it is still open, though an
    # empty container is otherwise written without being opened.
    mid = empty()
    inner = [Opaque(), {"x": mid}]
    if empty is list:
        mid.append(inner)
    else:
        mid["i"] = inner
    top = [mid]
    del mid, inner

    def hook(v):
        m = top[0]
        top.clear()
        m.clear()
        return 0

    with pytest.raises(ValueError, match="^cycle detected$"):
        glimor.dumps(top, object_hook=hook)


def test_cycle_through_hook_result_detected():
    outer = [None]

    class Marker:
        pass

    outer[0] = Marker()
    with pytest.raises(ValueError, match="^cycle detected$"):
        glimor.dumps(outer, object_hook=lambda _: outer)


@pytest.mark.parametrize("hook", [
    lambda o: [o],
    lambda o: {"k": o},
    lambda o: ([1, (o,)],),
    lambda o: ["x", {"k": [o]}],
], ids=["list", "dict", "tuples", "nested"])
@pytest.mark.parametrize("where", [lambda v: v, lambda v: [1, {"a": v}]], ids=["top", "inside"])
def test_value_met_again_inside_its_own_hook_result_is_a_cycle(hook, where):
    # Each result is a new container, so only the value itself shows that
    # the output would nest without end.
    calls = []

    def counting(o):
        calls.append(o)
        return hook(o)

    with pytest.raises(ValueError, match="^cycle detected$"):
        glimor.dumps(where({1}), object_hook=counting)
    assert len(calls) == 1


class Node:
    def __init__(self, child):
        self.child = child


@pytest.mark.parametrize("check_circular", [True, False])
def test_hook_chains_of_distinct_values_are_not_cycles(check_circular):
    # A tree walked through the hook: every level is a fresh result holding
    # the next value, which is also held by its parent.
    depth = 2000
    chain = None
    for _ in range(depth):
        chain = Node(chain)
    as_lists = glimor.dumps(chain, object_hook=lambda o: [o.child], check_circular=check_circular)
    assert as_lists == "[" * depth + "null" + "]" * depth
    as_dicts = glimor.dumps([chain], object_hook=lambda o: {"c": o.child}, check_circular=check_circular)
    assert as_dicts == "[" + '{"c":' * depth + "null" + "}" * depth + "]"


def test_value_given_to_the_hook_again_beside_its_result_is_fine():
    s = {1}
    hook = lambda o: ["x", {"k": sorted(o)}]  # noqa: E731
    expected = '[["x",{"k":[1]}],["x",{"k":[1]}],{"a":["x",{"k":[1]}]}]'
    assert glimor.dumps([s, s, {"a": s}], object_hook=hook) == expected
    assert glimor.dumps([s, s, {"a": s}], object_hook=hook, check_circular=False) == expected


def _shared_chain(depth):
    # Every level also held by the returned list, so that none can be judged
    # by its reference count and each is looked up among the open containers.
    keep = []
    level = [1]
    for i in range(depth):
        level = [level, {"i": i}] if i % 2 else {"i": level}
        keep.append(level)
    return keep


@pytest.mark.parametrize("depth", [5, 40, 1000])
def test_deep_shared_containers_and_deep_cycles(depth):
    # Deeper than a few dozen levels the open containers are looked up in an
    # index, from which every closed container must be gone again.
    keep = _shared_chain(depth)
    value = [keep[-1], keep[-1], keep[:3]]
    assert glimor.dumps(value) == json.dumps(value, separators=(",", ":"))
    keep[depth // 2 | 1].append(keep[-1])
    with pytest.raises(ValueError, match="^cycle detected$"):
        glimor.dumps(value)


@pytest.mark.parametrize("depth", [40, 1000])
def test_deep_chains_of_unshared_containers(depth):
    # Only containers held from elsewhere too are looked up among the open
    # ones, so the index of a deep chain is made at the first of them, deep
    # down, and must hold every level above it, and lose each as it closes.
    def chain(bottom):
        node = bottom
        for i in range(depth):
            node = [node] if i % 2 else {"k": node}
        return node

    leaf = [1, 2]
    value = [chain([leaf, leaf]), chain([leaf, leaf])]
    assert glimor.dumps(value) == json.dumps(value, separators=(",", ":"))
    bottom = []
    value = chain(bottom)
    level = value
    for _ in range(3):
        level = level["k"] if isinstance(level, dict) else level[0]
    bottom.append(level)
    with pytest.raises(ValueError, match="^cycle detected$"):
        glimor.dumps(value)


def _moved(od, key, last=True):
    od.move_to_end(key, last=last)
    return od


class OrderedSub(collections.OrderedDict):
    def __iter__(self):
        return iter(sorted(super().__iter__()))


@pytest.mark.parametrize("value", [
    _moved(collections.OrderedDict(a=1, b=2, c=3), "a"),
    _moved(collections.OrderedDict(a=1, b=2, c=3), "c", last=False),
    [_moved(collections.OrderedDict(a=[1, {"x": None}], b={"y": []}, c="s"), "a")],
    {"outer": _moved(collections.OrderedDict(z=_moved(collections.OrderedDict(p=1, q=[2]), "p"), y=0), "z")},
    _moved(OrderedSub(a=1, b=[2], c=3), "a"),
    _moved(collections.OrderedDict({1: 1, None: 2, True: 3, "s": 4}), 1),
], ids=["moved-last", "moved-first", "nested-values", "nested-ordered", "subclass", "other-keys"])
def test_ordered_dicts_in_their_own_order(value):
    # Its own linked order, as the standard library writes it; a subclass's
    # __iter__ is not consulted, as no override of any dict is.
    expected = json.dumps(value, separators=(",", ":"))
    assert glimor.dumps(value) == expected
    assert glimor.dumpb(value, check_circular=False) == expected.encode()


def test_ordered_dict_cycles_and_changes():
    od = collections.OrderedDict(a=1)
    od["self"] = [od]
    with pytest.raises(ValueError, match="^cycle detected$"):
        glimor.dumps(od)

    shrinking = collections.OrderedDict(a=Opaque(), b=2)
    with pytest.raises(RuntimeError, match="^dictionary changed size during iteration$"):
        glimor.dumps(shrinking, object_hook=lambda _: shrinking.pop("b"))

    renamed = collections.OrderedDict(a=Opaque(), b=2)

    def rename(_):
        del renamed["b"]
        renamed["c"] = 3
        return 0

    with pytest.raises(RuntimeError, match="^dictionary keys changed during iteration$"):
        glimor.dumps(renamed, object_hook=rename)


class Opaque:
    pass


@pytest.mark.parametrize(
    "value, type_text",
    [
        ({1, 2}, "<class 'set'>"),
        (b"x", "<class 'bytes'>"),
        (bytearray(b"x"), "<class 'bytearray'>"),
        (1j, "<class 'complex'>"),
        (Opaque(), "<class 'test_dumps_core.Opaque'>"),
        ([1, {"a": frozenset()}], "<class 'frozenset'>"),
        ({"a": range(3)}, "<class 'range'>"),
        (iter([]), "<class 'list_iterator'>"),
    ],
)
def test_unsupported_type(value, type_text):
    for dump in (glimor.dumps, glimor.dumpb, dumps_model.dumpb):
        with pytest.raises(ValueError) as info:
            dump(value)
        assert str(info.value) == "cannot serialize type as JSON: " + type_text


def test_type_text_falls_back_when_str_of_type_raises(monkeypatch):
    class Meta(type):
        def __str__(cls):
            raise KeyError("no text")

    class Strange(metaclass=Meta):
        pass

    unraisable = []
    monkeypatch.setattr(sys, "unraisablehook", unraisable.append)
    with pytest.raises(ValueError) as info:
        glimor.dumps([Strange()])
    assert str(info.value) == "cannot serialize type as JSON: <unprintable Meta object>"
    assert len(unraisable) == 1 and type(unraisable[0].exc_value) is KeyError


def test_hook_results_replace_values():
    calls = []

    def hook(value):
        calls.append(value)
        return {"set": sorted(value)} if isinstance(value, set) else None

    value = [{3, 1}, Opaque, {"k": frozenset()}]
    assert glimor.dumps(value, object_hook=hook) == '[{"set":[1,3]},null,{"k":null}]'
    assert calls == [{1, 3}, Opaque, frozenset()]


def test_hook_result_items_go_to_hook_again():
    a, b = Opaque(), Opaque()
    calls = []

    def hook(value):
        calls.append(value)
        return [a, b] if isinstance(value, set) else "opaque"

    assert glimor.dumps({0}, object_hook=hook) == '["opaque","opaque"]'
    assert calls == [{0}, a, b]


@pytest.mark.parametrize(
    "hook, type_text",
    [
        (lambda v: v, "<class 'set'>"),  # given its own argument back
        (lambda v: frozenset(v), "<class 'frozenset'>"),
        (lambda v: Opaque(), "<class 'test_dumps_core.Opaque'>"),
    ],
)
def test_unsupported_hook_result(hook, type_text):
    calls = []

    def counting(v):
        calls.append(v)
        return hook(v)

    with pytest.raises(ValueError) as info:
        glimor.dumps([1, {2}], object_hook=counting)
    assert str(info.value) == "cannot serialize type as JSON: " + type_text
    assert len(calls) == 1


@pytest.mark.parametrize("result, error", [("\ud800", UnicodeEncodeError), (10**5000, ValueError)], ids=["surrogate", "huge int"])
def test_hook_result_its_writer_refuses(result, error):
    # A scalar from the hook fails as the same value fails in place: a lone
    # surrogate, an int past the interpreter's digit limit.
    for call in (glimor.dumps, glimor.dumpb):
        with pytest.raises(error):
            call([1, {2}], object_hook=lambda v: result)
        with pytest.raises(error):
            call([1, [result]])


def test_hook_exception_passes_unchanged():
    class Boom(Exception):
        pass

    raised = Boom("hook failed")

    def hook(v):
        raise raised

    with pytest.raises(Boom) as info:
        glimor.dumps({"a": [1, Opaque()]}, object_hook=hook)
    assert info.value is raised


def test_hook_not_used_for_supported_values():
    def hook(v):
        raise AssertionError(v)

    assert glimor.dumps([1, "a", 2.5, None, {"b": ()}], object_hook=hook) == '[1,"a",2.5,null,{"b":[]}]'


def test_list_emptied_by_hook_ends_early():
    value = [1, 2, Opaque(), 4, 5]

    def hook(v):
        value.clear()
        return "h"

    assert glimor.dumps(value, object_hook=hook) == '[1,2,"h"]'


def test_list_grown_by_hook_keeps_length_at_start():
    value = [Opaque(), 1]

    def hook(v):
        value.extend([7, 8, 9])
        return 0

    assert glimor.dumps(value, object_hook=hook) == "[0,1]"
    assert value == [value[0], 1, 7, 8, 9]


def test_list_shrunk_and_refilled_by_hook():
    inner = [Opaque(), "gone", "gone"]

    def hook(v):
        inner[:] = [0]
        return "first"

    # The first item was taken before the hook ran; the list now has one item,
    # so nothing after it is written.
    assert glimor.dumps([inner, "after"], object_hook=hook) == '[["first"],"after"]'


def test_dict_shrunk_by_hook():
    value = {"a": Opaque(), "b": 1}

    def hook(v):
        del value["b"]
        return 0

    with pytest.raises(RuntimeError) as info:
        glimor.dumps(value, object_hook=hook)
    assert str(info.value) == "dictionary changed size during iteration"


def test_dict_grown_by_hook():
    value = {"a": Opaque()}

    def hook(v):
        value["b"] = 2
        return 0

    with pytest.raises(RuntimeError, match="^dictionary changed size during iteration$"):
        glimor.dumps([value], object_hook=hook)


def test_dict_keys_replaced_by_hook():
    value = {"a": 1, "b": Opaque()}

    def hook(v):
        # Same size, but the iteration now meets a third entry.
        del value["a"]
        value["c"] = 3
        return 0

    with pytest.raises(RuntimeError) as info:
        glimor.dumps(value, object_hook=hook)
    assert str(info.value) == "dictionary keys changed during iteration"


@pytest.mark.parametrize("extra", [[f"k{i}" for i in range(40)], [1]])
def test_dict_given_a_new_table_by_hook_is_fine(extra):
    # Growing the dict and shrinking it back, or giving it a key that is not
    # a str, replaces its table while the size ends where it was: the walk
    # goes on in the new table.
    # Big enough that the old table is freed rather than kept for reuse.
    value = {"a": Opaque(), **{f"v{i}": i for i in range(8)}}
    expected = '{"a":0,' + ",".join(f'"v{i}":{i}' for i in range(8)) + "}"

    def hook(v):
        for k in extra:
            value[k] = 0
        for k in extra:
            del value[k]
        return 0

    assert glimor.dumps(value, object_hook=hook) == expected


def test_dict_value_replaced_by_hook_is_fine():
    value = {"a": Opaque(), "b": 1}

    def hook(v):
        value["b"] = 2
        return 0

    assert glimor.dumps(value, object_hook=hook) == '{"a":0,"b":2}'


def _failing_cases():
    def raising(v):
        raise KeyError("k")

    a = []
    a.append([1, a])
    return [
        ({"x": [1, 2, {3}]}, None),
        ({"x": [1, (2, {1.5: 0})]}, None),
        ([[1, 2], [3, float("nan")]], None),
        ([{"a": "\ud800"}], None),
        ([[Opaque()], [2]], raising),
        ([[Opaque()]], lambda v: [{"k": {1}}] if isinstance(v, Opaque) else v),
        (a, None),
    ]


@pytest.mark.parametrize("value, hook", _failing_cases())
def test_failure_releases_every_reference(value, hook):
    def walk(v, seen):
        if id(v) in seen:
            return
        seen[id(v)] = v
        for item in v.values() if isinstance(v, dict) else v if isinstance(v, (list, tuple)) else ():
            walk(item, seen)

    objects = {}
    walk(value, objects)
    before = {k: sys.getrefcount(v) for k, v in objects.items()}
    for _ in range(3):
        with pytest.raises(Exception):
            glimor.dumps(value, object_hook=hook)
    after = {k: sys.getrefcount(v) for k, v in objects.items()}
    assert after == before


_CORPUS = sorted((pathlib.Path(__file__).parent.parent / "benchmarks" / "data").glob("*.json"))


@pytest.mark.parametrize("path", _CORPUS, ids=lambda p: p.name)
def test_corpus_matches_stdlib(path):
    doc = path.read_bytes()
    ours = glimor.dumps(glimor.loads(doc))
    theirs = json.dumps(json.loads(doc), separators=(",", ":"), ensure_ascii=False)
    assert json.loads(ours) == json.loads(theirs)
    assert ours == from_stdlib(theirs)
    assert glimor.dumpb(glimor.loads(doc)) == ours.encode()


class Plain:
    def __init__(self):
        self.a = 1
        self.b = [2]
        self.c = "three"


class SubDict(dict):
    pass


def _with_holes(keys):
    d = {k: i for i, k in enumerate(keys)}
    for k in keys[1::3]:
        del d[k]
    return d


@pytest.mark.parametrize(
    "value",
    [
        _with_holes([f"k{i}" for i in range(10)]),
        _with_holes(list(range(10))),
        _with_holes([f"k{i}" for i in range(300)]),  # two-byte hash index
        _with_holes(list(range(70000))),  # four-byte hash index
        _with_holes([5, "a", None, True, "b", -3]),
        Plain().__dict__,  # split table, kept beside the class's shared keys
        SubDict(_with_holes(["x", "y", "z", "w"])),
    ],
    ids=["str-keys", "int-keys", "str-keys-300", "int-keys-70000", "mixed-keys", "instance-dict", "subclass"],
)
def test_every_dict_storage_form_in_insertion_order(value):
    expected = json.dumps(value, separators=(",", ":"), ensure_ascii=False)
    assert glimor.dumps(value) == expected
    assert glimor.dumps([value, value]) == f"[{expected},{expected}]"
