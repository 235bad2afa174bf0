/*
 * Reads internally tagged values, from a Reader or from a value tree. The tag is a string member
 * of an object or the first element of an array, and it is turned into a variant index. Every
 * other member or element is kept as `content` for a later variant reader. read_tagged peeks at
 * the first byte and counts one nesting level. It then hands the object form to tagged_object and
 * the array form to tagged_array, and both judge the tag through read_tag as soon as they meet it.
 * read_unit_variant checks the kept content of a variant that has no fields.
 */
#include "json/record.hpp"

namespace tarmel::json {

namespace {

// Maps a tag text to its variant, or fails with the unknown-variant error.
int tag_index(const TaggedSpec& spec, std::string_view text) {
  return detail::enum_index(text, spec.variants, spec.variant_count);
}

bool read_tag(Reader& r, const TaggedSpec& spec, std::size_t& variant) {
  int c = r.peek_ws();
  if (c != '"') {
    // At the end of the input the error is eof_value. Any other byte that is not a quote gets an
    // invalid-type error built from the token found there.
    return c < 0 ? r.fail_peek(msg::eof_value) : r.fail_invalid_type("variant identifier");
  }
  r.bump();
  std::string_view text;
  if (!r.string_view_after_quote(text)) return false;
  int i = tag_index(spec, text);
  // The string was consumed, so fail_here stops the error at the tag's closing quote.
  if (i < 0) return r.fail_here(unknown_variant(text, spec.variants, spec.variant_count));
  variant = static_cast<std::size_t>(i);
  return true;
}

bool read_tag(ValueInput& in, const Value& v, const TaggedSpec& spec, std::size_t& variant) {
  const std::string* s = v.as_string();
  if (s == nullptr) return in.fail(invalid_type(found_text(v), "variant identifier"));
  int i = tag_index(spec, *s);
  if (i < 0) return in.fail(unknown_variant(*s, spec.variants, spec.variant_count));
  variant = static_cast<std::size_t>(i);
  return true;
}

bool tagged_object(Reader& r, const TaggedSpec& spec, std::size_t& variant, Value& content) {
  Object kept;
  bool have_tag = false;
  bool ok = r.members([&](std::string_view key) {
    if (key == spec.tag) {
      if (have_tag) return r.fail_after_object(duplicate_field(spec.tag));
      have_tag = true;
      return r.colon() && read_tag(r, spec, variant);
    }
    // The key view lasts only until the next reading call, so it is copied before colon() and
    // parse_content read further.
    std::string owned(key);
    Value v;
    if (!r.colon() || !parse_content(r, v)) return false;
    kept.push_back_unchecked(std::move(owned), std::move(v));
    return true;
  });
  if (!ok) return false;
  // This is checked only after members() has finished, so the missing-tag error is raised at the
  // object's end.
  if (!have_tag) return r.fail_after_object(missing_field(spec.tag));
  if (!r.end_object()) return false;
  content = Value(std::move(kept));
  return true;
}

bool tagged_array(Reader& r, const TaggedSpec& spec, std::size_t& variant, Value& content) {
  bool have_tag = false;
  Array rest;
  bool ok = r.elements([&] {
    // The first element is the tag. Each later element is appended first and then parsed in place.
    if (have_tag) return parse_content(r, rest.emplace_back());
    have_tag = true;
    return read_tag(r, spec, variant);
  });
  if (!ok) return false;
  if (!have_tag) return r.fail_after_array(missing_field(spec.tag));
  if (!r.end_array()) return false;
  content = Value(std::move(rest));
  return true;
}

}  // namespace

bool read_tagged(Reader& r, const TaggedSpec& spec, std::size_t& variant, Value& content) {
  int c = r.peek_ws();
  if (c != '{' && c != '[') {
    return c < 0 ? r.fail_peek(msg::eof_value) : r.fail_invalid_type(spec.expecting);
  }
  // enter_nested expects the bracket peeked but not consumed, so bump follows it. leave_nested
  // runs on both success and failure, which keeps the depth count balanced.
  if (!r.enter_nested()) return false;
  r.bump();
  bool ok =
      c == '{' ? tagged_object(r, spec, variant, content) : tagged_array(r, spec, variant, content);
  r.leave_nested();
  return ok;
}

bool read_tagged(ValueInput& in, Value&& v, const TaggedSpec& spec, std::size_t& variant,
                 Value& content) {
  if (Object* o = v.as_object()) {
    Object kept;
    bool have_tag = false;
    for (auto& [key, value] : *o) {
      if (key == spec.tag) {
        if (have_tag) return in.fail(duplicate_field(spec.tag));
        if (!read_tag(in, value, spec, variant)) return false;
        have_tag = true;
        continue;
      }
      kept.push_back_unchecked(std::move(key), std::move(value));
    }
    if (!have_tag) return in.fail(missing_field(spec.tag));
    content = Value(std::move(kept));
    return true;
  }
  if (Array* a = v.as_array()) {
    // Without a first element there is no tag. The emptiness check also keeps `size() - 1` below
    // from wrapping.
    if (a->empty()) return in.fail(missing_field(spec.tag));
    if (!read_tag(in, a->front(), spec, variant)) return false;
    Array rest;
    rest.reserve(a->size() - 1);
    for (std::size_t i = 1; i < a->size(); ++i) rest.push_back(std::move((*a)[i]));
    content = Value(std::move(rest));
    return true;
  }
  return in.fail(invalid_type(found_text(v), spec.expecting));
}

namespace {
std::string unit_variant_error(const Value& content) {
  const Array* a = content.as_array();
  // An object's content, or an empty array, gives an empty string, which means no error. For
  // example, content [1,2] gives "invalid length 2" against zero elements.
  if (a == nullptr || a->empty()) return {};
  return invalid_length(a->size(), elements_in_sequence(0));
}
}  // namespace

bool read_unit_variant(Reader& r, Value&& content) {
  std::string e = unit_variant_error(content);
  return e.empty() || r.fail_here(e);
}

bool read_unit_variant(ValueInput& in, Value&& content) {
  std::string e = unit_variant_error(content);
  return e.empty() || in.fail(std::move(e));
}

}  // namespace tarmel::json
