// load and dump: one read() call in, one write(str) call out. Neither
// streams; both hold the whole document in memory.
#include "de/deserialize.h"
#include "module/arguments.h"
#include "module/entry_points.h"
#include "module/py.h"
#include "ser/serialize.h"

namespace glimor {

namespace {

constexpr const char* kFile[] = {"file"};
constexpr const char* kValueFile[] = {"value", "file"};
constexpr const char* kLoadKeywords[] = {"object_hook", "depth_limit"};
constexpr const char* kDumpKeywords[] = {"object_hook", "check_circular"};
// The counts fix the slot order that py_load reads: file in 0, object_hook in 1, depth_limit in 2.
constexpr SignatureSpec kLoadSpec{nullptr, "load", kFile, 1, kLoadKeywords, 2};
// With two positional parameters the options start at slot 2, so four slots are needed.
constexpr SignatureSpec kDumpSpec{nullptr, "dump", kValueFile, 2, kDumpKeywords, 2};

}  // namespace

PyObject* py_load(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) noexcept {
  PyObject* slots[3] = {};
  if (!bind_arguments(kLoadSpec, args, nargsf, kwnames, slots)) return nullptr;
  PyObject* hook;
  std::uint64_t depth_limit;
  // Both options are converted before read() is called, so a bad one raises without consuming the
  // file.
  if (!optional_object_hook(slots[1], &hook) || !optional_depth_limit(slots[2], &depth_limit)) return nullptr;
  PyObject* call[1] = {slots[0]};
  // The offset flag permits the call to overwrite call[0] for its duration, hence the local array.
  Ref text(PyObject_VectorcallMethod(names.read, call, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
  if (!text) return nullptr;
  PyObject* exception;
  // The parser borrows the text, which the Ref keeps alive until the value is built.
  PyObject* value = de::deserialize(text.get(), hook, depth_limit, &exception);
  return value ? value : raise(exception);
}

PyObject* py_dump(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) noexcept {
  PyObject* slots[4] = {};
  if (!bind_arguments(kDumpSpec, args, nargsf, kwnames, slots)) return nullptr;
  // References of its own keep value and file alive through the conversions, the serializing and
  // write().
  Ref value = Ref::borrow(slots[0]);
  Ref file = Ref::borrow(slots[1]);
  PyObject* hook;
  bool check_circular;
  if (!optional_object_hook(slots[2], &hook) || !optional_bool(slots[3], "check_circular", &check_circular))
    return nullptr;
  // Declared outside the block so that the str outlives the buffer it is made from.
  Ref text;
  {
    // The buffer is gone before write() runs: the document is held twice
    // at most, never three times.
    ser::OutputBuffer out(true);
    PyObject* exception;
    if (!ser::serialize(value.get(), hook, check_circular, &out, &exception)) return raise(exception);
    text.reset(out.make_str());
  }
  // Building the str can fail too; write() must not be given null.
  if (!text) return nullptr;
  PyObject* call[2] = {file.get(), text.get()};
  Ref written(PyObject_VectorcallMethod(names.write, call, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
  // Null means that write() raised, and its exception is passed on; any other result is dropped.
  if (!written) return nullptr;
  Py_RETURN_NONE;
}

}  // namespace glimor
