"""Python code that the module calls (an object hook, a file's read or
write) may call the module again, which recurses in C. However deep that
goes, the outermost call ends in RecursionError, never in a crash: in the
main thread at a low or a high recursion limit and in a thread with a small
stack. And each nested call writes its own text, though the outer one is
still writing."""

import json
import os
import subprocess
import sys
import threading

import pytest

import glimor

# Each defines start(), which recurses through the module without end.
_RECURSIONS = {
    "dumps through object_hook": """
class Node:
    pass
def hook(value):
    return [glimor.dumps(Node(), object_hook=hook)]
def start():
    glimor.dumps(Node(), object_hook=hook)
""",
    "dumpb through object_hook": """
class Node:
    pass
def hook(value):
    return [glimor.dumpb(Node(), object_hook=hook).decode()]
def start():
    glimor.dumpb(Node(), object_hook=hook)
""",
    "loads through object_hook": """
def hook(d):
    return glimor.loads('{"a": [1, {}]}', object_hook=hook)
def start():
    glimor.loads('{"a": 1}', object_hook=hook)
""",
    "load through read": """
class File:
    def read(self):
        return glimor.load(File())
def start():
    glimor.load(File())
""",
    "dump through write": """
class File:
    def write(self, text):
        glimor.dump([1], File())
def start():
    glimor.dump([1], File())
""",
}

# Each runs start() and prints the name of the exception it ended with.
# The thread's stack is the smallest that lets the interpreter start a
# thread comfortably; its recursion limit is far above what that stack
# holds, so only the stack can stop the recursion.
_PLACES = {
    "main thread, limit 1200": """
sys.setrecursionlimit(1200)
print(outcome())
""",
    "main thread, limit 10000": """
sys.setrecursionlimit(10000)
print(outcome())
""",
    "thread with a 1 MiB stack": """
sys.setrecursionlimit(10000)
threading.stack_size(1 << 20)
result = []
thread = threading.Thread(target=lambda: result.append(outcome()))
thread.start()
thread.join()
print(result[0])
""",
}

_CHILD = """
import sys, threading
sys.path.insert(0, {build!r})
import glimor
{recursion}
def outcome():
    try:
        start()
    except BaseException as e:
        return type(e).__name__
    return "no exception"
{place}
# Every level gave back what it borrowed: the module still works.
assert glimor.dumps(["x" * 5000, 1]) == '["' + "x" * 5000 + '",1]'
assert glimor.loads('{{"a": [1]}}') == {{"a": [1]}}
"""


@pytest.mark.parametrize("place", _PLACES)
@pytest.mark.parametrize("recursion", _RECURSIONS)
def test_recursing_hooks_end_in_recursion_error(recursion, place):
    code = _CHILD.format(build=os.path.dirname(glimor.__file__), recursion=_RECURSIONS[recursion],
                         place=_PLACES[place])
    child = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)
    assert (child.returncode, child.stdout) == (0, "RecursionError\n"), child.stderr[-3000:]


class Node:
    def __init__(self, depth):
        self.depth = depth


# A document of a few non-ASCII strs and one text longer than the first
# room, around a Node that the hook turns into the text of the next level.
def _document(depth):
    return ["é€", "x" * 5000, Node(depth - 1) if depth else None, "😀"]


def _expected(depth):
    doc = _document(depth)
    if depth:
        doc[2] = [_expected(depth - 1)]
    return json.dumps(doc, ensure_ascii=False, separators=(",", ":"))


_DUMPERS = {
    "dumps": glimor.dumps,
    "dumpb": lambda value, **kw: glimor.dumpb(value, **kw).decode(),
}


@pytest.mark.parametrize("inner", _DUMPERS)
@pytest.mark.parametrize("outer", _DUMPERS)
def test_nested_calls_write_their_own_text(outer, inner):
    def hook(node):
        return [_DUMPERS[inner](_document(node.depth), object_hook=hook)]

    assert _DUMPERS[outer](_document(3), object_hook=hook) == _expected(3)


def test_threads_that_meet_inside_a_hook_write_their_own_text():
    # The first thread's hook lets the second one run while the first is
    # midway through its text; each must get its own.
    inside = threading.Event()
    go_on = threading.Event()

    def waiting_hook(value):
        inside.set()
        go_on.wait(10)
        return "late"

    results = {}

    def first():
        results["first"] = glimor.dumps(["a" * 100, Node(0), "b" * 100], object_hook=waiting_hook)

    def second():
        inside.wait(10)
        results["second"] = glimor.dumps(["c" * 300, {"k": "d" * 5000}])
        go_on.set()

    threads = [threading.Thread(target=first), threading.Thread(target=second)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results["first"] == '["' + "a" * 100 + '","late","' + "b" * 100 + '"]'
    assert results["second"] == '["' + "c" * 300 + '",{"k":"' + "d" * 5000 + '"}]'


def test_a_nested_call_without_memory_for_its_room_raises_memory_error():
    # The outer call holds the first room, so the inner one needs the heap.
    _testcapi = pytest.importorskip("_testcapi")
    outcomes = []

    def hook(value):
        doc = [1, 2]
        _testcapi.set_nomemory(0, 0)
        try:
            glimor.dumps(doc)
        except MemoryError as e:
            outcome = e
        else:
            outcome = None
        finally:
            _testcapi.remove_mem_hooks()
        outcomes.append(type(outcome).__name__)
        return 1

    assert glimor.dumps([Node(0), "x"], object_hook=hook) == '[1,"x"]'
    assert outcomes == ["MemoryError"]
