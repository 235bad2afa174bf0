#pragma once
// Values the import fills requests with: local `$ref` lookups, sample values built from
// schemas, parameter and media examples, and the mapping of security requirements to an
// authorisation that points at environment variables.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/keyed_hash.hpp"
#include "json/value.hpp"
#include "model/collection.hpp"
#include "model/request.hpp"

namespace tarmel::openapi {

// The fixed sample texts.
inline constexpr std::string_view kSampleDate = "2026-01-01";
inline constexpr std::string_view kSampleDateTime = "2026-01-01T00:00:00Z";
inline constexpr std::string_view kSampleUuid = "00000000-0000-4000-8000-000000000001";
inline constexpr std::string_view kSamplePassword = "••••••••";
inline constexpr std::string_view kSampleUrl = "https://example.com";
inline constexpr std::string_view kSampleEmail = "user@example.com";
inline constexpr std::string_view kSampleString = "string";

// At most this many values go into one sample; past it every further part is `{}` (an object
// or a reference) or "" (anything else), so that schemas whose references fan out cannot
// produce megabytes from a few lines.
inline constexpr std::size_t kSampleValueBudget = 10'000;

// At most this many values are walked by the samples of one import: every schema visited
// (references and combinations as well as the values that go into a sample), every example
// value copied, every list element passed over. Past it every further part of a sample, and
// every further sample, is cut as one sample is cut past its own budget, so that samples
// whose parts write nothing (an `allOf` fanning out to empty parts) cannot walk without end.
inline constexpr std::size_t kImportSampleWalkBudget = std::size_t{16} << 20;

// Follows `$ref` pointers ("#" + JSON Pointer from the document's root), at most 8 lookups;
// stops at a value without one, an external or unresolvable reference.
const json::Value& resolve_ref(const json::Value& doc, const json::Value& value);

// What the lookups and samples of one import share. Each `$ref` text of the document is
// looked up once, however many operations and samples pass through it (a reference is then
// neither unescaped nor hashed again, and equal texts are told by a number, not compared);
// every value a sample walks counts against one allowance. Values given to it must live in
// the document (or at least as long as the scope).
class SampleScope {
 public:
  explicit SampleScope(const json::Value& doc, std::size_t walk = kImportSampleWalkBudget);

  const json::Value& doc() const { return doc_; }

  // A `$ref` text's target (null when it does not resolve) and its number: equal texts have
  // equal numbers.
  struct Ref {
    const json::Value* target = nullptr;
    std::uint32_t id = 0;
  };
  const Ref& ref(const std::string& text);

  // resolve_ref, with every lookup made once.
  const json::Value& resolve(const json::Value& value);

  // Counts `n` walked values; false once the allowance is spent (and from then on).
  bool walk(std::size_t n) {
    if (n >= walk_left_) {
      walk_left_ = 0;
      return false;
    }
    walk_left_ -= n;
    return true;
  }
  bool walk_spent() const { return walk_left_ == 0; }

 private:
  const json::Value& doc_;
  std::size_t walk_left_;
  std::unordered_map<const std::string*, Ref> by_address_;
  std::unordered_map<std::string_view, std::uint32_t, KeyedHash> by_text_;
};

// A sample value for a schema. Each call is one sample with its own budget; `cut` (the
// import's whole budget is spent) gives what stands where that budget runs out: `{}` for an
// object or a reference, "" for anything else.
json::Value sample_from_schema(const json::Value& doc, const json::Value& schema, bool cut = false);

// As above, and the texts (strings and member names) of the sample take at most `text_bytes`
// bytes: past them every further part is cut the same way. `was_cut`, when given, is set to
// whether a part was cut for the texts' budget or the scope's allowance.
json::Value sample_from_schema(const json::Value& doc, const json::Value& schema,
                               std::size_t text_bytes, bool* was_cut);
json::Value sample_from_schema(SampleScope& scope, const json::Value& schema, bool cut,
                               std::size_t text_bytes, bool* was_cut);

// An example as it stands once the import's budget is spent: `{}` for an object, "" for
// anything else.
const json::Value& cut_example(const json::Value& example);

// The example text of a query, header or form parameter; `cut`, and for a sample built from
// its schema `text_bytes` and `was_cut`, as for sample_from_schema.
std::string parameter_example(const json::Value& doc, const json::Value& parameter,
                              bool cut = false,
                              std::size_t text_bytes = std::numeric_limits<std::size_t>::max(),
                              bool* was_cut = nullptr);
std::string parameter_example(SampleScope& scope, const json::Value& parameter, bool cut,
                              std::size_t text_bytes, bool* was_cut);

// True when parameter_example gives the parameter's own `example`, `default` or `enum` value
// rather than a sample built from its schema.
bool parameter_example_is_literal(const json::Value& parameter);

// The example of a media-type object (`example`, else the first of `examples`), or null.
// `referenced`, when given, is set to whether the example was reached through a `$ref`.
const json::Value* media_example(const json::Value& doc, const json::Value& media,
                                 bool* referenced = nullptr);
const json::Value* media_example(SampleScope& scope, const json::Value& media,
                                 bool* referenced = nullptr);

// Null: ""; booleans and numbers: their JSON spelling; a string: its text; arrays and
// objects: compact JSON.
std::string json_value_to_text(const json::Value& value);

// How one declared security scheme authorises a request.
struct SecuritySchemeKind {
  enum class Kind { Bearer, Basic, ApiKey };
  Kind kind = Kind::Bearer;
  std::string name;  // ApiKey: the parameter's name
  ApiKeyLocation location = ApiKeyLocation::header;

  friend bool operator==(const SecuritySchemeKind&, const SecuritySchemeKind&) = default;
};
using SecuritySchemeTable = KeyedMap<SecuritySchemeKind>;

// Appends {enabled, key, "", secret} unless a variable with this key is already there.
void add_env_var_once(std::vector<EnvVar>& variables, std::string_view key, bool secret);

// The authorisation of a security requirement list (null: none), recording the variables it
// needs. The first requirement object decides; an empty one means no authorisation.
AuthConfig security_to_auth(const json::Value* security, const SecuritySchemeTable& table,
                            std::vector<EnvVar>& variables);

}  // namespace tarmel::openapi
