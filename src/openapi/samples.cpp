/*
 * Builds sample JSON values from OpenAPI schemas, parameters and media entries, and turns security
 * requirements into an auth setting plus the environment variables it refers to. A Sampler walks
 * one schema recursively and draws on three allowances: the SampleScope's walk allowance, which is
 * shared by every sample made through the same scope, a per-sample value budget, and a text-byte
 * budget. When any of them runs short, the part is replaced by `{}` or "" and the sample is
 * flagged as cut. SampleScope caches reference lookups and gives each distinct reference text a
 * number, which the Sampler uses to break cycles. Overloads that take a document make a fresh
 * scope for each call; overloads that take a scope share its walk allowance across calls.
 */
#include "openapi/samples.hpp"

#include <algorithm>
#include <limits>

#include "json/pointer.hpp"
#include "json/write.hpp"

namespace tarmel::openapi {
namespace {

using json::Array;
using json::Object;
using json::Value;

// Depth grows through references, allOf parts, oneOf/anyOf options, properties and items, so a
// chain nested seven levels deep ends in `{}`.
constexpr unsigned kMaxSampleDepth = 7;
// Bounds how many references resolve follows in a chain, so a loop such as A→B→A stops after eight
// lookups and returns wherever it stopped.
constexpr int kMaxRefLookups = 8;

const std::string* text_member(const Value& v, std::string_view key) {
  const Value* m = v.get(key);
  return m ? m->as_string() : nullptr;
}

// Only local references resolve: "#/definitions/Pet" becomes the pointer "/definitions/Pet". Empty
// or external texts give null.
const Value* ref_target(const Value& doc, std::string_view ref) {
  if (ref.empty() || ref.front() != '#') return nullptr;
  return json::pointer(doc, ref.substr(1));
}

// Values counted out of the per-sample allowance.
class Budget {
 public:
  explicit Budget(std::size_t values) : left_(values) {}
  bool spent() const { return left_ == 0; }
  // A request larger than what is left zeroes the budget, so once any request fails, spent() stays
  // true. A request of exactly what is left succeeds and also leaves spent() true.
  bool take(std::size_t n) {
    if (n > left_) {
      left_ = 0;
      return false;
    }
    left_ -= n;
    return true;
  }

 private:
  std::size_t left_;
};

struct ValueCount {
  std::size_t values = 0;
  std::size_t text_bytes = 0;  // strings and member names
};

// Counts the values of `v` and their texts, stopping once past `limit` values: entries are
// visited one by one, so a list of millions costs what `limit` values cost.
ValueCount count_values(const Value& v, std::size_t limit) {
  // Uses an explicit stack instead of recursion. Each loop turn counts at most one value, so the
  // result stops at limit+1 at most. For example, with a limit of 2, [1,2,3] stops at 3, which is
  // enough for the caller's take to fail.
  ValueCount n;
  struct Open {
    const Value* container;
    std::size_t next;
  };
  std::vector<Open> open;
  auto count = [&](const Value& cur) {
    ++n.values;
    if (auto* s = cur.as_string()) {
      n.text_bytes += s->size();
    } else if (cur.is_array() || cur.is_object()) {
      open.push_back({&cur, 0});
    }
  };
  count(v);
  while (!open.empty() && n.values <= limit) {
    Open& top = open.back();
    if (const Array* a = top.container->as_array()) {
      if (top.next == a->size()) {
        open.pop_back();
        continue;
      }
      count((*a)[top.next++]);
    } else {
      const Object& o = *top.container->as_object();
      if (top.next == o.size()) {
        open.pop_back();
        continue;
      }
      // Member names count toward the text bytes, just as the header comment says.
      const auto& [key, value] = o.at_index(top.next++);
      n.text_bytes += key.size();
      count(value);
    }
  }
  return n;
}

class Sampler {
 public:
  // A sampler that is made cut, or whose scope's walk is already spent, starts with no value
  // budget, so every call to sample returns the placeholder for the schema's shape.
  Sampler(SampleScope& scope, bool cut, std::size_t text_bytes)
      : scope_(scope),
        budget_(cut || scope.walk_spent() ? 0 : kSampleValueBudget),
        text_(text_bytes),
        cut_(cut || scope.walk_spent()) {}

  // Whether a part was cut for the texts' budget or the walk's allowance (or the whole
  // sample, when made cut).
  bool cut() const { return cut_; }

  Value sample(const Value& schema, unsigned depth) {
    // Every visit costs one walk step. The budget check comes before the depth check, so a spent
    // sampler still returns a placeholder shaped by the schema.
    if (!step(1) || budget_.spent()) return exhausted(schema);
    if (depth >= kMaxSampleDepth) return fresh(Object{});
    if (!schema.is_object()) return fresh(Value(""));

    // seen_ holds the ids of the references on the current expansion path. A reference already on
    // that path yields `{}`, so a Node whose `children` refers back to Node samples as
    // {"children": {}}. Popping the id afterwards lets sibling branches expand the same reference
    // again.
    if (const std::string* ref = text_member(schema, "$ref")) {
      const SampleScope::Ref& r = scope_.ref(*ref);
      if (std::find(seen_.begin(), seen_.end(), r.id) != seen_.end()) return fresh(Object{});
      seen_.push_back(r.id);
      Value out = r.target ? sample(*r.target, depth + 1) : fresh(Object{});
      seen_.pop_back();
      return out;
    }

    // Because default is read only when example is absent, a null example skips default as well
    // and falls through to enum.
    if (const Value* example = schema.get("example")) {
      if (!example->is_null()) return copy(*example, schema);
    } else if (const Value* def = schema.get("default"); def && !def->is_null()) {
      return copy(*def, schema);
    }

    // Uses the first non-null enum value. Each null value passed over costs one walk step.
    if (const Array* values = array_member(schema, "enum")) {
      for (const Value& v : *values) {
        if (!v.is_null()) return copy(v, schema);
        if (!step(1)) return exhausted(schema);
      }
    }

    // Parts whose samples are not objects add nothing. When the merge comes out empty, control
    // falls through to oneOf/anyOf and type handling.
    if (const Array* all = array_member(schema, "allOf")) {
      Object merged;
      for (const Value& part : *all) {
        // A part past the budget adds nothing to the merge.
        if (budget_.spent()) break;
        Value s = sample(part, depth + 1);
        if (Object* o = s.as_object()) {
          for (auto& [k, v] : *o) merged.insert(k, std::move(v));
        }
      }
      if (!merged.empty()) return Value(std::move(merged));
    }

    // oneOf is preferred over anyOf. The first option not declared with type "null" is sampled,
    // and this includes options that are not objects.
    const Value* choice = schema.get("oneOf");
    if (!choice) choice = schema.get("anyOf");
    if (choice) {
      if (const Array* options = choice->as_array()) {
        for (const Value& option : *options) {
          const std::string* t = option.is_object() ? text_member(option, "type") : nullptr;
          if (!t || *t != "null") return sample(option, depth + 1);
          if (!step(1)) return exhausted(schema);
        }
      }
    }

    const std::string type = type_name(schema);
    // An object is recognised by its type or by the mere presence of `properties`. The object
    // itself costs one value, each property name costs its bytes, and properties sampled before a
    // shortfall are kept.
    if (type == "object" || schema.get("properties")) {
      if (!take(1, 0)) return Object{};
      Object out;
      if (const Value* props = schema.get("properties"); props && props->is_object()) {
        for (const auto& [name, prop] : *props->as_object()) {
          if (scope_.walk_spent() || !take(0, name.size())) break;
          out.insert(name, sample(prop, depth + 1));
        }
      }
      return Value(std::move(out));
    }
    if (type == "string") return fresh(Value(string_sample(schema)));
    if (type == "integer") return fresh(Value(1));
    if (type == "number") return fresh(Value(1.0));
    if (type == "boolean") return fresh(Value(true));
    if (type == "array") {
      // An array sample holds one element sampled from `items`. Without `items`, the sample is [].
      if (!take(1, 0)) return exhausted(schema);
      Array out;
      if (const Value* items = schema.get("items")) out.push_back(sample(*items, depth + 1));
      return Value(std::move(out));
    }
    return fresh(Value(""));
  }

 private:
  // Treats an empty array as absent, so `enum: []` or `allOf: []` is skipped.
  static const Array* array_member(const Value& v, std::string_view key) {
    const Value* m = v.get(key);
    const Array* a = m ? m->as_array() : nullptr;
    return a && !a->empty() ? a : nullptr;
  }

  // The elements a `type` list passes over count as walked: past the allowance, no type.
  std::string type_name(const Value& schema) {
    const Value* t = schema.get("type");
    if (!t) return "";
    if (const std::string* s = t->as_string()) return *s;
    if (const Array* list = t->as_array()) {
      for (const Value& e : *list) {
        if (const std::string* s = e.as_string(); s && *s != "null") return *s;
        if (!step(1)) break;
      }
    }
    return "";
  }

  // Picks a fixed sample text by format; unknown formats and a missing format get the plain string
  // sample.
  static std::string_view string_sample(const Value& schema) {
    const std::string* format = text_member(schema, "format");
    if (!format) return kSampleString;
    if (*format == "date") return kSampleDate;
    if (*format == "date-time") return kSampleDateTime;
    if (*format == "uuid") return kSampleUuid;
    if (*format == "email") return kSampleEmail;
    if (*format == "password") return kSamplePassword;
    if (*format == "uri" || *format == "url") return kSampleUrl;
    return kSampleString;
  }

  // What stands where the budget ran out.
  Value exhausted(const Value& schema) {
    // The placeholder matches the schema's shape: `{}` for references, properties or the object
    // type, and "" for everything else.
    if (schema.get("$ref") || schema.get("properties") || type_name(schema) == "object") {
      return Object{};
    }
    return Value("");
  }

  // Counts walked values out of the scope's allowance; false once it is spent, and the
  // sample is then cut.
  bool step(std::size_t values) {
    // Once the walk allowance fails, the value budget is drained too, so every later call to
    // sample returns a placeholder at once.
    if (scope_.walk(values)) return true;
    budget_.take(kSampleValueBudget + 1);  // nothing further is walked
    cut_ = true;
    return false;
  }

  // Counts values and text bytes out of both budgets; false once either is short (and the
  // sample marked cut when the texts' budget is).
  bool take(std::size_t values, std::size_t text_bytes) {
    // A shortfall in the value budget alone returns false without marking the sample cut.
    if (!budget_.take(values)) return false;
    if (text_.take(text_bytes)) return true;
    budget_.take(kSampleValueBudget + 1);  // nothing further fits either
    cut_ = true;
    return false;
  }

  Value fresh(Value v) {
    const std::string* s = v.as_string();
    // A scalar costs one value plus the bytes of its string. On a shortfall, the result is an
    // empty value of the same kind.
    if (!take(1, s ? s->size() : 0)) return v.is_object() ? Value(Object{}) : Value("");
    return v;
  }

  Value copy(const Value& v, const Value& schema) {
    // Counting stops just past the value budget, so checking a huge literal costs bounded time. If
    // either budget is short, the placeholder for the schema's shape stands in for the literal.
    const ValueCount n = count_values(v, kSampleValueBudget);
    if (!step(n.values) || !take(n.values, n.text_bytes)) return exhausted(schema);
    return v;
  }

  SampleScope& scope_;
  std::vector<std::uint32_t> seen_;  // the numbers of the references being expanded
  Budget budget_;
  Budget text_;
  bool cut_;
};

}  // namespace

SampleScope::SampleScope(const Value& doc, std::size_t walk) : doc_(doc), walk_left_(walk) {}

const SampleScope::Ref& SampleScope::ref(const std::string& text) {
  // The cache is keyed by the address of the `$ref` string, so the document must outlive the
  // scope. Ids are keyed by text, so two "#/components/schemas/Pet" members share id 0, and a
  // different text then gets id 1.
  auto [it, added] = by_address_.try_emplace(&text);
  if (added) {
    const auto id = by_text_.try_emplace(text, static_cast<std::uint32_t>(by_text_.size()));
    it->second = Ref{ref_target(doc_, text), id.first->second};
  }
  return it->second;
}

// Returns the value itself when it holds no reference. Otherwise it returns the last target
// reached before a non-reference, an unresolvable reference or the lookup limit.
const Value& SampleScope::resolve(const Value& value) {
  const Value* cur = &value;
  for (int i = 0; i < kMaxRefLookups; ++i) {
    const std::string* text = text_member(*cur, "$ref");
    if (!text) break;
    const Value* target = ref(*text).target;
    if (!target) break;
    cur = target;
  }
  return *cur;
}

// Does the same walk as SampleScope::resolve but without a cache, resolving each text again every
// time.
const Value& resolve_ref(const Value& doc, const Value& value) {
  const Value* cur = &value;
  for (int i = 0; i < kMaxRefLookups; ++i) {
    const std::string* ref = text_member(*cur, "$ref");
    if (!ref) break;
    const Value* target = ref_target(doc, *ref);
    if (!target) break;
    cur = target;
  }
  return *cur;
}

Value sample_from_schema(const Value& doc, const Value& schema, bool cut) {
  SampleScope scope(doc);
  // The text budget is unlimited here. With cut set, the result is simply the placeholder for the
  // schema's shape.
  return Sampler(scope, cut, std::numeric_limits<std::size_t>::max()).sample(schema, 0);
}

Value sample_from_schema(const Value& doc, const Value& schema, std::size_t text_bytes,
                         bool* was_cut) {
  SampleScope scope(doc);
  return sample_from_schema(scope, schema, false, text_bytes, was_cut);
}

Value sample_from_schema(SampleScope& scope, const Value& schema, bool cut, std::size_t text_bytes,
                         bool* was_cut) {
  Sampler sampler(scope, cut, text_bytes);
  Value out = sampler.sample(schema, 0);
  if (was_cut) *was_cut = sampler.cut();
  return out;
}

// The placeholders are statics, so the returned reference stays valid after the call.
const Value& cut_example(const Value& example) {
  static const Value empty_object{Object{}};
  static const Value empty_text{""};
  return example.is_object() ? empty_object : empty_text;
}

// Strings come out unquoted and null as "". Everything else is written as compact JSON, so 5 gives
// "5".
std::string json_value_to_text(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::null:
      return "";
    case Value::Kind::string:
      return *value.as_string();
    default:
      return json::to_compact(value);
  }
}

std::string parameter_example(const Value& doc, const Value& parameter, bool cut,
                              std::size_t text_bytes, bool* was_cut) {
  SampleScope scope(doc);
  return parameter_example(scope, parameter, cut, text_bytes, was_cut);
}

std::string parameter_example(SampleScope& scope, const Value& parameter, bool cut,
                              std::size_t text_bytes, bool* was_cut) {
  // The order of preference is example, then default, then a schema sample, then the first enum
  // value. Literal values are neither counted nor budgeted; with cut set, they become the
  // placeholder.
  if (was_cut) *was_cut = false;
  if (!parameter.is_object()) return "";
  auto text_of = [cut](const Value& v) { return json_value_to_text(cut ? cut_example(v) : v); };
  if (const Value* example = parameter.get("example")) return text_of(*example);
  if (const Value* def = parameter.get("default")) return text_of(*def);
  if (const Value* schema = parameter.get("schema")) {
    return json_value_to_text(sample_from_schema(scope, *schema, cut, text_bytes, was_cut));
  }
  if (const Value* values = parameter.get("enum")) {
    if (const Array* a = values->as_array(); a && !a->empty()) return text_of(a->front());
  }
  return "";
}

// True when parameter_example's text comes from the parameter itself rather than from a schema
// sample, which is also the case when there is no schema at all.
bool parameter_example_is_literal(const Value& parameter) {
  return parameter.is_object() &&
         (parameter.get("example") || parameter.get("default") || !parameter.get("schema"));
}

const Value* media_example(const Value& doc, const Value& media, bool* referenced) {
  SampleScope scope(doc);
  return media_example(scope, media, referenced);
}

const Value* media_example(SampleScope& scope, const Value& media, bool* referenced) {
  if (referenced) *referenced = false;
  if (!media.is_object()) return nullptr;
  // An inline example wins. Otherwise the first entry of `examples` is used, followed through
  // references, and its `value` member is returned. `referenced` tells whether that entry was a
  // reference.
  if (const Value* example = media.get("example")) return example;
  const Value* examples = media.get("examples");
  const Object* list = examples ? examples->as_object() : nullptr;
  if (!list || list->empty()) return nullptr;
  const Value& entry = list->at_index(0).second;
  if (referenced) *referenced = entry.get("$ref") != nullptr;
  const Value& first = scope.resolve(entry);
  return first.is_object() ? first.get("value") : nullptr;
}

void add_env_var_once(std::vector<EnvVar>& variables, std::string_view key, bool secret) {
  // Keeps the first entry for each key, so repeated requests for the same key add nothing.
  for (const EnvVar& v : variables) {
    if (v.key == key) return;
  }
  variables.push_back(EnvVar{true, std::string(key), "", secret});
}

AuthConfig security_to_auth(const Value* security, const SecuritySchemeTable& table,
                            std::vector<EnvVar>& variables) {
  const Array* list = security ? security->as_array() : nullptr;
  // Takes the first requirement that names a known scheme. An empty requirement `{}` met before
  // any such match means no auth, and so do a missing list, an empty list or an empty table.
  if (!list || list->empty() || table.empty()) return AuthConfig::None{};
  for (const Value& requirement : *list) {
    const Object* names = requirement.as_object();
    if (!names) continue;
    if (names->empty()) return AuthConfig::None{};
    for (const auto& member : *names) {
      auto it = table.find(member.first);
      if (it == table.end()) continue;
      const SecuritySchemeKind& scheme = it->second;
      switch (scheme.kind) {
        case SecuritySchemeKind::Kind::Bearer:
          add_env_var_once(variables, "bearer_token", true);
          return AuthConfig::Bearer{"{{bearer_token}}"};
        case SecuritySchemeKind::Kind::Basic:
          add_env_var_once(variables, "basic_user", false);
          add_env_var_once(variables, "basic_pass", true);
          return AuthConfig::Basic{"{{basic_user}}", "{{basic_pass}}"};
        case SecuritySchemeKind::Kind::ApiKey:
          add_env_var_once(variables, "api_key", true);
          return AuthConfig::ApiKey{scheme.name, "{{api_key}}", scheme.location};
      }
    }
  }
  return AuthConfig::None{};
}

}  // namespace tarmel::openapi
