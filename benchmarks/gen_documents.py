"""Generates the benchmark documents that each stress one thing.

The documents are written into build/bench-data/.  Every document has its own
fixed seed for Python's Mersenne Twister, and the JSON text is written by the
standard library's encoder, so the bytes are the same on every machine; the
checksums committed in documents.sha256 prove it, and every run checks them.

    python3.14 benchmarks/gen_documents.py            # the timing documents
    python3.14 benchmarks/gen_documents.py --large    # also the ~100 MB one
    python3.14 benchmarks/gen_documents.py --update-checksums

The timing documents are 1-3 MB each, so that one operation takes milliseconds.
Nesting stays at 500 levels and big integers at 1000 digits: the standard
library and some peers recurse or stop at 1024 levels, and the interpreter
refuses to convert integers of more than 4300 digits to text.

small_api is not timed whole: it is an array of small documents under 1 KB,
which workloads.py takes apart so that each is timed on its own.
"""

import argparse
import hashlib
import json
import random
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
OUT_DIR = ROOT / "build" / "bench-data"
CHECKSUMS = Path(__file__).resolve().parent / "documents.sha256"


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def ascii_text(rng, length, alphabet="abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,-_:;!?()[]{}<>=+*/#@"):
    return "".join(rng.choices(alphabet, k=length))


def small_objects(rng):
    """Many small records with short keys, the shape of typical API payloads."""
    tags = ["a", "bb", "ccc", "red", "blue", "ok", "error", "pending"]
    records = []
    for i in range(30000):
        record = {"id": i, "x": rng.randrange(1000), "y": round(rng.uniform(-100, 100), 2)}
        if rng.random() < 0.7:
            record["ok"] = rng.random() < 0.5
        record["tag"] = rng.choice(tags)
        if rng.random() < 0.3:
            record["n"] = None
        if rng.random() < 0.2:
            record["v"] = [rng.randrange(10) for _ in range(rng.randrange(4))]
        records.append(record)
    return compact(records)


def long_ascii(rng):
    """Long strings with nothing to escape: the fast path of string copying."""
    return compact([ascii_text(rng, rng.randrange(1000, 9000)) for _ in range(400)])


# Code point ranges drawn from when building text; surrogates are left out
# because a lone one is not valid text.
_TEXT_RANGES = [
    (50, 0x20, 0x7E),        # printable ASCII, including " and \
    (6, 0x00, 0x1F),         # control characters, escaped on output
    (10, 0xA0, 0x24F),       # Latin-1 and Latin Extended, two UTF-8 bytes
    (8, 0x370, 0x4FF),       # Greek and Cyrillic, two bytes
    (6, 0x3040, 0x30FF),     # kana, three bytes
    (12, 0x4E00, 0x9FFF),    # CJK ideographs, three bytes
    (5, 0x1F300, 0x1F64F),   # emoji, four bytes (a surrogate pair when escaped)
]


def mixed_text(rng, length):
    weights = [w for w, _, _ in _TEXT_RANGES]
    picks = rng.choices(_TEXT_RANGES, weights=weights, k=length)
    return "".join(chr(rng.randint(lo, hi)) for _, lo, hi in picks)


def escapes_unicode(rng):
    """Strings full of escapes and non-ASCII text; half of them are written with
    \\u escapes for everything non-ASCII, so decoders meet both forms."""
    parts = [json.dumps(mixed_text(rng, rng.randrange(5, 120)), ensure_ascii=rng.random() < 0.5)
             for _ in range(20000)]
    return "[" + ",".join(parts) + "]"


def ints_64bit(rng):
    """Integers that fit in 64 bits, from one digit to the unsigned maximum."""
    rows = []
    for _ in range(20000):
        row = []
        for _ in range(10):
            bits = rng.choice((7, 16, 32, 53, 63))
            value = rng.getrandbits(bits)
            row.append(-value if rng.random() < 0.3 else value)
        rows.append(row)
    rows.append([-(2**63), 2**63 - 1, 2**64 - 1, 0, -1])
    return compact(rows)


def ints_big(rng):
    """Integers beyond 64 bits, up to 1000 digits."""
    values = []
    for _ in range(4000):
        digits = rng.choice((20, 25, 40, 80, 150, 300, 600, 1000))
        text = str(rng.randint(1, 9)) + "".join(rng.choices("0123456789", k=digits - 1))
        values.append(int(text) * (-1 if rng.random() < 0.3 else 1))
    return compact(values)


def floats(rng):
    """Doubles of every magnitude: short decimals, full 17-digit values,
    huge and tiny exponents, and a few subnormals and signed zeros."""
    rows = []
    for _ in range(12000):
        row = []
        for _ in range(10):
            kind = rng.random()
            if kind < 0.3:
                value = round(rng.uniform(-1000, 1000), rng.randrange(1, 4))
            elif kind < 0.6:
                value = rng.random()
            elif kind < 0.95:
                value = rng.gauss(0, 1) * 10.0 ** rng.randint(-300, 300)
            elif kind < 0.98:
                value = float(rng.randrange(-10**6, 10**6))
            else:
                value = rng.choice((5e-324, 2.2250738585072014e-308, -0.0, 0.0, 1.7976931348623157e308))
            row.append(value)
        rows.append(row)
    return compact(rows)


def deep_nesting(rng):
    """Hundreds of chains nested to 500 levels, alternating objects and arrays."""
    items = []
    for _ in range(300):
        node = rng.randrange(100)
        for level in reversed(range(498)):
            node = {"d": node, "i": level} if level % 2 == 0 else [level, node]
        items.append(node)
    return compact(items)


def flat_array(rng):
    """One long array of scalars, so per-element overhead dominates."""
    values = []
    for _ in range(400000):
        kind = rng.random()
        if kind < 0.6:
            values.append(rng.randrange(100000))
        elif kind < 0.8:
            values.append(rng.choice((True, False, None)))
        elif kind < 0.9:
            values.append(round(rng.uniform(0, 100), 1))
        else:
            values.append(ascii_text(rng, rng.randrange(1, 8)))
    return compact(values)


def large_chunks(rng):
    """About 100 MB of mixed records for the memory measurement, produced in
    chunks so the generator itself stays small."""
    words = ["alpha", "beta", "gamma", "delta", "café", "naïve", "Zürich", "東京", "данные", "λόγος", "😀"]
    yield "["
    for chunk in range(280):
        records = []
        for i in range(1000):
            n = chunk * 1000 + i
            records.append({
                "id": n,
                "user": {
                    "name": ascii_text(rng, rng.randrange(5, 20)),
                    "handle": "@" + ascii_text(rng, rng.randrange(3, 15), "abcdefghijklmnopqrstuvwxyz0123456789_"),
                    "followers": rng.getrandbits(rng.choice((8, 20, 40))),
                    "verified": rng.random() < 0.1,
                },
                "text": " ".join(rng.choices(words, k=rng.randrange(5, 30))),
                "tags": [rng.choice(words) for _ in range(rng.randrange(5))],
                "coords": [rng.uniform(-180, 180), rng.uniform(-90, 90)],
                "score": rng.random(),
                "reply_to": rng.randrange(n) if n and rng.random() < 0.3 else None,
            })
        yield ("," if chunk else "") + compact(records)[1:-1]
    yield "]"


_NAMES = ["Anna", "Ben", "Chloé", "Dmitri", "Émile", "Fatima", "Grzegorz", "Hana", "Ingrid", "José",
          "Kenji", "Łukasz", "María", "Nuño", "Olaf", "Priya", "Søren", "Zoë", "Юлия", "Γιώργος",
          "王芳", "佐藤", "김민준", "Ahmed"]
_CITIES = ["Berlin", "München", "Zürich", "São Paulo", "Kraków", "İstanbul", "Αθήνα", "Москва",
           "東京", "北京", "Reykjavík", "Lyon", "Austin", "Québec"]
_WORDS = ["ok", "new", "sale", "urgent", "beta", "café", "größe", "naïve", "résumé", "データ",
          "😀", "✓", "priority", "draft", "archived", "shipped", "request", "done", "in", "failed"]
_LOWER = "abcdefghijklmnopqrstuvwxyz0123456789_"
_UPPER = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"


def words(rng, low, high):
    return " ".join(rng.choices(_WORDS, k=rng.randint(low, high)))


def timestamp(rng):
    return (f"20{rng.randint(15, 25)}-{rng.randint(1, 12):02d}-{rng.randint(1, 28):02d}"
            f"T{rng.randrange(24):02d}:{rng.randrange(60):02d}:{rng.randrange(60):02d}"
            + rng.choice(("Z", "+02:00", f".{rng.randrange(1000):03d}Z")))


def api_user(rng):
    return {
        "id": rng.getrandbits(rng.choice((16, 32, 62))),
        "login": ascii_text(rng, rng.randrange(4, 12), _LOWER),
        "name": f"{rng.choice(_NAMES)} {rng.choice(_NAMES)}",
        "email": f"{ascii_text(rng, rng.randrange(3, 10), _LOWER)}@example.org",
        "verified": rng.random() < 0.5,
        "admin": False,
        "created_at": timestamp(rng),
        "last_seen": rng.choice([None, timestamp(rng)]),
        "roles": rng.sample(["reader", "writer", "owner", "billing"], rng.randrange(4)),
        "profile": {
            "city": rng.choice(_CITIES),
            "bio": rng.choice([None, words(rng, 2, 20)]),
            "avatar": f"https://cdn.example.org/a/{rng.getrandbits(32):08x}.png",
            "settings": {"theme": rng.choice(["dark", "light"]), "lang": rng.choice(["en", "de", "ja", "pt-BR"]),
                         "email_notifications": rng.random() < 0.5, "push": rng.random() < 0.5},
        },
    }


def api_order(rng):
    return {
        "order_id": f"ord_{rng.getrandbits(48):012x}",
        "customer": rng.randrange(10**6),
        "status": rng.choice(["pending", "paid", "shipped", "cancelled"]),
        "paid": rng.random() < 0.7,
        "total": round(rng.uniform(1, 500), 2),
        "currency": rng.choice(["EUR", "USD", "JPY"]),
        "placed_at": timestamp(rng),
        "items": [{"sku": ascii_text(rng, 8, _UPPER), "name": words(rng, 1, 3), "qty": rng.randint(1, 5),
                   "price": round(rng.uniform(0.5, 120), 2)} for _ in range(rng.randint(1, 6))],
        "shipping": {"city": rng.choice(_CITIES), "express": rng.random() < 0.2, "note": None},
    }


def api_event(rng):
    return {
        "ts": timestamp(rng),
        "level": rng.choice(["debug", "info", "warning", "error"]),
        "service": rng.choice(["auth", "billing", "search", "gateway"]),
        "message": words(rng, 3, 25),
        "request_id": f"{rng.getrandbits(128):032x}",
        "status": rng.choice([200, 201, 204, 400, 404, 500]),
        "duration_ms": round(rng.expovariate(0.05), 3),
        "retry": rng.random() < 0.1,
        "tags": rng.sample(_WORDS, rng.randrange(5)),
        "user": rng.choice([None, {"id": rng.randrange(10**9),
                                   "ip": f"10.{rng.randrange(256)}.{rng.randrange(256)}.1"}]),
        "http": {"method": rng.choice(["GET", "POST", "PUT"]),
                 "path": f"/v2/{rng.choice(_WORDS)}/{rng.randrange(10**5)}",
                 "headers": {"accept": "application/json",
                             "user-agent": f"client/{rng.randint(1, 9)}.{rng.randrange(20)}"}},
    }


def api_page(rng):
    return {
        "page": rng.randint(1, 50),
        "per_page": 8,
        "total": rng.randrange(1000),
        "has_more": rng.random() < 0.8,
        "items": [{"id": rng.randrange(10**7), "title": words(rng, 1, 5), "score": round(rng.random(), 4),
                   "pinned": rng.random() < 0.1} for _ in range(rng.randint(0, 8))],
        "next": rng.choice([None, f"/v1/items?page={rng.randint(2, 51)}"]),
    }


def api_error(rng):
    return {
        "error": {
            "code": rng.choice([400, 401, 403, 404, 409, 422, 429, 500]),
            "type": rng.choice(["invalid_request", "not_found", "rate_limited", "conflict"]),
            "message": rng.choice(["Field is required", "Champ obligatoire manquant", "Ungültiger Wert",
                                   "値が不正です", "Слишком много запросов"]),
            "details": [{"field": rng.choice(["name", "email", "city", "total"]), "issue": words(rng, 2, 6)}
                        for _ in range(rng.randrange(4))],
        },
        "request_id": f"req_{rng.getrandbits(64):016x}",
        "retry_after": rng.choice([None, 1, 30, 60]),
    }


def small_api(rng):
    """Small documents in the shapes of API responses (users, orders, log
    events, pages of results, errors), each under 1 KB also with json's
    default spacing, kept in one array for workloads.py to take apart."""
    shapes = [api_user, api_order, api_event, api_page, api_error]
    values = []
    while len(values) < 500:
        value = rng.choice(shapes)(rng)
        if len(json.dumps(value, ensure_ascii=False).encode()) < 1024:
            values.append(value)
    return compact(values)


# name -> (seed, generator); a generator returns the whole text, or yields it in pieces.
DOCUMENTS = {
    "small_objects": (101, small_objects),
    "long_ascii": (102, long_ascii),
    "escapes_unicode": (103, escapes_unicode),
    "ints_64bit": (104, ints_64bit),
    "ints_big": (105, ints_big),
    "floats": (106, floats),
    "deep_nesting": (107, deep_nesting),
    "flat_array": (108, flat_array),
}
SMALL = {"small_api": (110, small_api)}
LARGE = {"large": (109, large_chunks)}


def path_of(name):
    return OUT_DIR / f"{name}.json"


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        while block := f.read(1 << 20):
            digest.update(block)
    return digest.hexdigest()


def committed_checksums():
    if not CHECKSUMS.exists():
        return {}
    sums = {}
    for line in CHECKSUMS.read_text().splitlines():
        digest, filename = line.split()
        sums[filename.removesuffix(".json")] = digest
    return sums


def write(name):
    seed, generate = {**DOCUMENTS, **SMALL, **LARGE}[name]
    text = generate(random.Random(seed))
    pieces = [text] if isinstance(text, str) else text
    OUT_DIR.mkdir(parents=True, exist_ok=True)
    tmp = path_of(name).with_suffix(".tmp")
    with open(tmp, "w", encoding="utf-8", newline="") as f:
        for piece in pieces:
            f.write(piece)
    tmp.replace(path_of(name))


def ensure(names, update=False):
    """Makes sure the named documents exist with their committed bytes and
    returns their paths.  A stale file is regenerated; a fresh one that does
    not match its checksum means the generator or the interpreter changed."""
    sums = committed_checksums()
    for name in names:
        path = path_of(name)
        if not update and path.exists() and sums.get(name) == sha256_of(path):
            continue
        print(f"generating {path.relative_to(ROOT)}", file=sys.stderr)
        write(name)
        digest = sha256_of(path)
        if update:
            sums[name] = digest
        elif sums.get(name) != digest:
            raise SystemExit(f"{path.name}: checksum {digest} differs from {CHECKSUMS.name}; "
                             "run gen_documents.py --update-checksums if the generator changed on purpose")
    if update:
        CHECKSUMS.write_text("".join(f"{sums[n]}  {n}.json\n" for n in sorted(sums)))
    return [path_of(name) for name in names]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--large", action="store_true", help="also the ~100 MB document for memory.py")
    parser.add_argument("--update-checksums", action="store_true",
                        help="regenerate and record new checksums instead of checking them")
    args = parser.parse_args()
    names = list(DOCUMENTS) + list(SMALL) + (list(LARGE) if args.large else [])
    for path in ensure(names, update=args.update_checksums):
        print(f"{path.stat().st_size:>12,}  {path.relative_to(ROOT)}")


if __name__ == "__main__":
    main()
