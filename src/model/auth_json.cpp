// Reading the tagged authorisation object: the "type" tag names the variant and may stand
// anywhere; the other members are kept until the object ends, then read as the variant.

#include <array>
#include <string_view>
#include <utility>

#include "model/request_json.hpp"

namespace tarmel::json {

namespace {

constexpr std::array<std::string_view, 4> kAuthKinds = {"none", "bearer", "basic", "api_key"};
constexpr TaggedSpec kAuthSpec{Codec<AuthConfig>::expecting, "type", kAuthKinds.data(),
                               kAuthKinds.size()};

template <class V, class In>
bool read_fields(In& in, Value&& content, AuthConfig& out) {
  V v;
  if (!read_variant(in, std::move(content), v)) return false;
  out = std::move(v);
  return true;
}

template <class In>
bool read_kind(In& in, std::size_t kind, Value&& content, AuthConfig& out) {
  switch (kind) {
    case 1:
      return read_fields<AuthConfig::Bearer>(in, std::move(content), out);
    case 2:
      return read_fields<AuthConfig::Basic>(in, std::move(content), out);
    case 3:
      return read_fields<AuthConfig::ApiKey>(in, std::move(content), out);
    default:
      out = AuthConfig::None{};
      return read_unit_variant(in, std::move(content));
  }
}

}  // namespace

bool Codec<AuthConfig>::read(Reader& r, AuthConfig& out) {
  std::size_t kind = 0;
  Value content;
  if (!read_tagged(r, kAuthSpec, kind, content)) return false;
  return read_kind(r, kind, std::move(content), out);
}

bool Codec<AuthConfig>::read(ValueInput& in, Value&& v, AuthConfig& out) {
  std::size_t kind = 0;
  Value content;
  if (!read_tagged(in, std::move(v), kAuthSpec, kind, content)) return false;
  return read_kind(in, kind, std::move(content), out);
}

}  // namespace tarmel::json
