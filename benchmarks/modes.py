"""The three ways a pass is made, each the way some program uses a library.

  reused  the same arguments call after call, each result dropped at once:
          the call and the freeing of its result, nothing else.  An encoder
          given the same values again may find work of its earlier calls
          left on them (a str keeps the UTF-8 form made of it), which a
          program that serializes what it has just made never offers.
  fresh   encoders only: values decoded afresh by json.loads before every
          pass (not timed), as a program serializes values it has just
          built; no str of them has been encoded before.
  kept    decoders only: the results are kept, as a program keeps what it
          parsed, and the collections that the call causes are counted
          wherever they run, inside the call or after it.

How "kept" is fair to everyone.  A decoder that holds the cyclic collector
off while it builds its result leaves the collections it owes to the
caller's next allocations of containers; one that keeps the collector on
pays them inside the call.  So a kept pass is timed from the call to the end
of a fixed batch of allocations that a program would make next (small
lists, the rows it builds from what it parsed): ALLOCATION_BATCH
containers, twice the collector's young threshold, so that a collection put
off by the call runs within it, at the same point of the batch for every
contender.  Before each pass a full collection (not timed) empties the young
generation, so every contender starts from the same state and a pass never
pays for garbage its predecessor left.  The batch costs something by itself,
collections included; it is timed alone in the same way in each repetition
and taken off, so what remains is the call and its debt.
"""

import collections
import gc
import json
import time

MODES = ("reused", "fresh", "kept")
# The modes each direction is timed in.
DIRECTION_MODES = {"loads": ("reused", "kept"), "dumps": ("reused", "fresh")}
ALLOCATION_BATCH = 2 * gc.get_threshold()[0]


def reused_pass(call, arguments):
    """CPU seconds for one call per argument, each result freed before the next call."""
    # A deque that keeps nothing drops each result as soon as map hands it
    # over, and loops in C: less of the interpreter's own work in the figure
    # than a for statement would put there.
    start = time.thread_time()
    collections.deque(map(call, arguments), maxlen=0)
    return time.thread_time() - start


def fresh_values(texts):
    """New values for a fresh pass: each text decoded by json.loads."""
    return [json.loads(text) for text in texts]


def allocations():
    """The fixed batch of a kept pass: ALLOCATION_BATCH new lists."""
    return [[i, i] for i in range(ALLOCATION_BATCH)]


def kept_pass(call, arguments):
    """CPU seconds for one call per argument with every result kept, and then
    the fixed batch of allocations, the collector on throughout."""
    gc.collect()
    start = time.thread_time()
    results = list(map(call, arguments))
    made = allocations()
    elapsed = time.thread_time() - start
    del results, made
    return elapsed


def allocations_alone():
    """CPU seconds of the fixed batch by itself, timed as in kept_pass."""
    gc.collect()
    start = time.thread_time()
    made = allocations()
    elapsed = time.thread_time() - start
    del made
    return elapsed
