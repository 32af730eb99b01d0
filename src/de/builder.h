// What the engine expects of a builder (the sink it hands values to).
//
// A builder B provides, as members or statics:
//   types  Value, ListAcc, DictAcc, Key, Frame
//   Frame  root_frame(), list_frame(ListAcc), dict_frame(DictAcc)
//   FrameKind kind_of(const Frame&); ListAcc& list_of(Frame&);
//   DictAcc& dict_of(Frame&); void set_key(Frame&, Key)
//   Value  make_null(), make_bool(bool)
//   Status make_string(const char*, size_t, Text, Value*)
//   Status make_key(const char*, size_t, Text, Key*)   a member key's string
//   Status make_integer(const char* text, size_t length, bool negative, Digits, Value*)
//          (Digits: the magnitude the scan already summed, when it has at most 19 digits)
//   Status make_float(double, Value*)
//   ListAcc begin_list(); Status push_item(ListAcc&, Value); Status end_list(ListAcc&, Value*)
//   Status begin_dict(DictAcc*); Status set_member(Frame&, Value) (stores the frame's key);
//   Status end_dict(DictAcc, Value*)
//   void release(Value); void release_key(Key); void release_dict(DictAcc)
//   void release_frames(Frame*, size_t)   the frames left on a failed parse, bottom first
//   static constexpr size_t kInlineFrames   frames kept in the engine itself before the stack moves to the heap
//
// Operations that take a Value or Key take ownership of it whether they
// succeed or not. Status::Failed means a Python exception is pending (the
// engine carries it out as the builder's error); Status::InvalidUtf8 is the
// validating builder's verdict on a string.
#pragma once

#include <cstdint>

namespace glimor::de {

enum class Status : std::uint8_t { Ok, InvalidUtf8, Failed };

// The magnitude of an integer as the number scan summed it; `exact` is false
// when the text has more than 19 digits and the sum wrapped.
struct Digits {
  std::uint64_t magnitude;
  bool exact;
};

enum class FrameKind : std::uint8_t { Root, List, Dict };

// What the decoder found out about a string's bytes while scanning them:
// all below 0x80, or some at or above it.
enum class Text : std::uint8_t { Ascii, NonAscii };

}  // namespace glimor::de
