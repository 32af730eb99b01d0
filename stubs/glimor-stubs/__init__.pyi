# Type information for the glimor extension module, shipped as a stub-only
# package because a compiled module cannot carry its own annotations.

import builtins
from collections.abc import Callable
from typing import Any, Protocol, final, type_check_only

__all__ = ["loads", "load", "loadb", "dumps", "dumpb", "dump", "Fragment"]

@type_check_only
class _Readable(Protocol):
    # load() calls read() exactly once, with no argument, and parses the
    # whole result; anything else it returns is refused at run time.
    def read(self) -> str | bytes: ...

@type_check_only
class _WritableText(Protocol):
    # dump() hands the whole document to write() as one str; the return
    # value is ignored, so a text file's character count is fine.
    def write(self, text: str, /) -> object: ...

def loads(
    json: str | bytes,
    *,
    object_hook: Callable[..., Any] | None = None,
    depth_limit: int | None = None,
) -> Any: ...
def loadb(
    json: str | bytes,
    *,
    object_hook: Callable[..., Any] | None = None,
    depth_limit: int | None = None,
) -> Any: ...
def load(
    file: _Readable,
    *,
    object_hook: Callable[..., Any] | None = None,
    depth_limit: int | None = None,
) -> Any: ...
def dumps(
    value: Any,
    *,
    object_hook: Callable[..., Any] | None = None,
    check_circular: bool = True,
) -> str: ...
def dumpb(
    value: Any,
    *,
    object_hook: Callable[..., Any] | None = None,
    check_circular: bool = True,
) -> bytes: ...
def dump(
    value: Any,
    file: _WritableText,
    *,
    object_hook: Callable[..., Any] | None = None,
    check_circular: bool = True,
) -> None: ...
@final
class Fragment:
    # The parameter is called "bytes" at run time, so the type is spelled
    # through the builtins module to keep the two apart.
    def __new__(
        cls,
        bytes: builtins.bytes,
        *,
        validate: bool = True,
        depth_limit: int | None = None,
    ) -> Fragment: ...
