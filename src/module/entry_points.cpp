// The six functions: bind and convert the arguments, hand over to an engine,
// and turn its outcome into the return value or the one raised exception.
// load and dump are shims over the same engines: one read() call in, one
// write(str) call out, the whole document held in memory.
#include "module/entry_points.h"

#include "core/arguments.h"
#include "core/copy.h"
#include "core/py.h"
#include "core/stack_guard.h"
#include "de/deserialize.h"
#include "ser/serialize.h"

#include <cstdint>

namespace glimor {

namespace {

constexpr const char* kJson[] = {"json"};
constexpr const char* kFile[] = {"file"};
constexpr const char* kValue[] = {"value"};
constexpr const char* kValueFile[] = {"value", "file"};
constexpr const char* kLoadKeywords[] = {"object_hook", "depth_limit"};
constexpr const char* kDumpKeywords[] = {"object_hook", "check_circular"};

constexpr SignatureSpec kLoadsSpec{nullptr, "loads", kJson, 1, kLoadKeywords, 2};
constexpr SignatureSpec kLoadbSpec{nullptr, "loadb", kJson, 1, kLoadKeywords, 2};
constexpr SignatureSpec kLoadSpec{nullptr, "load", kFile, 1, kLoadKeywords, 2};
constexpr SignatureSpec kDumpsSpec{nullptr, "dumps", kValue, 1, kDumpKeywords, 2};
constexpr SignatureSpec kDumpbSpec{nullptr, "dumpb", kValue, 1, kDumpKeywords, 2};
constexpr SignatureSpec kDumpSpec{nullptr, "dump", kValueFile, 2, kDumpKeywords, 2};

// The arguments of loads, loadb and load, bound and converted.
struct LoadCall {
  PyObject* source;           // the text, or load's file; borrowed from the caller
  PyObject* hook;             // borrowed function object, or null
  std::uint64_t depth_limit;  // 0 for none
};

// False with the exception raised.
bool bind_load(const SignatureSpec& signature, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames,
               LoadCall* call) noexcept {
  // Most calls pass the text alone: nothing to match, nothing to convert.
  if (!kwnames && PyVectorcall_NARGS(nargsf) == 1) [[likely]] {
    *call = {args[0], nullptr, 0};
    return true;
  }
  PyObject* slots[3] = {};
  if (!bind_arguments(signature, args, nargsf, kwnames, slots)) return false;
  call->source = slots[0];
  return optional_object_hook(slots[1], &call->hook) && optional_depth_limit(slots[2], &call->depth_limit);
}

// The value parsed from `text` (borrowed), or null with the exception raised.
PyObject* parse(const LoadCall& call, PyObject* text) noexcept {
  PyObject* exception;
  PyObject* value = de::deserialize(text, call.hook, call.depth_limit, &exception);
  return value ? value : raise(exception);
}

// The arguments of dumps, dumpb and dump, bound and converted; borrowed from
// the caller, whose argument array holds them for the whole call, whatever
// Python code a conversion runs.
struct DumpCall {
  PyObject* value;
  PyObject* file;  // dump's only
  PyObject* hook;  // function object, or null
  bool check_circular;
};

// False with the exception raised.
bool bind_dump(const SignatureSpec& signature, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames,
               DumpCall* call) noexcept {
  const std::size_t positional = signature.positional_count;
  // Most calls pass the positional arguments alone: nothing to match,
  // nothing to convert.
  if (!kwnames && static_cast<std::size_t>(PyVectorcall_NARGS(nargsf)) == positional) [[likely]] {
    call->value = args[0];
    call->file = positional == 2 ? args[1] : nullptr;
    call->hook = nullptr;
    call->check_circular = true;
    return true;
  }
  PyObject* slots[4] = {};
  if (!bind_arguments(signature, args, nargsf, kwnames, slots)) return false;
  call->value = slots[0];
  call->file = positional == 2 ? slots[1] : nullptr;
  return optional_object_hook(slots[positional], &call->hook) &&
         optional_bool(slots[positional + 1], "check_circular", &call->check_circular);
}

// Writes the call's value into *out. False with the exception raised.
bool serialize(const DumpCall& call, ser::OutputBuffer* out) noexcept {
  PyObject* exception;
  if (ser::serialize(call.value, call.hook, call.check_circular, out, &exception)) return true;
  raise(exception);
  return false;
}

}  // namespace

PyObject* py_loads(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) noexcept {
  LoadCall call;
  return bind_load(kLoadsSpec, args, nargsf, kwnames, &call) ? parse(call, call.source) : nullptr;
}

PyObject* py_loadb(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) noexcept {
  LoadCall call;
  return bind_load(kLoadbSpec, args, nargsf, kwnames, &call) ? parse(call, call.source) : nullptr;
}

PyObject* py_load(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) noexcept {
  LoadCall call;
  if (!bind_load(kLoadSpec, args, nargsf, kwnames, &call)) return nullptr;
  PyObject* read[1] = {call.source};
  Ref text(call_python_method(names.read, read, 1));
  return text ? parse(call, text.get()) : nullptr;
}

PyObject* py_dumps(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) noexcept {
  DumpCall call;
  if (!bind_dump(kDumpsSpec, args, nargsf, kwnames, &call)) return nullptr;
  std::size_t n;
  if (const char* text = ser::fixed_text(call.value, &n)) {
    PyObject* result = PyUnicode_New(static_cast<Py_ssize_t>(n), 127);
    if (result) copy_bytes(ascii_data(result), text, n);
    return result;
  }
  ser::StrResult result;
  ser::OutputBuffer out(result);
  if (!out.ready() || !serialize(call, &out)) return nullptr;
  return result.make();
}

PyObject* py_dumpb(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) noexcept {
  DumpCall call;
  if (!bind_dump(kDumpbSpec, args, nargsf, kwnames, &call)) return nullptr;
  std::size_t n;
  if (const char* text = ser::fixed_text(call.value, &n)) {
    // Filled here: the interpreter would copy these few bytes by a call to
    // memcpy. Every fixed text is longer than the one byte that the
    // interpreter answers with a shared object.
    PyObject* result = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(n));
    if (result) copy_bytes(PyBytes_AS_STRING(result), text, n);
    return result;
  }
  ser::OutputBuffer out;
  if (!out.ready() || !serialize(call, &out)) return nullptr;
  return out.take_bytes();
}

PyObject* py_dump(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) noexcept {
  DumpCall call;
  if (!bind_dump(kDumpSpec, args, nargsf, kwnames, &call)) return nullptr;
  Ref text;
  {
    // The buffer is gone before write() runs: the document is held twice
    // at most, never three times.
    ser::StrResult result;
    ser::OutputBuffer out(result);
    if (!out.ready() || !serialize(call, &out)) return nullptr;
    text.reset(result.make());
  }
  if (!text) return nullptr;
  PyObject* write[2] = {call.file, text.get()};
  Ref written(call_python_method(names.write, write, 2));
  if (!written) return nullptr;
  Py_RETURN_NONE;
}

}  // namespace glimor
