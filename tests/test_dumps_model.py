"""The model of the serializer (dumps_model.py) against glimor, where the
walk's order matters: hooks that change containers while they are written,
cycles through hooks, failures that come before or after others. The
tables of the other test_dumps_* modules hold the model to their texts;
the through_dumps fuzz harness compares the two on values built from its
inputs, a sample of which is replayed here."""

import collections
import gc
import pathlib
import random
import sys

import pytest

import dumps_model
import glimor
from helpers import dump_text, outcome

FUZZ = pathlib.Path(__file__).parent.parent / "fuzz"


class Opaque:
    pass


class Boom(Exception):
    pass


def _list_changed(change):
    def make():
        value = [1, Opaque(), "a", [2], "b"]

        def hook(v):
            change(value)
            return "h"
        return value, {"object_hook": hook}
    return make


def _dict_changed(change, kind=dict):
    def make():
        inner = kind(a=Opaque(), b=[1], c="s")
        value = [inner, {"later": 1}]

        def hook(v):
            change(inner)
            return 0
        return value, {"object_hook": hook}
    return make


def _hook_returns(result):
    def make():
        outer = [None, 2]
        target = Opaque()
        outer[0] = {"k": target}
        return outer, {"object_hook": lambda v: result(v, outer)}
    return make


def _later_dict_shrunk():
    later = {"x": 1, "y": [2]}
    value = [Opaque(), later]

    def hook(v):
        del later["x"]
        return None
    return value, {"object_hook": hook}


def _failure_after_change():
    # The hook shrinks the list it is in, and a value that cannot be
    # written was after it: the list ends first.
    value = [Opaque(), {1}]

    def hook(v):
        if isinstance(v, Opaque):
            value.pop()
            return 1
        raise Boom("never reached")
    return value, {"object_hook": hook}


def _raising_hook():
    return [1, [2, Opaque()], {3}], {"object_hook": lambda v: (_ for _ in ()).throw(Boom("from the hook"))}


def _emptied_open_list():
    mid = []
    inner = [Opaque(), {"x": mid}]
    mid.append(inner)
    top = [mid]

    def hook(v):
        top[0].clear()
        return 0
    return top, {"object_hook": hook}


def _deep(n, shared):
    def make():
        value = []
        for i in range(n):
            value = [value, {"k": value}] if shared and i < 8 else [value] if i % 2 else {"k": value}
        return value, {}
    return make


def _mixed_failures():
    # A bad Fragment is only a failure of the str result, and only if
    # nothing fails first.
    bad = glimor.Fragment(b'"\xff"', validate=False)
    return [bad, "\udfff"], {}


def _bad_fragment():
    return {"f": glimor.Fragment(b'["\xe2\x82"]', validate=False), "n": 1.5}, {}


def _big_ints():
    return [2**64, -(10**4400)], {}


def _lists_holding(x):
    return [r for r in gc.get_referrers(x) if type(r) is list]


def _hostile_ordered_key(act, at):
    """An OrderedDict, inside a list, whose key "b" runs act(key, od) on the
    at-th hash of it once the value is made: the dict's iterator hashes each
    key once, then each lookup once more."""
    def make():
        class Key(str):
            hashes = None

            def __hash__(self):
                if Key.hashes is not None and str.__eq__(self, "b"):
                    Key.hashes += 1
                    if Key.hashes == at:
                        Key.hashes = None
                        act(self, od)
                return str.__hash__(self)

            def __eq__(self, other):
                return str.__eq__(self, other)

        od = collections.OrderedDict((Key(k), [i]) for i, k in enumerate("abc"))
        Key.hashes = 0
        return [od, "after"], {}
    return make


def _empty_lists(key, od):
    for r in _lists_holding(key):
        r.clear()
    gc.collect()


def _hook_empties_key_lists():
    key = "".join(["b", "!"])
    value = collections.OrderedDict([("a", Opaque()), (key, 2), ("c", 3)])

    def hook(v):
        for r in _lists_holding(key):
            r.clear()
        return "x"
    return value, {"object_hook": hook}


class Dying(float):
    def __del__(self):
        self.on_death()


def _dying_result(change):
    def make():
        value = [Opaque(), {"k": Opaque()}, [1, 2]]

        def hook(v):
            result = Dying(0.5)
            result.on_death = lambda: change(value)
            return result
        return value, {"object_hook": hook}
    return make


def _type_text_empties_owner():
    class Meta(type):
        def __str__(cls):
            owner.clear()
            gc.collect()
            return "Strange"

    owner = [Meta("Strange", (), {})()]
    return owner, {}


SCENARIOS = {
    "list cleared": _list_changed(list.clear),
    "list grown": _list_changed(lambda v: v.extend([7, 8])),
    "list shrunk": _list_changed(lambda v: v.pop()),
    "list shifted": _list_changed(lambda v: v.insert(0, "new")),
    "list item replaced": _list_changed(lambda v: v.__setitem__(3, {"now": True})),
    "dict shrunk": _dict_changed(lambda d: d.pop("c")),
    "dict grown": _dict_changed(lambda d: d.__setitem__("d", 4)),
    "dict cleared": _dict_changed(dict.clear),
    "dict value replaced": _dict_changed(lambda d: d.__setitem__("c", [None])),
    "ordered shrunk": _dict_changed(lambda d: d.pop("c"), collections.OrderedDict),
    "ordered renamed": _dict_changed(lambda d: (d.pop("c"), d.__setitem__("z", 0)), collections.OrderedDict),
    "ordered renamed behind": _dict_changed(lambda d: (d.pop("a"), d.__setitem__("z", 0)), collections.OrderedDict),
    "ordered moved": _dict_changed(lambda d: d.move_to_end("b", last=False), collections.OrderedDict),
    "later dict shrunk": _later_dict_shrunk,
    "failure after change": _failure_after_change,
    "hook returns argument": _hook_returns(lambda v, outer: v),
    "hook result holds argument": _hook_returns(lambda v, outer: {"again": [v]}),
    "hook result is open": _hook_returns(lambda v, outer: outer),
    "hook result is unsupported": _hook_returns(lambda v, outer: {1}),
    "hook result is None": _hook_returns(lambda v, outer: None),
    "hook raises": _raising_hook,
    "open list emptied": _emptied_open_list,
    "deep shared": _deep(40, True),
    "deep": _deep(20_000, False),
    "bad fragment then surrogate": _mixed_failures,
    "bad fragment": _bad_fragment,
    "big ints": _big_ints,
    # Code that the values themselves run, reaching for what the walk holds.
    "ordered key empties lists in the iteration": _hostile_ordered_key(_empty_lists, 1),
    "ordered key empties lists in its lookup": _hostile_ordered_key(_empty_lists, 2),
    "ordered key deletes itself in its lookup": _hostile_ordered_key(lambda k, od: od.pop(k), 2),
    "ordered key moves itself in its lookup": _hostile_ordered_key(lambda k, od: od.move_to_end(k, last=False), 2),
    "ordered key renamed in its lookup": _hostile_ordered_key(lambda k, od: (od.pop("c"), od.__setitem__("z", 0)), 2),
    "hook empties the lists holding a key": _hook_empties_key_lists,
    "dropped result empties the list": _dying_result(list.clear),
    "dropped result shrinks an open dict": _dying_result(lambda v: v[1].popitem()),
    "dropped result empties a later list": _dying_result(lambda v: v[2].clear()),
    "type text empties the list": _type_text_empties_owner,
}


@pytest.mark.parametrize("check_circular", [True, False])
@pytest.mark.parametrize("name", list(SCENARIOS))
def test_model_agrees(name, check_circular):
    make = SCENARIOS[name]
    value, kwargs = make()
    if not check_circular and "cycle detected" in str(outcome(lambda: dumps_model.dumpb(value, **kwargs))):
        pytest.skip("a cycle nests without end unchecked")
    for ours, theirs in ((dumps_model.dumpb, glimor.dumpb), (dumps_model.dumps, glimor.dumps),
                         (dumps_model.dumps, dump_text)):
        value, kwargs = make()
        expected = outcome(lambda: ours(value, check_circular=check_circular, **kwargs))
        value, kwargs = make()
        assert outcome(lambda: theirs(value, check_circular=check_circular, **kwargs)) == expected


def test_model_knows_its_limit():
    # A plain dict whose keys a hook replaces keeping its size: which entry
    # comes next is the interpreter's table's business.
    value = {"a": Opaque(), "b": 1}

    def hook(v):
        del value["a"]
        value["c"] = 3
        return 0
    with pytest.raises(dumps_model.ModelLimit):
        dumps_model.dumps(value, object_hook=hook)


def _fuzz_inputs():
    sys.path.insert(0, str(FUZZ))
    from make_seeds import test_values

    seeds = sorted(set(test_values()))
    rng = random.Random(4)
    generated = [bytes(rng.randrange(256) for _ in range(rng.choice((8, 32, 128, 512)))) for _ in range(100)]
    return seeds[::4] + generated


def test_fuzz_values_sample():
    sys.path.insert(0, str(FUZZ))
    from dumps_checks import check

    for data in _fuzz_inputs():
        check(data)
