// libFuzzer harness of the serializer through the interpreter: every input
// goes to fuzz/dumps_checks.py, which builds a Python value from its bytes
// (fuzz/dumps_values.py: every kind the serializer writes or refuses,
// object_hook and check_circular chosen by the input) and checks that
// dumps, dumpb and dump write what the model in tests/dumps_model.py
// writes, or raise what it raises.
#include "python_check.h"

namespace {
PyObject* check = nullptr;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  check = python_check::start("through_dumps", "dumps_checks");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  python_check::run("through_dumps", check, data, size);
  return 0;
}
