"""Writes the seed corpus of the fuzz harnesses into a folder.

    python3.14 fuzz/make_seeds.py OUT_DIR [VALUES_OUT_DIR]

The documents for the parsing harnesses come from two places: every short
str or bytes constant in the test modules (the documents the tests feed to
glimor, good and bad alike), and small slices of the corpus documents in
benchmarks/data, cut as whole subvalues so that they parse, and as raw byte
windows so that they mostly do not. The seeds of through_dumps, written to
VALUES_OUT_DIR, are the bytes that build (fuzz/dumps_values.py) each value
written out in the serializer's tests, with and without a hook. File names
are content hashes, so rerunning adds nothing twice.
"""

import ast
import hashlib
import json
import pathlib
import random
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
MAX_SEED = 4096


def test_constants():
    for path in sorted((ROOT / "tests").glob("test_*.py")):
        for node in ast.walk(ast.parse(path.read_text(encoding="utf-8"))):
            if isinstance(node, ast.Constant) and isinstance(node.value, (str, bytes)):
                value = node.value
                if isinstance(value, str):
                    try:
                        value = value.encode("utf-8")
                    except UnicodeEncodeError:  # lone surrogates: no bytes form
                        continue
                if 0 < len(value) <= MAX_SEED:
                    yield value


def subvalues(value, rng, limit):
    """Up to `limit` compact texts of nested values of a parsed document."""
    found = []
    stack = [value]
    while stack:
        v = stack.pop()
        if isinstance(v, dict):
            stack.extend(v.values())
        elif isinstance(v, list):
            stack.extend(v)
        text = json.dumps(v, ensure_ascii=rng.random() < 0.3, separators=(",", ":") if rng.random() < 0.5 else None)
        if 1 < len(text) <= MAX_SEED:
            found.append(text.encode("utf-8"))
    rng.shuffle(found)
    return found[:limit]


def corpus_slices():
    rng = random.Random(20260101)
    for path in sorted((ROOT / "benchmarks" / "data").glob("*.json")):
        data = path.read_bytes()
        yield from subvalues(json.loads(data), rng, 150)
        for _ in range(30):
            start = rng.randrange(len(data))
            yield data[start:start + rng.choice((16, 64, 256, 1024))]


def test_values():
    """Every list, tuple or dict written out in the serializer's tests that
    is a literal, as the bytes that build it."""
    sys.path.insert(0, str(ROOT / "fuzz"))
    from dumps_values import encode

    for path in sorted((ROOT / "tests").glob("test_dumps_*.py")):
        for node in ast.walk(ast.parse(path.read_text(encoding="utf-8"))):
            if isinstance(node, (ast.List, ast.Tuple, ast.Dict)):
                try:
                    value = ast.literal_eval(node)
                except (ValueError, TypeError, SyntaxError, MemoryError, RecursionError):
                    continue
                body = encode(value)
                if len(body) <= MAX_SEED:
                    # With check_circular, without it, and with a hook.
                    for head in (0, 1, 2):
                        yield bytes((head,)) + body


def write(out, seeds):
    out.mkdir(parents=True, exist_ok=True)
    count = 0
    for seed in seeds:
        name = out / hashlib.sha1(seed).hexdigest()
        if not name.exists():
            name.write_bytes(seed)
            count += 1
    print(f"{count} new seeds in {out}")


def main():
    write(pathlib.Path(sys.argv[1]), (*test_constants(), *corpus_slices()))
    if len(sys.argv) > 2:
        write(pathlib.Path(sys.argv[2]), test_values())


if __name__ == "__main__":
    main()
