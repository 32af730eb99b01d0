"""What the harness times and counts.

A workload is a list of JSON texts for the decoders and a list of values for
the encoders.  Every operation is timed (and counted) as a pass over one of
the lists: one call per item, each result dropped before the next call, so
that the figure holds both the call and the freeing of what it returned, as
every program that parses a document and drops it pays both.

There are four kinds:
  corpus     a document of benchmarks/data/, whole
  generated  a document of gen_documents.py that stresses one thing, whole
  small      a band of small documents: the items of the corpus that weigh
             1-16 KB, or gen_documents.py's small API documents under 1 KB;
             each is decoded twice, once compact and once with json's
             default spacing, and encoded once
  call       one tiny argument given many times over, for the fixed cost of
             a call; only glimor's function and msgspec take part
"""

import json
from dataclasses import dataclass
from functools import cached_property
from pathlib import Path

import gen_documents

CORPUS_DIR = Path(__file__).resolve().parent / "data"

# The names of the small-document bands.
UNDER_1KB = "small_under_1KB"
FROM_1_TO_16KB = "small_1_to_16KB"

# The calls of the per-call table: glimor's function and its argument; msgspec's
# encoder or decoder is given the same argument.
CALLS = [("dumpb", None), ("dumps", None), ("dumpb", []), ("dumpb", {"a": 1}), ("dumpb", [1, "a", None]),
         ("dumpb", 1.5), ("loads", b"0"), ("loads", b"null"), ("loads", b"[]"), ("loads", b'{"a":1}')]
# Enough for a pass to take about a millisecond, next to which the two
# readings of the clock (a system call each, some microseconds on a virtual
# machine) do not count.
CALLS_PER_PASS = 20000
# Selects every per-call workload at once.
CALLS_NAME = "calls"
KINDS = ("corpus", "generated", "small", "call")


@dataclass
class Workload:
    name: str
    kind: str           # "corpus", "generated", "small" or "call"
    texts: list         # the arguments of loads
    values: list        # the arguments of dumps
    repeat: int = 1     # how many times a pass goes through the list
    labels: frozenset | None = None  # the only contenders that take part, when not all

    def arguments(self, direction):
        return self.texts if direction == "loads" else self.values

    def takes_part(self, op):
        return bool(self.arguments(op.direction)) and (self.labels is None or op.label in self.labels)

    def pass_arguments(self, direction):
        """The arguments of one pass, in the order they are given."""
        return self.arguments(direction) * self.repeat

    @cached_property
    def expected(self):
        """By direction, the repr of what each argument stands for: the checks
        compare every result with it."""
        return {"loads": [repr(json.loads(text)) for text in self.texts],
                "dumps": [repr(value) for value in self.values]}

    @cached_property
    def value_texts(self):
        """A JSON text of each value, from which a fresh pass decodes new values."""
        return [json.dumps(value).encode() for value in self.values]

    @property
    def average_bytes(self):
        return sum(map(len, self.texts)) / len(self.texts) if self.texts else 0


def spaced(value):
    # json's default ", " and ": "; non-ASCII stays UTF-8 as in the compact
    # form, so that the two differ in their spacing alone.
    return json.dumps(value, ensure_ascii=False).encode()


def whole_document(path, kind):
    data = path.read_bytes()
    return Workload(path.stem, kind, [data], [json.loads(data)])


def corpus_items():
    """The parts of the corpus that are documents in their own right: each
    status of twitter, each performance of citm_catalog and each ring of
    canada's outline, as a polygon of its own."""
    def read(name):
        return json.loads((CORPUS_DIR / f"{name}.json").read_bytes())
    rings = read("canada")["features"][0]["geometry"]["coordinates"]
    return (read("twitter")["statuses"] + read("citm_catalog")["performances"]
            + [{"type": "Polygon", "coordinates": [ring]} for ring in rings])


def generated_items():
    (path,) = gen_documents.ensure(list(gen_documents.SMALL))
    return json.loads(path.read_bytes())


def band(name, items, low, high):
    """The items whose compact and spaced forms both weigh from low to less
    than high bytes; each form is a text, each item one value."""
    workload = Workload(name, "small", [], [])
    for value in items:
        texts = [gen_documents.compact(value).encode(), spaced(value)]
        if all(low <= len(text) < high for text in texts):
            workload.texts += texts
            workload.values.append(value)
    return workload


def call(function, argument):
    glimor_label = "glimor" if function == "loads" else f"glimor {function}"
    texts, values = ([argument], []) if function == "loads" else ([], [argument])
    return Workload(f"{function}({argument!r})", "call", texts, values, CALLS_PER_PASS,
                    frozenset({glimor_label, "msgspec"}))


def load(selected=None, kinds=KINDS):
    """The workloads of the given kinds named in selected (all when it is
    empty): the corpus and generated documents by file name, the bands by
    their names, and every per-call workload by CALLS_NAME."""
    def wanted(name, kind):
        return kind in kinds and (not selected or name in selected)

    corpus = [whole_document(p, "corpus") for p in sorted(CORPUS_DIR.glob("*.json")) if wanted(p.stem, "corpus")]
    generated = [whole_document(p, "generated")
                 for p in gen_documents.ensure([n for n in gen_documents.DOCUMENTS if wanted(n, "generated")])]
    bands = []
    if wanted(UNDER_1KB, "small"):
        bands.append(band(UNDER_1KB, generated_items(), 0, 1 << 10))
    if wanted(FROM_1_TO_16KB, "small"):
        bands.append(band(FROM_1_TO_16KB, corpus_items(), 1 << 10, 16 << 10))
    calls = [call(*c) for c in CALLS] if wanted(CALLS_NAME, "call") else []
    workloads = corpus + generated + bands + calls
    unknown = set(selected or ()) - {w.name for w in workloads} - {CALLS_NAME}
    if unknown:
        raise SystemExit(f"unknown workloads: {', '.join(sorted(unknown))}")
    return workloads
