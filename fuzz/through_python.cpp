// libFuzzer harness through the interpreter: every input goes to
// fuzz/input_checks.py, whose check() says what glimor's parsing functions
// and Fragment must do with it as a JSON document (and that what they
// return serializes back).
#include "python_check.h"

namespace {
PyObject* check = nullptr;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  check = python_check::start("through_python", "input_checks");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  python_check::run("through_python", check, data, size);
  return 0;
}
