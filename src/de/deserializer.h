// The parsing engine: the JSON grammar over an explicit heap stack, generic
// over the builder that receives the values, so that nesting depth never
// touches the machine stack and no call per value is virtual.
#pragma once

#include "core/growable.h"
#include "de/builder.h"
#include "de/parse_error.h"
#include "de/parse_number.h"
#include "de/strings.h"
#include "simd/whitespace.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace glimor::de {

namespace detail {

// How each literal is spelled, by Literal: its length and its last four
// bytes, which are all that is left to compare once the first byte has
// chosen the literal (a fixed four-byte compare is a single load).
struct Spelling {
  char last_four[4];
  std::ptrdiff_t length;
};

inline constexpr Spelling kSpellings[] = {
    {{'t', 'r', 'u', 'e'}, 4}, {{'a', 'l', 's', 'e'}, 5}, {{'n', 'u', 'l', 'l'}, 4}};

}  // namespace detail

template <class B>
class Deserializer {
 public:
  using Value = typename B::Value;
  using Frame = typename B::Frame;

  // Parses the whole input into *out (owned by the caller on success). On
  // failure everything the engine held has been released and *error says
  // what and where; error->exception is owned by the caller then.
  static bool parse(const std::uint8_t* data, std::uint64_t length, B& builder, std::uint64_t depth_limit, Value* out,
                    ParseError* error) noexcept {
    Deserializer d(data, length, builder, depth_limit);
    return d.run(out, error);
  }

 private:
  // The frames still on the stack when a parse fails are released bottom-up
  // by the destructor, whatever path leaves the engine.
  class Stack {
   public:
    explicit Stack(B& builder) noexcept : builder_(builder) {}
    ~Stack() { builder_.release_frames(frames_.data(), frames_.size()); }
    Growable<Frame, 2 * B::kInlineFrames, B::kInlineFrames> frames_;

   private:
    B& builder_;
  };

  Deserializer(const std::uint8_t* data, std::uint64_t length, B& builder, std::uint64_t depth_limit) noexcept
      : begin_(data), end_(data + length), builder_(builder), depth_limit_(depth_limit) {}

  bool run(Value* out, ParseError* error) noexcept {
    using simd::skip_whitespace;
    const std::uint8_t* p = skip_whitespace(begin_, end_);
    const std::uint8_t* const end = end_;
    B& b = builder_;
    Stack stack(b);
    auto& frames = stack.frames_;
    ParseErrorKind kind;
    Value current;
    bool holding = false;  // whether `current` is owned and not yet handed on

    // Pushes a frame that opens a new level and applies the depth rule at
    // the first byte of the value about to be parsed.
#define GLIMOR_PUSH(frame)                                    \
  do {                                                        \
    if (!frames.push(frame)) goto builder_failed;             \
    if (depth_limit_ != 0 && frames.size() >= depth_limit_) { \
      kind = ParseErrorKind::DepthLimitExceeded;              \
      goto fail;                                              \
    }                                                         \
  } while (0)

    GLIMOR_PUSH(b.root_frame());
    if (p == end) {
      kind = ParseErrorKind::UnexpectedEof;
      goto fail;
    }

  value:
    // A value starts at p; p < end.
    switch (*p) {
      case '[': {
        p = skip_whitespace(p + 1, end);
        if (p == end) {
          kind = ParseErrorKind::UnexpectedEof;
          goto fail;
        }
        auto acc = b.begin_list();
        if (*p == ']') {
          ++p;
          if (b.end_list(acc, &current) != Status::Ok) goto builder_failed;
          holding = true;
          goto complete;
        }
        GLIMOR_PUSH(b.list_frame(acc));
        goto value;
      }
      case '{': {
        typename B::DictAcc dict;
        if (b.begin_dict(&dict) != Status::Ok) goto builder_failed;
        p = skip_whitespace(p + 1, end);
        if (p == end) {
          b.release_dict(dict);
          kind = ParseErrorKind::UnexpectedEof;
          goto fail;
        }
        if (*p == '}') {
          ++p;
          if (b.end_dict(dict, &current) != Status::Ok) goto builder_failed;
          holding = true;
          goto complete;
        }
        if (*p != '"') {
          ++p;
          b.release_dict(dict);
          kind = ParseErrorKind::ExpectedMapItem;
          goto fail;
        }
        ++p;
        // The frame goes on the stack before the key is read so that a
        // failing key releases the dict with everything else; the depth rule
        // for it is applied once the key and colon are through.
        if (!frames.push(b.dict_frame(dict))) {
          b.release_dict(dict);
          goto builder_failed;
        }
        goto member;
      }
      case '"':
        ++p;
        if (!decode_string_outlined<false>(p, end, b, escapes_, &current, &kind)) goto fail;
        holding = true;
        goto complete;
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        if (!parse_number(p, end, b, &current, &kind)) goto fail;
        holding = true;
        goto complete;
      case 't':
      case 'f':
      case 'n': {
        const Literal literal = *p == 't' ? Literal::True : *p == 'f' ? Literal::False : Literal::Null;
        const detail::Spelling& spelling = detail::kSpellings[static_cast<unsigned>(literal)];
        if (end - p < spelling.length || std::memcmp(p + spelling.length - 4, spelling.last_four, 4) != 0) {
          ++p;
          kind = ParseErrorKind::ExpectedLiteral;
          error->literal = literal;
          goto fail;
        }
        p += spelling.length;
        current = literal == Literal::Null ? b.make_null() : b.make_bool(literal == Literal::True);
        holding = true;
        goto complete;
      }
      default: kind = ParseErrorKind::ExpectedValue; goto fail;
    }

  member: {
    // The opening quote of a key has been consumed; the dict's frame is on
    // top of the stack without a key.
    typename B::Key key;
    if (!decode_string<true>(p, end, b, escapes_, &key, &kind)) goto fail;
    p = simd::skip_whitespace(p, end);
    if (p == end || *p != ':') {
      b.release_key(key);
      kind = ParseErrorKind::ExpectedMapItem;
      goto fail;
    }
    b.set_key(frames.back(), key);
    p = simd::skip_whitespace(p + 1, end);
    // Re-entering a level that already passed the depth rule cannot fail it,
    // so the test only bites for the first member of a new object.
    if (depth_limit_ != 0 && frames.size() >= depth_limit_) {
      kind = ParseErrorKind::DepthLimitExceeded;
      goto fail;
    }
    if (p == end) {
      kind = ParseErrorKind::UnexpectedEof;
      goto fail;
    }
    goto value;
  }

  complete:
    // `current` is a finished value; hand it to the frame below.
    {
      Frame& top = frames.back();
      switch (B::kind_of(top)) {
        case FrameKind::List:
          holding = false;
          if (b.push_item(B::list_of(top), current) != Status::Ok) goto builder_failed;
          p = simd::skip_whitespace(p, end);
          if (p == end) {
            kind = ParseErrorKind::UnexpectedEof;
            goto fail;
          }
          if (*p == ',') {
            p = simd::skip_whitespace(p + 1, end);
            if (p == end) {
              kind = ParseErrorKind::UnexpectedEof;
              goto fail;
            }
            goto value;
          }
          if (*p == ']') {
            ++p;
            auto acc = B::list_of(top);
            frames.pop();
            if (b.end_list(acc, &current) != Status::Ok) goto builder_failed;
            holding = true;
            goto complete;
          }
          ++p;
          kind = ParseErrorKind::ExpectedListItem;
          goto fail;
        case FrameKind::Dict: {
          holding = false;
          if (b.set_member(top, current) != Status::Ok) goto builder_failed;
          p = simd::skip_whitespace(p, end);
          if (p == end) {
            kind = ParseErrorKind::UnexpectedEof;
            goto fail;
          }
          if (*p == ',') {
            p = simd::skip_whitespace(p + 1, end);
            if (p == end || *p != '"') {
              kind = ParseErrorKind::ExpectedMapItem;
              goto fail;
            }
            ++p;
            goto member;
          }
          if (*p == '}') {
            ++p;
            auto dict = B::dict_of(top);
            frames.pop();
            if (b.end_dict(dict, &current) != Status::Ok) goto builder_failed;
            holding = true;
            goto complete;
          }
          ++p;
          kind = ParseErrorKind::ExpectedMapItem;
          goto fail;
        }
        case FrameKind::Root:
          frames.pop();
          p = simd::skip_whitespace(p, end);
          if (p != end) {
            kind = ParseErrorKind::ExpectedEof;
            goto fail;
          }
          *out = current;
          return true;
      }
    }
#undef GLIMOR_PUSH

  builder_failed:
    kind = ParseErrorKind::BuilderError;
  fail:
    // The exception is taken before anything is released: a value may be
    // what a hook returned, with a finalizer.
    error->exception = kind == ParseErrorKind::BuilderError ? take_exception() : nullptr;
    if (holding) b.release(current);
    error->kind = kind;
    error->offset = static_cast<std::uint64_t>(p - begin_);
    return false;
  }

  const std::uint8_t* const begin_;
  const std::uint8_t* const end_;
  B& builder_;
  const std::uint64_t depth_limit_;
  // Strings with escapes are decoded into one buffer kept for the whole
  // parse, not one allocated for each of them.
  detail::EscapeBuffer escapes_;
};

}  // namespace glimor::de
