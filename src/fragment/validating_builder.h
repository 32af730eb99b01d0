// The builder that keeps nothing: it lets the parsing engine check a
// Fragment's bytes without creating a single Python object.
#pragma once

#include "de/builder.h"
#include "de/utf8.h"

#include <cstddef>
#include <cstdint>

namespace glimor::fragment {

class ValidatingBuilder {
 public:
  // Every value, accumulator and key is the same empty token.
  struct Token {};
  using Value = Token;
  using ListAcc = Token;
  using DictAcc = Token;
  using Key = Token;

  // A frame is its kind and nothing else, so nesting costs one byte a level.
  using Frame = de::FrameKind;
  static_assert(sizeof(Frame) == 1);
  static constexpr std::size_t kInlineFrames = 16;

  static Frame root_frame() noexcept { return de::FrameKind::Root; }
  static Frame list_frame(Token) noexcept { return de::FrameKind::List; }
  static Frame dict_frame(Token) noexcept { return de::FrameKind::Dict; }
  static de::FrameKind kind_of(const Frame& f) noexcept { return f; }
  static Token list_of(Frame&) noexcept { return {}; }
  static Token dict_of(Frame&) noexcept { return {}; }
  static void set_key(Frame&, Token) noexcept {}

  static Token make_null() noexcept { return {}; }
  static Token make_bool(bool) noexcept { return {}; }

  // The one check this builder adds: the interpreter would refuse such a
  // string when the fragment is parsed later, so the fragment is refused now.
  static de::Status make_string(const char* s, std::size_t n, de::Text text, Token*) noexcept {
    // ASCII is well-formed UTF-8; only text with high bytes needs the check.
    if (text == de::Text::Ascii) return de::Status::Ok;
    return de::is_valid_utf8(reinterpret_cast<const std::uint8_t*>(s), n) ? de::Status::Ok : de::Status::InvalidUtf8;
  }

  static de::Status make_key(const char* s, std::size_t n, de::Text text, Token* out) noexcept {
    return make_string(s, n, text, out);
  }

  // Integers are never converted, so no digit limit applies to them.
  static de::Status make_integer(const char*, std::size_t, bool, de::Digits, Token*) noexcept { return de::Status::Ok; }
  static de::Status make_float(double, Token*) noexcept { return de::Status::Ok; }

  static Token begin_list() noexcept { return {}; }
  static de::Status push_item(Token, Token) noexcept { return de::Status::Ok; }
  static de::Status end_list(Token, Token*) noexcept { return de::Status::Ok; }
  static de::Status begin_dict(Token*) noexcept { return de::Status::Ok; }
  static de::Status set_member(Frame&, Token) noexcept { return de::Status::Ok; }
  static de::Status end_dict(Token, Token*) noexcept { return de::Status::Ok; }

  static void release(Token) noexcept {}
  static void release_key(Token) noexcept {}
  static void release_dict(Token) noexcept {}
  static void release_frames(Frame*, std::size_t) noexcept {}
};

}  // namespace glimor::fragment
