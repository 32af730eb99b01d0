// Checking a Fragment's bytes with the same engine that parses documents.
#pragma once

#include "core/py.h"

#include <cstdint>

namespace glimor::fragment {

// Checks that the `length` bytes at `data` (borrowed) hold exactly one JSON
// value within `depth_limit` (0: no limit). Returns null when they do, or a
// new reference to the exception to raise (not yet raised) when they do not.
PyObject* validate_json(const std::uint8_t* data, std::uint64_t length, std::uint64_t depth_limit) noexcept;

}  // namespace glimor::fragment
