"""The contenders: each library's decoder and encoder, called the way a user
who wants compact UTF-8 output would call them.

glimor is taken from build/release/ when it has been built there (or from the
folder named by GLIMOR_BUILD_DIR, as for the tests); until then the harness
runs the peers alone, and glimor's functions join as they appear.
"""

import os
import sys
from dataclasses import dataclass
from functools import partial
from pathlib import Path
from typing import Callable

ROOT = Path(__file__).resolve().parent.parent
GLIMOR_DIR = Path(os.environ.get("GLIMOR_BUILD_DIR") or ROOT / "build" / "release").resolve()
PEERS = ("json", "ujson", "rapidjson", "simplejson", "msgspec")
LIBRARIES = ("glimor",) + PEERS
DIRECTIONS = ("loads", "dumps")


@dataclass(frozen=True)
class Operation:
    library: str
    direction: str  # "loads" (bytes to objects) or "dumps" (objects to text)
    label: str      # the library's name, plus the function when it has two
    call: Callable

    @property
    def is_peer(self):
        return self.library != "glimor"


def import_glimor():
    """The module built in build/release/, or None while there is none.  A
    module that exists but fails to import is an error worth seeing, so the
    ImportError is left to propagate."""
    if not any(GLIMOR_DIR.glob("glimor.*.so")):
        return None
    if str(GLIMOR_DIR) not in sys.path:
        sys.path.insert(0, str(GLIMOR_DIR))
    import glimor
    return glimor


def _glimor():
    glimor = import_glimor()
    if glimor is None:
        return []
    ops = []
    if hasattr(glimor, "loads"):
        ops.append(Operation("glimor", "loads", "glimor", glimor.loads))
    for name in ("dumpb", "dumps"):
        if hasattr(glimor, name):
            ops.append(Operation("glimor", "dumps", f"glimor {name}", getattr(glimor, name)))
    return ops


def _json():
    import json
    return [Operation("json", "loads", "json", json.loads),
            Operation("json", "dumps", "json", partial(json.dumps, separators=(",", ":"), ensure_ascii=False))]


def _ujson():
    import ujson
    return [Operation("ujson", "loads", "ujson", ujson.loads),
            Operation("ujson", "dumps", "ujson",
                      partial(ujson.dumps, ensure_ascii=False, escape_forward_slashes=False))]


def _rapidjson():
    import rapidjson
    return [Operation("rapidjson", "loads", "rapidjson", rapidjson.loads),
            Operation("rapidjson", "dumps", "rapidjson", partial(rapidjson.dumps, ensure_ascii=False))]


def _simplejson():
    import simplejson
    # Without its C speedups simplejson runs in pure Python, hundreds of times
    # slower: that is not the library a user would compare with.
    try:
        import simplejson._speedups  # noqa: F401
    except ImportError:
        raise ModuleNotFoundError("its C speedups are not built for this Python") from None
    return [Operation("simplejson", "loads", "simplejson", simplejson.loads),
            Operation("simplejson", "dumps", "simplejson",
                      partial(simplejson.dumps, separators=(",", ":"), ensure_ascii=False))]


def _msgspec():
    import msgspec
    # One decoder and one encoder made up front, as msgspec recommends for speed.
    return [Operation("msgspec", "loads", "msgspec", msgspec.json.Decoder().decode),
            Operation("msgspec", "dumps", "msgspec", msgspec.json.Encoder().encode)]


_FACTORIES = {"glimor": _glimor, "json": _json, "ujson": _ujson, "rapidjson": _rapidjson,
              "simplejson": _simplejson, "msgspec": _msgspec}


def operations(library):
    """The operations of one library; importing only that library keeps the
    child processes of memory.py and callgrind.py lean."""
    try:
        return _FACTORIES[library]()
    except ModuleNotFoundError as e:
        if library == "glimor":
            raise
        print(f"skipping {library}: {e}", file=sys.stderr)
        return []


def all_operations(libraries=LIBRARIES):
    return [op for library in LIBRARIES if library in libraries for op in operations(library)]


def find(label, direction):
    library = label.split()[0]
    for op in operations(library):
        if op.label == label and op.direction == direction:
            return op
    raise SystemExit(f"no {direction} operation named {label!r}")
