// libFuzzer harness: the parsing engine alone, driven by the validating
// builder that Fragment uses, so every byte of the input reaches the grammar,
// the string decoder and the number scanner without a Python object being
// made. The interpreter is initialised only because the engine's stacks and
// buffers take their memory from PyMem_Malloc.
//
// Besides "no sanitizer report", each input is checked for what the engine
// promises about its result: an error offset inside the input, no builder
// error from a builder that cannot fail, and the same verdict whatever the
// alignment of the bytes and with or without a generous depth limit.
#include "core/py.h"
#include "de/deserializer.h"
#include "de/parse_error.h"
#include "fragment/validating_builder.h"
#include "preinitialize.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using glimor::de::Deserializer;
using glimor::de::ParseError;
using glimor::de::ParseErrorKind;
using glimor::fragment::ValidatingBuilder;

struct Verdict {
  bool ok;
  ParseError error;
};

Verdict validate(const std::uint8_t* data, std::size_t size, std::uint64_t depth_limit) {
  ValidatingBuilder builder;
  ValidatingBuilder::Value token;
  Verdict v;
  v.ok = Deserializer<ValidatingBuilder>::parse(data, size, builder, depth_limit, &token, &v.error);
  return v;
}

bool same(const Verdict& a, const Verdict& b) {
  if (a.ok != b.ok) return false;
  if (a.ok) return true;
  return a.error.kind == b.error.kind && a.error.offset == b.error.offset &&
         (a.error.kind != ParseErrorKind::ExpectedLiteral || a.error.literal == b.error.literal);
}

[[noreturn]] void fail(const char* what, const Verdict& v) {
  std::fprintf(stderr, "parse_validate: %s (ok=%d kind=%d offset=%llu)\n", what, v.ok, static_cast<int>(v.error.kind),
               static_cast<unsigned long long>(v.error.offset));
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  preinitialize_with_malloc();
  Py_InitializeEx(0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A heap copy of exactly `size` bytes: any read past the end is caught.
  auto* copy = static_cast<std::uint8_t*>(std::malloc(size ? size : 1));
  if (size) std::memcpy(copy, data, size);

  Verdict plain = validate(copy, size, 0);
  if (!plain.ok) {
    if (plain.error.offset > size) fail("error offset past the end of the input", plain);
    if (plain.error.kind == ParseErrorKind::BuilderError) fail("builder error from the validating builder", plain);
    if (plain.error.exception) fail("an exception object with a parse error", plain);
    if (PyErr_Occurred()) fail("a Python exception left pending", plain);
  }

  // A limit no input of this size can reach changes nothing.
  if (!same(plain, validate(copy, size, size + 2))) fail("a depth limit above the depth changed the verdict", plain);

  // The same bytes at an odd address: the scans that read several bytes at
  // once must not depend on alignment.
  auto* shifted = static_cast<std::uint8_t*>(std::malloc(size + 1));
  if (size) std::memcpy(shifted + 1, copy, size);
  if (!same(plain, validate(shifted + 1, size, 0))) fail("the verdict depends on alignment", plain);
  std::free(shifted);

  std::free(copy);
  return 0;
}
