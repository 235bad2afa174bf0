#include "openapi/import_openapi.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>

#include "base/keyed_hash.hpp"
#include "base/unicode.hpp"
#include "json/parse.hpp"
#include "json/write.hpp"
#include "model/import_budget.hpp"
#include "model/rows.hpp"
#include "openapi/samples.hpp"
#include "openapi/yaml_reader.hpp"
#include "url/url.hpp"

namespace tarmel::openapi {
namespace {

using json::Array;
using json::Object;
using json::Value;

const std::string* text_member(const Value& v, std::string_view key) {
  const Value* m = v.get(key);
  return m ? m->as_string() : nullptr;
}
const Object* object_member(const Value& v, std::string_view key) {
  const Value* m = v.get(key);
  return m ? m->as_object() : nullptr;
}
const Array* array_member(const Value& v, std::string_view key) {
  const Value* m = v.get(key);
  return m ? m->as_array() : nullptr;
}

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string ascii_lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

void strip_trailing_slashes(std::string& s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
}

// The address with each `{name}` of a server variable replaced by the variable's default, in
// one pass: a default is written as it stands, never read again for names of its own, so the
// address grows by at most one default per brace pair. None once it passes `limit` bytes.
std::optional<std::string> substitute_variables(std::string_view url, const Object& variables,
                                                std::size_t limit) {
  std::unordered_map<std::string_view, std::string_view, KeyedHash> defaults;
  for (const auto& [name, var] : variables) {
    const std::string* def = var.is_object() ? text_member(var, "default") : nullptr;
    if (def) defaults.try_emplace(name, *def);  // the first of a repeated name, as before
  }
  std::string out;
  std::size_t pos = 0;
  while (pos < url.size()) {
    // The next "}" and the last "{" before it: each stretch of the address is read once.
    const std::size_t close = url.find('}', pos);
    if (close == std::string_view::npos) {
      out.append(url.substr(pos));
      break;
    }
    const std::size_t open_at = url.substr(pos, close - pos).rfind('{');
    if (open_at == std::string_view::npos) {
      out.append(url.substr(pos, close + 1 - pos));
    } else {
      const std::size_t open = pos + open_at;
      out.append(url.substr(pos, open - pos));
      auto it = defaults.find(url.substr(open + 1, close - open - 1));
      if (it == defaults.end()) {
        out.append(url.substr(open, close + 1 - open));
      } else {
        if (it->second.size() > limit) return std::nullopt;
        out.append(it->second);
      }
    }
    pos = close + 1;
    if (out.size() > limit) return std::nullopt;
  }
  if (out.size() > limit) return std::nullopt;
  return out;
}

std::optional<std::string> source_origin(std::optional<std::string_view> address) {
  if (!address) return std::nullopt;
  auto parsed = url::Url::parse(trim(*address));
  if (!parsed.ok() || !parsed->has_host()) return std::nullopt;
  return parsed->scheme() + "://" + parsed->host_with_port();
}

std::string swagger_base_url(const Value& doc, const std::optional<std::string>& origin) {
  std::string scheme = "https";
  if (const Array* schemes = array_member(doc, "schemes"); schemes && !schemes->empty()) {
    const std::string* first_text = nullptr;
    bool has_https = false;
    for (const Value& s : *schemes) {
      const std::string* t = s.as_string();
      if (!t) continue;
      if (!first_text) first_text = t;
      if (*t == "https") has_https = true;
    }
    if (!has_https && first_text) scheme = *first_text;
  }
  std::string base_path;
  if (const std::string* bp = text_member(doc, "basePath")) base_path = *bp;
  strip_trailing_slashes(base_path);
  if (const std::string* host = text_member(doc, "host"); host && !is_blank(*host)) {
    return scheme + "://" + std::string(trim(*host)) + base_path;
  }
  return (origin ? *origin : std::string(kPlaceholderBaseUrl)) + base_path;
}

// None when the address, its variables filled in, passes `limit` bytes.
std::optional<std::string> openapi3_base_url(const Value& doc,
                                             const std::optional<std::string>& origin,
                                             std::size_t limit) {
  std::string fallback = origin ? *origin : std::string(kPlaceholderBaseUrl);
  const Array* servers = array_member(doc, "servers");
  if (!servers || servers->empty()) return fallback;
  const Value& server = servers->front();
  const std::string* raw = text_member(server, "url");
  if (!raw) return fallback;
  std::string url(trim(*raw));
  if (const Object* vars = object_member(server, "variables")) {
    auto filled = substitute_variables(url, *vars, limit);
    if (!filled) return std::nullopt;
    url = std::move(*filled);
  }
  strip_trailing_slashes(url);
  if (url.empty()) return fallback;
  if (url.starts_with("http://") || url.starts_with("https://")) return url;
  if (url.starts_with("/")) return (origin ? *origin : openapi_default_base_url()) + url;
  return url;
}

// Each scheme's references go through the import's lookups, each looked up once.
SecuritySchemeTable scheme_table(SampleScope& scope, bool swagger2) {
  const Value& doc = scope.doc();
  SecuritySchemeTable table;
  const Object* schemes = nullptr;
  if (swagger2) {
    schemes = object_member(doc, "securityDefinitions");
  } else if (const Value* components = doc.get("components")) {
    schemes = object_member(*components, "securitySchemes");
  }
  if (!schemes) return table;
  using Kind = SecuritySchemeKind::Kind;
  for (const auto& [name, raw] : *schemes) {
    const Value& scheme = scope.resolve(raw);
    const std::string* type = scheme.is_object() ? text_member(scheme, "type") : nullptr;
    if (!type) continue;
    std::optional<SecuritySchemeKind> kind;
    if (*type == "http") {
      const std::string* s = text_member(scheme, "scheme");
      std::string lower = s ? ascii_lowercase(*s) : "";
      if (lower == "bearer") kind = SecuritySchemeKind{Kind::Bearer, "", ApiKeyLocation::header};
      if (lower == "basic") kind = SecuritySchemeKind{Kind::Basic, "", ApiKeyLocation::header};
    } else if (*type == "basic") {
      kind = SecuritySchemeKind{Kind::Basic, "", ApiKeyLocation::header};
    } else if (*type == "oauth2" || *type == "openIdConnect") {
      kind = SecuritySchemeKind{Kind::Bearer, "", ApiKeyLocation::header};
    } else if (*type == "apiKey") {
      const std::string* n = text_member(scheme, "name");
      std::string key_name = n ? *n : "X-API-Key";
      const std::string* in = text_member(scheme, "in");
      if (in && ascii_iequal(*in, "query")) {
        kind = SecuritySchemeKind{Kind::ApiKey, std::move(key_name), ApiKeyLocation::query};
      } else if (ascii_iequal(key_name, "Authorization")) {
        kind = SecuritySchemeKind{Kind::Bearer, "", ApiKeyLocation::header};
      } else {
        kind = SecuritySchemeKind{Kind::ApiKey, std::move(key_name), ApiKeyLocation::header};
      }
    }
    if (kind) table.insert_or_assign(name, std::move(*kind));
  }
  return table;
}

// The collection's declared folders with a hash index by path, so that an import of many
// tags and operations stays linear. Paths come clean (trimmed, no blank segment).
class FolderTable {
 public:
  explicit FolderTable(Collection& collection) : collection_(collection) {}

  // Declares the folder (and counts it when it is new).
  void add(const FolderPath& path, ImportBudget& budget) {
    if (path.empty() || !seen_.insert(folder_path_key(path)).second) return;
    if (budget.take_record(path)) collection_.folders.push_back(path);
  }

 private:
  Collection& collection_;
  KeyedSet seen_;
};

bool is_version_piece(std::string_view lower) {
  if (lower.empty() || lower.front() != 'v' || lower.size() > 4) return false;
  for (char c : lower.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The folder the operation's first tag names; empty when it names none.
FolderPath tag_folder(const Value& op) {
  if (const Array* tags = array_member(op, "tags"); tags && !tags->empty()) {
    if (const std::string* first = tags->front().as_string()) return split_slash_segments(*first);
  }
  return {};
}

// The folder of an operation without a tag: the first path piece that is not a parameter,
// "api" or a version.
FolderPath path_folder(std::string_view path_template) {
  for (const std::string& piece : split_slash_segments(path_template)) {
    if (piece.starts_with("{")) continue;
    std::string lower = ascii_lowercase(piece);
    if (lower == "api" || is_version_piece(lower)) continue;
    return FolderPath{piece};
  }
  return {};
}

// The request name the operation's `summary`, else its `operationId`, gives (trimmed); empty
// when both are absent or blank.
std::string operation_name(const Value& op) {
  if (const std::string* s = text_member(op, "summary"); s && !is_blank(*s)) {
    return std::string(trim(*s));
  }
  if (const std::string* id = text_member(op, "operationId"); id && !is_blank(*id)) {
    return std::string(trim(*id));
  }
  return {};
}

// What an operation's own texts give its requests: the folder of its first tag and its name.
struct OperationTexts {
  FolderPath folder;
  std::string name;
};

std::string_view text_or_empty(const Value& v, std::string_view key) {
  const std::string* t = v.is_object() ? text_member(v, key) : nullptr;
  return t ? std::string_view(*t) : std::string_view();
}

// The size json::to_pretty gives `v`, or a size past `limit` once it passes it, found
// without writing more than one number at a time. A list's or object's entries are visited
// one by one, so the walk stops as soon as the size passes the limit, however long the list.
std::size_t pretty_size(const Value& v, std::size_t limit) {
  struct Open {
    const Value* container;
    std::size_t next;   // the entry to visit next
    std::size_t depth;  // the container's
  };
  std::vector<Open> open;
  std::size_t n = 0;
  std::string scalar;
  // Counts `cur` at `depth`: a scalar whole, a list or object its brackets and the lines of
  // its entries (the entries themselves are visited later).
  auto count = [&](const Value& cur, std::size_t depth) {
    // Per member or element: a comma and a line indented one level deeper; then the closing
    // line, indented at this level, and the two brackets.
    const std::size_t per_entry = 2 + 2 * (depth + 1);
    const std::size_t closing = 3 + 2 * depth;
    if (const Array* a = cur.as_array(); a && !a->empty()) {
      n += closing + a->size() * per_entry;
      open.push_back({&cur, 0, depth});
    } else if (const Object* o = cur.as_object(); o && !o->empty()) {
      n += closing + o->size() * (per_entry + 2);
      open.push_back({&cur, 0, depth});
    } else if (const std::string* s = cur.as_string()) {
      n += json::string_size(*s);
    } else {
      scalar.clear();
      json::write_compact(scalar, cur);  // a scalar, [] or {}
      n += scalar.size();
    }
  };
  count(v, 0);
  while (!open.empty() && n <= limit) {
    const Open top = open.back();
    const Array* a = top.container->as_array();
    const std::size_t size = a ? a->size() : top.container->as_object()->size();
    if (top.next == size) {
      open.pop_back();
      continue;
    }
    ++open.back().next;
    if (a) {
      count((*a)[top.next], top.depth + 1);
    } else {
      const auto& [k, e] = top.container->as_object()->at_index(top.next);
      n += json::string_size(k);
      count(e, top.depth + 1);
    }
  }
  return n;
}

// The texts of samples and examples. Text made by expanding schemas or reached through a
// reference (which any number of operations may share) counts against the samples' budget;
// an example written out in the operation itself is already in the document, so it is
// neither counted nor cut. Every text is also held to what the import may still make: an
// indented text that would pass it is not written, and the import's budget is spent.
class SampleTexts {
 public:
  SampleTexts(const Value& doc, ImportBudget& budget) : scope_(doc), budget_(budget) {}

  // The import's references, each looked up once.
  SampleScope& scope() { return scope_; }

  // A JSON body: the schema's sample, indented.
  std::string body_sample(const Value& schema) { return counted(pretty(sample(schema))); }
  // A form field's value: the schema's sample as text.
  std::string value_sample(const Value& schema) {
    return counted(json_value_to_text(sample(schema)));
  }
  std::string parameter(const Value& p, bool in_place) {
    if (in_place && parameter_example_is_literal(p)) {
      return parameter_example(scope_, p, false, std::numeric_limits<std::size_t>::max(), nullptr);
    }
    bool cut = false;
    std::string text = parameter_example(scope_, p, spent(), allowance(), &cut);
    operation_cut_ = operation_cut_ || cut;
    return counted(std::move(text));
  }
  // A JSON body from an example: a text as it is, any other value indented.
  std::string body_example(const Value& example, bool in_place) {
    const Value& v = !in_place && spent() ? cut_example(example) : example;
    const std::string* s = v.as_string();
    std::string text = s ? *s : pretty(v);
    return in_place ? text : counted(std::move(text));
  }
  // Any other body from an example.
  std::string raw_example(const Value& example, bool in_place) {
    if (in_place) return json_value_to_text(example);
    return counted(json_value_to_text(spent() ? cut_example(example) : example));
  }

  // Starts a new operation's texts; true once one of them has been cut since.
  void start_operation() { operation_cut_ = false; }
  bool operation_cut() const { return operation_cut_; }

 private:
  bool spent() {
    const bool spent = used_ >= kImportSampleTextBudget;
    operation_cut_ = operation_cut_ || spent;
    return spent;
  }
  // What the texts of one more sample may take.
  std::size_t allowance() const {
    return std::min(kImportSampleTextBudget - std::min(used_, kImportSampleTextBudget),
                    budget_.left());
  }
  Value sample(const Value& schema) {
    bool cut = false;
    Value v = sample_from_schema(scope_, schema, spent(), allowance(), &cut);
    operation_cut_ = operation_cut_ || cut;
    return v;
  }
  std::string pretty(const Value& v) {
    const std::size_t left = budget_.left();
    if (pretty_size(v, left) > left) {
      budget_.take(left + 1);
      return {};
    }
    return json::to_pretty(v);
  }
  std::string counted(std::string text) {
    used_ += text.size();
    return text;
  }

  SampleScope scope_;
  ImportBudget& budget_;
  std::size_t used_ = 0;
  bool operation_cut_ = false;
};

bool is_ref(const Value& v) {
  return v.get("$ref") != nullptr;
}

struct PendingFormField {
  std::string key;
  std::string value;
  bool is_file = false;
  bool required = false;
};

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii_iequal(text.substr(0, prefix.size()), prefix);
}

// Read from the name's ends only, so that a long media type costs nothing per use.
bool is_json_media(std::string_view name) {
  return ascii_iequal(name, "application/json") ||
         (name.size() >= 5 && ascii_iequal(name.substr(name.size() - 5), "+json")) ||
         starts_with_ascii_ci(name, "application/json;");
}

// What a request body's `content` gives, chosen once per body object however many
// operations share it: the kind of body and the media type it is read from.
struct BodyChoice {
  BodyType kind = BodyType::none;
  const Value* media = nullptr;
  std::string_view name;  // the media type's name
};

BodyChoice choose_body(const Object& content) {
  for (const auto& [name, media] : content) {
    if (is_json_media(name)) return {BodyType::json, &media, name};
  }
  if (const Value* any = content.find("*/*")) return {BodyType::json, any, "*/*"};
  for (const auto& [name, media] : content) {
    if (starts_with_ascii_ci(name, "multipart/form-data"))
      return {BodyType::multipart, &media, name};
  }
  for (const auto& [name, media] : content) {
    if (starts_with_ascii_ci(name, "application/x-www-form-urlencoded"))
      return {BodyType::form_url_encoded, &media, name};
  }
  const auto& [name, media] = content.at_index(0);
  return {BodyType::raw_text, &media, name};
}

// The request body of an OpenAPI 3 `requestBody` (also read in Swagger 2 documents).
// `in_place`: the body is written in the operation itself, not reached through a reference.
// `choice`: what the body's `content` gives (see choose_body).
void apply_request_body(const BodyChoice& choice, bool in_place, SampleTexts& texts,
                        ApiRequest& req) {
  SampleScope& scope = texts.scope();
  bool referenced = false;
  const Value& media = *choice.media;
  auto properties_of = [&](const Value& m) -> const Object* {
    const Value* schema = m.get("schema");
    if (!schema) return nullptr;
    return object_member(scope.resolve(*schema), "properties");
  };
  switch (choice.kind) {
    case BodyType::json:
      req.body.body_type = BodyType::json;
      if (const Value* example = media_example(scope, media, &referenced)) {
        req.body.raw = texts.body_example(*example, in_place && !referenced);
      } else if (const Value* schema = media.get("schema")) {
        req.body.raw = texts.body_sample(*schema);
      } else {
        req.body.raw = "{\n}";
      }
      return;
    case BodyType::multipart:
      req.body.body_type = BodyType::multipart;
      req.body.multipart.clear();
      if (const Object* props = properties_of(media)) {
        for (const auto& [key, prop] : *props) {
          const Value& p = scope.resolve(prop);
          const std::string* format = p.is_object() ? text_member(p, "format") : nullptr;
          bool is_file = format && (*format == "binary" || *format == "byte");
          if (!is_file && p.is_object()) {
            if (const Value* items = p.get("items")) {
              const Value& it = scope.resolve(*items);
              const std::string* f = it.is_object() ? text_member(it, "format") : nullptr;
              is_file = f && *f == "binary";
            }
          }
          std::string value = is_file ? "" : texts.value_sample(prop);
          req.body.multipart.push_back(FormField{true, key, std::move(value), is_file});
        }
      }
      return;
    case BodyType::form_url_encoded:
      req.body.body_type = BodyType::form_url_encoded;
      req.body.url_encoded.clear();
      if (const Object* props = properties_of(media)) {
        for (const auto& [key, prop] : *props) {
          req.body.url_encoded.push_back(KeyValue{true, key, texts.value_sample(prop), ""});
        }
      }
      return;
    default:
      break;
  }
  req.body.body_type = BodyType::raw_text;
  bool has_content_type = false;
  for (const KeyValue& h : req.headers) {
    if (!is_not_content_type(h.key)) has_content_type = true;
  }
  if (!has_content_type) req.headers.push_back(content_type_header_row(choice.name));
  if (const Value* example = media_example(scope, media, &referenced))
    req.body.raw = texts.raw_example(*example, in_place && !referenced);
}

// A parameter of an operation, and whether it is the operation's own, written in place.
using MergedParameter = std::pair<const Value*, bool>;

struct AddressPairHash {
  std::size_t operator()(const std::pair<const Value*, const Array*>& p) const {
    return std::hash<const void*>()(p.first) * 31 + std::hash<const void*>()(p.second);
  }
};

class Walk {
 public:
  Walk(const Value& doc, bool swagger2, std::string prefix, std::vector<EnvVar>& variables,
       Collection& collection, FolderTable& folders, ImportBudget& budget)
      : doc_(doc),
        swagger2_(swagger2),
        prefix_(std::move(prefix)),
        variables_(variables),
        collection_(collection),
        folders_(folders),
        budget_(budget),
        texts_(doc, budget),
        schemes_(scheme_table(texts_.scope(), swagger2)) {
    document_auth_ = security_to_auth(doc.get("security"), schemes_, variables_);
  }

  // Operations whose samples were cut at the import's budget.
  std::size_t operations_cut() const { return operations_cut_; }

  void path_item(const std::string& path_template, const Value& raw_item) {
    const Value& item = refs().resolve(raw_item);
    if (!item.is_object()) return;
    const Array* shared = array_member(item, "parameters");
    static constexpr std::array<std::pair<std::string_view, HttpMethod>, 7> kMethods{{
        {"get", HttpMethod::GET},
        {"post", HttpMethod::POST},
        {"put", HttpMethod::PUT},
        {"patch", HttpMethod::PATCH},
        {"delete", HttpMethod::DELETE},
        {"head", HttpMethod::HEAD},
        {"options", HttpMethod::OPTIONS},
    }};
    for (const auto& [member, method] : kMethods) {
      if (budget_.spent()) return;
      const Value* raw_op = item.get(member);
      if (!raw_op) continue;
      const Value& op = refs().resolve(*raw_op);
      if (!op.is_object()) continue;
      operation(path_template, method, member, op, shared, !is_ref(raw_item) && !is_ref(*raw_op));
    }
  }

 private:
  // `in_place`: the operation is written in its path item, itself not a reference.
  void operation(const std::string& path_template, HttpMethod method, std::string_view member,
                 const Value& op, const Array* shared, bool in_place) {
    texts_.start_operation();
    ApiRequest req = new_request();
    req.params.clear();
    req.headers.clear();
    req.body = RequestBody{};

    // The request's own copies of a shared operation's texts count as part of its record.
    OperationTexts texts = in_place ? operation_texts(op) : shared_operation_texts(op);
    if (!texts.folder.empty()) {
      req.folder_path = std::move(texts.folder);
    } else {
      req.folder_path = path_folder(path_template);
      folders_.add(req.folder_path, budget_);
    }
    req.name =
        !texts.name.empty() ? std::move(texts.name) : ascii_uppercase(member) + " " + path_template;
    req.method = method;
    req.url = prefix_;
    if (!path_template.starts_with("/")) req.url += '/';
    req.url += path_template;

    std::vector<PendingFormField> form;
    for (const auto& [p, own] : parameter_list(op, shared)) {
      parameter(*p, in_place && own, req, form);
    }
    if (!form.empty() && req.body.body_type == BodyType::none) apply_form_fields(op, form, req);
    if (const Value* body = op.get("requestBody")) {
      if (const std::optional<BodyChoice>& choice = body_choice(*body)) {
        apply_request_body(*choice, in_place && !is_ref(*body), texts_, req);
      }
    }
    if (texts_.operation_cut()) ++operations_cut_;

    if (!find_accept_header(req.headers)) {
      req.headers.push_back(KeyValue::make("Accept", "application/json"));
    }
    // A `security` that is not a list counts as absent, like any member of the wrong type.
    if (const Value* security = op.get("security"); security && security->is_array()) {
      req.auth = security_auth(*security);
    } else {
      req.auth = document_auth_;
    }
    ensure_blank_rows(req);
    if (budget_.take_record(req)) collection_.requests.push_back(std::move(req));
  }

  SampleScope& refs() { return texts_.scope(); }

  // Reads the tag and the name of an operation (declaring the tag's folder).
  OperationTexts operation_texts(const Value& op) {
    OperationTexts texts{tag_folder(op), operation_name(op)};
    folders_.add(texts.folder, budget_);
    return texts;
  }

  // The same, read once per operation that paths share through a reference: a long tag or
  // summary is split and trimmed once however many paths reach it.
  const OperationTexts& shared_operation_texts(const Value& op) {
    auto it = shared_operation_texts_.find(&op);
    if (it == shared_operation_texts_.end())
      it = shared_operation_texts_.emplace(&op, operation_texts(op)).first;
    return it->second;
  }

  static std::string ascii_uppercase(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
  }

  // The parameters in order, each with whether it is the operation's own, written in place
  // (a shared or referenced one may serve many operations). An own parameter replaces every
  // earlier one of the same name and location and takes its place at the end.
  std::vector<MergedParameter> merged_parameters(const Value& op, const Array* shared) {
    std::vector<MergedParameter> merged;
    if (shared) {
      for (const Value& p : *shared) merged.emplace_back(&refs().resolve(p), false);
    }
    const Array* own = array_member(op, "parameters");
    if (!own) return merged;
    // Key number → the indices in `merged` that still stand; each index is replaced at most
    // once.
    std::unordered_map<std::uint32_t, std::vector<std::size_t>> standing;
    for (std::size_t i = 0; i < merged.size(); ++i)
      standing[key_number(*merged[i].first)].push_back(i);
    std::vector<bool> replaced(merged.size() + own->size(), false);
    for (const Value& raw : *own) {
      const Value* p = &refs().resolve(raw);
      std::vector<std::size_t>& same = standing[key_number(*p)];
      for (std::size_t i : same) replaced[i] = true;
      same.assign(1, merged.size());
      merged.emplace_back(p, !is_ref(raw));
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < merged.size(); ++i) {
      if (!replaced[i]) merged[kept++] = merged[i];
    }
    merged.resize(kept);
    return merged;
  }

  // The merged parameters that write something (see parameter()), made once per operation
  // and shared list: an operation reached from many paths reads only what it writes.
  const std::vector<MergedParameter>& parameter_list(const Value& op, const Array* shared) {
    auto [it, added] = parameter_lists_.try_emplace({&op, shared});
    if (added) {
      for (const MergedParameter& m : merged_parameters(op, shared)) {
        if (writes_something(*m.first)) it->second.push_back(m);
      }
    }
    return it->second;
  }

  bool writes_something(const Value& p) const {
    if (!p.is_object()) return false;
    const std::string_view in = text_or_empty(p, "in");
    if (in == "query" || in == "header" || (in == "formData" && swagger2_)) {
      return !trim(text_or_empty(p, "name")).empty();
    }
    return in == "body" && swagger2_ && p.get("schema");
  }

  // A number for the parameter's name and location, the same for equal pairs; each
  // parameter's pair is read once.
  std::uint32_t key_number(const Value& p) {
    auto [it, added] = parameter_keys_.try_emplace(&p, 0);
    if (added) {
      // Name and location, length-prefixed so that no two pairs give one key.
      const std::string_view name = text_or_empty(p, "name");
      std::string key = std::to_string(name.size()) + ':' + std::string(name) +
                        std::string(text_or_empty(p, "in"));
      const auto next = static_cast<std::uint32_t>(parameter_key_numbers_.size());
      it->second = parameter_key_numbers_.try_emplace(std::move(key), next).first->second;
    }
    return it->second;
  }

  // The body choice of a `requestBody` (resolved), made once per body object; none when it
  // has no `content` to read.
  const std::optional<BodyChoice>& body_choice(const Value& raw_body) {
    const Value& body = refs().resolve(raw_body);
    auto [it, added] = body_choices_.try_emplace(&body);
    if (added) {
      const Object* content = object_member(body, "content");
      if (content && !content->empty()) it->second = choose_body(*content);
    }
    return it->second;
  }

  // The authorisation of a `security` list, read once per list (its variables are recorded
  // at that first reading, and recording them again would add nothing).
  const AuthConfig& security_auth(const Value& security) {
    auto [it, added] = security_auth_.try_emplace(&security);
    if (added) it->second = security_to_auth(&security, schemes_, variables_);
    return it->second;
  }

  void parameter(const Value& p, bool in_place, ApiRequest& req,
                 std::vector<PendingFormField>& form) {
    if (!p.is_object()) return;
    const std::string_view in = text_or_empty(p, "in");
    const std::string name(trim(text_or_empty(p, "name")));
    const Value* required_v = p.get("required");
    const bool required = required_v && required_v->as_bool() && *required_v->as_bool();
    if (in == "query" || in == "header") {
      if (name.empty()) return;
      std::string value = texts_.parameter(p, in_place);
      const bool enabled = required || !value.empty();
      KeyValue row{enabled, name, std::move(value), std::string(text_or_empty(p, "description"))};
      (in == "query" ? req.params : req.headers).push_back(std::move(row));
    } else if (in == "formData" && swagger2_) {
      if (name.empty()) return;
      const bool is_file = text_or_empty(p, "type") == "file";
      form.push_back(
          PendingFormField{name, is_file ? "" : texts_.parameter(p, in_place), is_file, required});
    } else if (in == "body" && swagger2_) {
      if (const Value* schema = p.get("schema")) {
        req.body.body_type = BodyType::json;
        req.body.raw = texts_.body_sample(*schema);
      }
    }
  }

  // Whether a `consumes` list names a URL-encoded form, read once per list (the document's
  // own list serves every operation without one).
  bool consumes_url_encoded(const Array& consumes) {
    auto [it, added] = consumes_url_encoded_.try_emplace(&consumes, false);
    if (added) {
      for (const Value& c : consumes) {
        const std::string* t = c.as_string();
        if (t && t->find("x-www-form-urlencoded") != std::string::npos) {
          it->second = true;
          break;
        }
      }
    }
    return it->second;
  }

  void apply_form_fields(const Value& op, const std::vector<PendingFormField>& form,
                         ApiRequest& req) {
    const Array* consumes = array_member(op, "consumes");
    if (!consumes) consumes = array_member(doc_, "consumes");
    const bool url_encoded = consumes && consumes_url_encoded(*consumes);
    bool any_file = false;
    for (const auto& f : form) any_file = any_file || f.is_file;
    if (url_encoded && !any_file) {
      req.body.body_type = BodyType::form_url_encoded;
      for (const auto& f : form) {
        req.body.url_encoded.push_back(
            KeyValue{f.required || !f.value.empty(), f.key, f.value, ""});
      }
    } else {
      req.body.body_type = BodyType::multipart;
      for (const auto& f : form) {
        req.body.multipart.push_back(FormField{true, f.key, f.value, f.is_file});
      }
    }
  }

  const Value& doc_;
  bool swagger2_;
  std::string prefix_;
  std::vector<EnvVar>& variables_;
  Collection& collection_;
  FolderTable& folders_;
  ImportBudget& budget_;
  SampleTexts texts_;
  SecuritySchemeTable schemes_;
  AuthConfig document_auth_;
  std::size_t operations_cut_ = 0;

  // What a part shared by many operations (through a reference, or a path item's list)
  // gives, made at its first use: each is keyed by the part's place in the document.
  std::unordered_map<const Value*, std::optional<BodyChoice>> body_choices_;
  std::unordered_map<std::pair<const Value*, const Array*>, std::vector<MergedParameter>,
                     AddressPairHash>
      parameter_lists_;
  std::unordered_map<const Value*, std::uint32_t> parameter_keys_;  // parameter → its key's number
  KeyedMap<std::uint32_t> parameter_key_numbers_;                   // name and location → number
  std::unordered_map<const Value*, AuthConfig> security_auth_;
  std::unordered_map<const Array*, bool> consumes_url_encoded_;
  std::unordered_map<const Value*, OperationTexts> shared_operation_texts_;
};

Result<Value> parse_document(std::string_view text) {
  auto as_json = json::parse_str(text);
  if (as_json.ok()) return std::move(as_json).value();
  auto as_yaml = parse_yaml(text);
  if (!as_yaml.ok()) return fail(std::string(kUnreadableDocument) + as_yaml.error());
  return std::move(as_yaml).value();
}

}  // namespace

std::string openapi_default_base_url() {
  return "http://localhost:8000";
}

std::vector<std::string> split_slash_segments(std::string_view text) {
  return split_slash_path(text);
}

Result<OpenApiImport> import_openapi(std::string_view text,
                                     std::optional<std::string_view> source_address,
                                     bool use_env_var) {
  const std::string_view trimmed = trim(text);
  if (trimmed.empty()) return fail(std::string(kEmptyDocument));
  auto parsed = parse_document(trimmed);
  if (!parsed.ok()) return fail(parsed.error());
  const Value& doc = *parsed;
  if (!doc.is_object() || !(doc.get("openapi") || doc.get("swagger")) || !doc.get("paths")) {
    return fail(std::string(kNotOpenApi));
  }
  const std::string* swagger = text_member(doc, "swagger");
  const bool swagger2 = swagger && swagger->starts_with("2");

  std::string name(kDefaultCollectionName);
  std::string description;
  if (const Value* info = doc.get("info")) {
    if (const std::string* title = text_member(*info, "title"); title && !is_blank(*title)) {
      name = std::string(trim(*title));
    }
    if (const std::string* d = text_member(*info, "description")) description = *d;
  }
  ImportBudget budget(text.size());
  const auto too_large = [&budget] { return fail(budget.error_text()); };
  if (!budget.take(import_head_bytes(name, description))) return too_large();
  OpenApiImport result{Collection::make(name), std::nullopt, 0};
  Collection& collection = result.collection;
  collection.description = std::move(description);

  const std::optional<std::string> origin = source_origin(source_address);
  std::string base_url;
  if (swagger2) {
    base_url = swagger_base_url(doc, origin);
  } else if (auto url = openapi3_base_url(doc, origin, budget.left())) {
    base_url = std::move(*url);
  } else {
    return too_large();
  }
  std::string prefix = base_url;
  if (use_env_var) {
    prefix = "{{base_url}}";
  } else {
    strip_trailing_slashes(prefix);
  }
  std::vector<EnvVar> variables{EnvVar{true, "base_url", base_url, false}};

  FolderTable folders(collection);
  if (const Array* tags = array_member(doc, "tags")) {
    for (const Value& tag : *tags) {
      const std::string* tag_name = tag.is_object() ? text_member(tag, "name") : nullptr;
      if (tag_name) folders.add(split_slash_segments(*tag_name), budget);
      if (budget.spent()) return too_large();
    }
  }

  const Object* paths = object_member(doc, "paths");
  if (!paths) return fail(std::string(kBadPaths));
  Walk walk(doc, swagger2, std::move(prefix), variables, collection, folders, budget);
  for (const auto& [path_template, item] : *paths) {
    walk.path_item(path_template, item);
    if (budget.spent()) return too_large();
  }
  result.operations_cut = walk.operations_cut();

  if (collection.requests.empty()) return fail(std::string(kNoEndpoint));
  if (use_env_var) {
    Environment env = Environment::make(collection.name + " Env");
    env.variables = std::move(variables);
    ensure_blank_variable_row(env);
    if (!budget.take_record(env)) return too_large();
    result.environment = std::move(env);
  }
  return result;
}

}  // namespace tarmel::openapi
