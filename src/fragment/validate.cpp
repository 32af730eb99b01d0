/*
 * Runs the document parser with a builder that creates no Python objects, leaving only the verdict
 * on the bytes.
 */
#include "fragment/validate.h"

#include "de/deserializer.h"
#include "de/parse_error.h"
#include "fragment/validating_builder.h"

namespace glimor::fragment {

PyObject* validate_json(const std::uint8_t* data, std::uint64_t length, std::uint64_t depth_limit) noexcept {
  ValidatingBuilder builder;
  ValidatingBuilder::Value token;
  de::ParseError error;
  // The token is empty and dropped; error is read only after a failed parse.
  if (de::Deserializer<ValidatingBuilder>::parse(data, length, builder, depth_limit, &token, &error)) return nullptr;
  return de::make_exception(error);
}

}  // namespace glimor::fragment
