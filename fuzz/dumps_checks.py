"""What fuzz/through_dumps.cpp checks for every input, through the module.

check(data) builds a value from the bytes (fuzz/dumps_values.py), afresh
for every call, since a hook may change what it is given, and raises
AssertionError when glimor's dumps, dumpb or dump disagree with the model
of the serializer (tests/dumps_model.py): the same text, or the same
exception class and message. dumps and dump give dumpb's bytes decoded,
and dump writes nothing when it fails. Where the value's own code takes
the model past what it knows (a dict's keys replaced while it is open, its
size kept), glimor is held to agreeing with itself across the three.
"""

import io

import glimor
from dumps_model import ModelLimit
from dumps_model import dumpb as model_dumpb
from dumps_values import build


def outcome(call):
    """("ok", result) or ("error", exception class, message)."""
    try:
        return ("ok", call())
    except Exception as exc:  # noqa: BLE001 - what is raised is what is judged
        return ("error", type(exc), str(exc))


def _run(data, how):
    b = build(data)
    if how == "model":
        return outcome(lambda: model_dumpb(b.value, b.hook, b.check_circular, b.fragment_bytes))
    kwargs = {"check_circular": b.check_circular}
    if b.hook is not None:
        kwargs["object_hook"] = b.hook
    if how == "dump":
        f = io.StringIO()
        result = outcome(lambda: glimor.dump(b.value, f, **kwargs))
        written = f.getvalue()
        if result[0] == "ok":
            assert result[1] is None, result
            return ("ok", written)
        assert written == "", "dump wrote before it failed"
        return result
    return outcome(lambda: getattr(glimor, how)(b.value, **kwargs))


def check(data):
    expected = _run(data, "model")
    got = _run(data, "dumpb")
    if expected[:2] == ("error", ModelLimit):
        expected = got
    assert got == expected, f"dumpb: {got!r:.2000}\nmodel: {expected!r:.2000}"
    if expected[0] == "ok":
        expected = outcome(lambda: expected[1].decode("utf-8"))
        if expected[0] == "ok":
            # Where both succeed, dumps is dumpb's bytes decoded.
            assert expected[1] == got[1].decode()
    for how in ("dumps", "dump"):
        got = _run(data, how)
        assert got == expected, f"{how}: {got!r:.2000}\nmodel: {expected!r:.2000}"
