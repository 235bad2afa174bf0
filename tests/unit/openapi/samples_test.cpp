/*
 * Unit tests for the OpenAPI sample helpers. They feed small JSON schemas, parameter and media
 * objects, and security requirement lists to sample_from_schema, resolve_ref, parameter_example,
 * media_example, json_value_to_text and security_to_auth, and compare compact JSON text or
 * returned objects with expected results. Documents built in loops test the limits on nesting
 * depth, reference chains, fan-out and text size. SampleScope tests show that samples taken
 * through one scope share a single walk allowance.
 */
#include "openapi/samples.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "json/parse.hpp"
#include "json/write.hpp"

namespace tarmel::openapi {
namespace {

// Records a non-fatal failure that shows the bad text, then returns a default Value so the
// remaining expectations still run.
json::Value parse(std::string_view text) {
  auto v = json::parse_str(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(v).value() : json::Value();
}

// Empty object used as the document when a schema needs no references; any $ref looked up in it is
// not found.
const json::Value kNoDoc = json::Object{};

// Renders a schema's sample as compact JSON so cases compare as strings, e.g. {"type":"integer"}
// gives "1".
std::string sample_text(std::string_view schema, const json::Value& doc = kNoDoc) {
  return json::to_compact(sample_from_schema(doc, parse(schema)));
}

TEST(Samples, RulesWithoutReferences) {
  struct Case {
    std::string_view schema;
    std::string_view sample;
  };
  // The cases fix the order of sources: example beats default, and default beats enum. A null
  // example, default or enum entry is skipped for the next source. Properties keep document order
  // ("b" before "a"). In allOf a later part overrides a property's value, but the property keeps
  // the place where it first appeared. A type list takes its first non-null entry. oneOf and anyOf
  // take their first non-null alternative. An explicit type outranks composition. Unknown or
  // missing types give "".
  const Case cases[] = {
      {R"("not a schema")", R"("")"},
      {R"({"type":"string"})", R"("string")"},
      {R"({"type":"string","format":"date"})", R"("2026-01-01")"},
      {R"({"type":"string","format":"date-time"})", R"("2026-01-01T00:00:00Z")"},
      {R"({"type":"string","format":"uuid"})", R"("00000000-0000-4000-8000-000000000001")"},
      {R"({"type":"string","format":"password"})", R"("••••••••")"},
      {R"({"type":"string","format":"email"})", R"("user@example.com")"},
      {R"({"type":"string","format":"url"})", R"("https://example.com")"},
      {R"({"type":"string","format":"byte"})", R"("string")"},
      {R"({"type":"integer"})", "1"},
      {R"({"type":"number"})", "1.0"},
      {R"({"type":"boolean"})", "true"},
      {R"({"type":"array","items":{"type":"integer"}})", "[1]"},
      {R"({"type":"array"})", "[]"},
      {R"({"type":"object"})", "{}"},
      {R"({"properties":{"b":{"type":"integer"},"a":{}}})", R"({"b":1,"a":""})"},
      {R"({})", R"("")"},
      {R"({"type":"mystery"})", R"("")"},
      {R"({"type":["null","integer"]})", "1"},
      {R"({"type":["null"]})", R"("")"},
      {R"({"type":"integer","example":7,"default":5})", "7"},
      {R"({"type":"integer","example":null,"default":5})", "1"},
      {R"({"type":"integer","default":5})", "5"},
      {R"({"type":"integer","default":null,"enum":[3]})", "3"},
      {R"({"example":{"deep":[1,{"x":null}]}})", R"({"deep":[1,{"x":null}]})"},
      {R"({"enum":[null,"b"]})", R"("b")"},
      {R"({"type":"integer","enum":[null]})", "1"},
      {R"({"allOf":[{"properties":{"a":{"type":"integer"}}},{"properties":{"b":{"type":"boolean"},"a":{"type":"string"}}}]})",
       R"({"a":"string","b":true})"},
      {R"({"type":"integer","allOf":[{"type":"string"},{"type":"string"}]})", "1"},
      {R"({"oneOf":[{"type":"null"},{"type":"string","format":"date"}]})", R"("2026-01-01")"},
      {R"({"anyOf":[{"type":"null"},{"type":"boolean"}]})", "true"},
      {R"({"type":"integer","oneOf":[{"type":"null"}]})", "1"},
      {R"({"type":"integer","oneOf":{},"anyOf":[{"type":"boolean"}]})", "1"},
      {R"({"oneOf":["x"]})", R"("")"},
  };
  // Streaming the schema into the message shows which case failed.
  for (const auto& c : cases) EXPECT_EQ(sample_text(c.schema), c.sample) << c.schema;
}

TEST(Samples, DepthSevenIsAnEmptyObject) {
  // Eight nested levels: the value at depth 7 is {} whatever its schema says.
  std::string schema = R"({"type":"integer"})";
  // Each pass wraps one more properties level, so the integer ends up eight levels deep. The
  // expected text has seven "p" keys, and the innermost holds {} instead of 1.
  for (int i = 0; i < 8; ++i) schema = R"({"properties":{"p":)" + schema + "}}";
  EXPECT_EQ(sample_text(schema), R"({"p":{"p":{"p":{"p":{"p":{"p":{"p":{}}}}}}}})");
}

TEST(Samples, ReferencesAreExpandedUntilTheyContainThemselves) {
  // Node refers to itself through children, and Pair refers to Leaf twice. The key "a/b" tests
  // JSON Pointer escaping, where ~1 in a token stands for '/'.
  const json::Value doc = parse(R"({"components":{"schemas":{
    "Node":{"properties":{"name":{"type":"string"},
                          "children":{"type":"array","items":{"$ref":"#/components/schemas/Node"}}}},
    "Pair":{"properties":{"a":{"$ref":"#/components/schemas/Leaf"},"b":{"$ref":"#/components/schemas/Leaf"}}},
    "Leaf":{"type":"integer"},
    "a/b":{"type":"boolean"}}}})");
  // Reached through a $ref, Node is expanded once. Its child reference to Node repeats one already
  // being expanded, so it becomes {}.
  EXPECT_EQ(sample_text(R"({"$ref":"#/components/schemas/Node"})", doc),
            R"({"name":"string","children":[{}]})");
  // The same node inline is expanded once more before the cut.
  EXPECT_EQ(json::to_compact(
                sample_from_schema(doc, *doc.get("components")->get("schemas")->get("Node"))),
            R"({"name":"string","children":[{"name":"string","children":[{}]}]})");
  // Two sibling references to Leaf are both expanded, so only a reference inside its own expansion
  // is cut, not repeated use.
  EXPECT_EQ(sample_text(R"({"$ref":"#/components/schemas/Pair"})", doc), R"({"a":1,"b":1})");
  EXPECT_EQ(sample_text(R"({"$ref":"#/components/schemas/a~1b"})", doc), "true");
  // A missing target and a reference not starting with "#" both give {}. A non-string $ref is
  // ignored and the rest of the schema is sampled.
  EXPECT_EQ(sample_text(R"({"$ref":"#/components/schemas/Missing"})", doc), "{}");
  EXPECT_EQ(sample_text(R"({"$ref":"other.yaml#/X"})", doc), "{}");
  EXPECT_EQ(sample_text(R"({"$ref":5,"type":"integer"})", doc), "1");
}

TEST(Samples, ResolveRefStopsAfterEightLookups) {
  // r0 → r1 → … → r8 (nine objects, each pointing to the next), r9 is the target.
  std::string text = R"({"d":{)";
  // Each pass appends "ri":{"$ref":"#/d/r(i+1)"}, chaining r0 through r8 toward r9.
  for (int i = 0; i < 9; ++i)
    text += "\"r" + std::to_string(i) + R"(":{"$ref":"#/d/r)" + std::to_string(i + 1) + "\"},";
  text += R"("r9":{"type":"integer"}}})";
  const json::Value doc = parse(text);
  const json::Value& start = *doc.get("d")->get("r0");
  // Eight lookups from r0 land on r8, which still holds a $ref, so the result is never r9. The
  // check compares addresses, so the result refers into doc rather than being a copy.
  EXPECT_EQ(&resolve_ref(doc, start), doc.get("d")->get("r8"));
  const json::Value dangling = parse(R"({"$ref":"#/nowhere"})");
  // An unresolvable reference returns the argument itself.
  EXPECT_EQ(&resolve_ref(doc, dangling), &dangling);
  const json::Value cycle = parse(R"({"a":{"$ref":"#/b"},"b":{"$ref":"#/a"}})");
  // A two-step cycle ends on an object that still carries $ref instead of looping.
  EXPECT_TRUE(resolve_ref(cycle, *cycle.get("a")).get("$ref"));
}

TEST(Samples, FanOutIsCutAtTheBudget) {
  // Three levels of a hundred properties each referring to the next level: a document of
  // a few kilobytes whose sample would hold a million values.
  std::string text = R"({"s":{)";
  // Levels L0 to L2 each have 100 properties that point to the next level, and L3 is a string, so
  // a full sample would hold 100^3 strings.
  for (int level = 0; level < 3; ++level) {
    text += "\"L" + std::to_string(level) + R"(":{"properties":{)";
    for (int p = 0; p < 100; ++p) {
      text += (p ? "," : "") + std::string("\"p") + std::to_string(p) + R"(":{"$ref":"#/s/L)" +
              std::to_string(level + 1) + "\"}";
    }
    text += "}},";
  }
  text += R"("L3":{"type":"string"}}})";
  // The input stays small, so the limit being tested is on the output, not the input.
  ASSERT_LT(text.size(), 15'000u);
  const json::Value doc = parse(text);
  std::string out = sample_text(R"({"$ref":"#/s/L0"})", doc);
  EXPECT_LT(out.size(), 200'000u);
  // Expansion is depth-first: the first property of each level is filled in before the budget runs
  // out.
  EXPECT_TRUE(out.starts_with(R"({"p0":{"p0":{)")) << out.substr(0, 40);
  // Each sample has its own allowance.
  EXPECT_EQ(sample_text(R"({"$ref":"#/s/L0"})", doc), out);
}

// Texts count too: references to one long example stop at the sample's text allowance, the
// rest cut, and the caller is told; a sample within its allowance is whole and not marked.
TEST(Samples, TextsAreCutAtTheirAllowance) {
  // Big's example is 1,000 characters long and ten properties refer to it, so the whole sample
  // would exceed 10,000 characters.
  const json::Value doc =
      parse(R"({"s":{"Big":{"type":"string","example":")" + std::string(1000, 'x') + R"("}}})");
  std::string schema = R"({"properties":{)";
  for (int p = 0; p < 10; ++p)
    schema += (p ? "," : "") + std::string(R"("p)") + std::to_string(p) + R"(":{"$ref":"#/s/Big"})";
  schema += "}}";
  bool cut = false;
  // With a 3,500-character allowance, p0 to p2 fit (about 3,000 characters plus keys). p3 is
  // written as "" and later properties are dropped, and the flag reports the cut.
  const std::string out = json::to_compact(sample_from_schema(doc, parse(schema), 3'500, &cut));
  EXPECT_TRUE(cut);
  EXPECT_LT(out.size(), 3'600u);
  EXPECT_TRUE(out.starts_with(R"({"p0":")" + std::string(1000, 'x'))) << out.substr(0, 20);
  EXPECT_TRUE(out.ends_with(R"(,"p3":""})")) << out.substr(out.size() - 20);
  // A larger allowance matches the default call in size and sets the flag back to false, so every
  // call writes the flag.
  EXPECT_EQ(json::to_compact(sample_from_schema(doc, parse(schema), 20'000, &cut)).size(),
            sample_text(schema, doc).size());
  EXPECT_FALSE(cut);
}

// Parts that write nothing still count: an `allOf` fanning out through references to empty
// parts walks thousands of values for a sample of "". One scope's samples share one walk: the
// sample that passes it is cut and told so, every later one is cut whole; within the walk a
// sample is whole, and a long reference text is looked up once, not at each visit.
TEST(Samples, SamplesOfOneScopeShareOneWalk) {
  // Schema names 64 KiB long make each reference a long text. L0's allOf refers ten times to L1,
  // whose allOf refers ten times to the long-named schema, an allOf of two empty parts.
  const std::string big(64 * 1024, 'N');
  std::string text = R"({"s":{)";
  for (int level = 0; level < 2; ++level) {
    const std::string next = level == 0 ? "L1" : big;
    text += "\"L" + std::to_string(level) + R"(":{"allOf":[)";
    for (int p = 0; p < 10; ++p)
      text += (p ? "," : "") + std::string(R"({"$ref":"#/s/)") + next + "\"}";
    text += "]},";
  }
  text +=
      "\"" + big +
      R"(":{"allOf":[{},{}]},"Top":{"properties":{"a":{"$ref":"#/s/L0"},"b":{"type":"integer"}}}}})";
  const json::Value doc = parse(text);
  const json::Value top = parse(R"({"$ref":"#/s/Top"})");
  // Unlimited text allowance, so only the scope's walk allowance can cut.
  constexpr std::size_t all = std::numeric_limits<std::size_t>::max();

  // The default walk allowance covers three samples in a row. The flag starts true, which shows
  // that each call overwrites it with false.
  SampleScope roomy(doc);
  bool cut = true;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(json::to_compact(sample_from_schema(roomy, top, false, all, &cut)),
              R"({"a":"","b":1})");
    EXPECT_FALSE(cut);
  }

  // A walk allowance of 100 is used up inside property a's fan-out, so a stays "" and b is
  // dropped. walk_spent then reports the spent walk.
  SampleScope tight(doc, 100);
  EXPECT_EQ(json::to_compact(sample_from_schema(tight, top, false, all, &cut)), R"({"a":""})");
  EXPECT_TRUE(cut);
  EXPECT_TRUE(tight.walk_spent());
  // Once the walk is spent, later samples from the scope are {} and flagged as cut.
  // parameter_example through the same scope returns "" and sets its own flag.
  EXPECT_EQ(json::to_compact(sample_from_schema(tight, top, false, all, &cut)), "{}");
  EXPECT_TRUE(cut);
  bool param_cut = false;
  EXPECT_EQ(
      parameter_example(tight, parse(R"({"schema":{"type":"integer"}})"), false, all, &param_cut),
      "");
  EXPECT_TRUE(param_cut);
}

TEST(Samples, ParameterExamples) {
  struct Case {
    std::string_view parameter;
    std::string_view text;
  };
  // The cases show how parameters become text. Non-string examples are written as compact JSON. A
  // null example is taken, not skipped, and becomes "". A nested schema gives its sample, and enum
  // gives its first value. A type without a schema, or a non-object parameter, gives "".
  const Case cases[] = {
      {R"({"example":42})", "42"},
      {R"({"example":1.0})", "1.0"},
      {R"({"example":{"a":[1, "x"]}})", R"({"a":[1,"x"]})"},
      {R"({"example":null,"default":"d"})", ""},
      {R"({"default":false})", "false"},
      {R"({"schema":{"type":"string","format":"uuid"}})", "00000000-0000-4000-8000-000000000001"},
      {R"({"enum":["first","second"]})", "first"},
      {R"({"type":"integer"})", ""},
      {R"([1])", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parameter_example(kNoDoc, parse(c.parameter)), c.text) << c.parameter;
  }
}

TEST(Samples, MediaExamples) {
  const json::Value doc = parse(R"({"components":{"examples":{"E":{"value":{"id":7}}}}})");
  // Turns media_example's result into text, or "none" when it returns nullptr.
  auto example = [&](std::string_view media) -> std::string {
    const json::Value m = parse(media);
    const json::Value* v = media_example(doc, m);
    return v ? json::to_compact(*v) : "none";
  };
  // An example key wins over examples even when it is null. Otherwise the first examples entry
  // supplies its value, with $ref resolved against doc. An entry without value, empty examples, or
  // a non-object gives nullptr.
  EXPECT_EQ(example(R"({"example":null,"examples":{"a":{"value":1}}})"), "null");
  EXPECT_EQ(example(R"({"examples":{"a":{"$ref":"#/components/examples/E"},"b":{"value":2}}})"),
            R"({"id":7})");
  EXPECT_EQ(example(R"({"examples":{"a":{"summary":"no value"}}})"), "none");
  EXPECT_EQ(example(R"({"examples":{}})"), "none");
  EXPECT_EQ(example(R"({"schema":{}})"), "none");
  EXPECT_EQ(example("3"), "none");
}

TEST(Samples, ValueTexts) {
  // Null gives "" and strings come back unquoted and unescaped. Other values are compact JSON with
  // numbers as written, so "1.0" keeps its fraction.
  EXPECT_EQ(json_value_to_text(parse("null")), "");
  EXPECT_EQ(json_value_to_text(parse("true")), "true");
  EXPECT_EQ(json_value_to_text(parse("-3")), "-3");
  EXPECT_EQ(json_value_to_text(parse("1.0")), "1.0");
  EXPECT_EQ(json_value_to_text(parse(R"("a \"b\"")")), "a \"b\"");
  EXPECT_EQ(json_value_to_text(parse(R"({"a": [1, 2]})")), R"({"a":[1,2]})");
}

TEST(Samples, SecurityRequirements) {
  using Kind = SecuritySchemeKind::Kind;
  // Each scheme name maps to a kind, a key name and a key location, which ApiKey results copy.
  const SecuritySchemeTable table{
      {"oauth", {Kind::Bearer, "", ApiKeyLocation::header}},
      {"key", {Kind::ApiKey, "X-Key", ApiKeyLocation::query}},
      {"basic", {Kind::Basic, "", ApiKeyLocation::header}},
  };
  std::vector<EnvVar> vars;
  const json::Value both = parse(R"([{"oauth":[],"key":[]}])");
  // A requirement naming oauth and key together yields bearer auth with a placeholder and adds
  // exactly one variable.
  EXPECT_EQ(security_to_auth(&both, table, vars),
            AuthConfig(AuthConfig::Bearer{"{{bearer_token}}"}));
  ASSERT_EQ(vars.size(), 1u);
  EXPECT_EQ(vars[0], (EnvVar{true, "bearer_token", "", true}));

  // A non-object entry and a requirement naming an undeclared scheme are skipped until basic.
  // Running twice still adds only two variables, so an existing key is not added again. The last
  // EnvVar flag differs between user and password.
  const json::Value basic = parse(R"([7, {"undeclared":[]}, {"basic":[]}])");
  vars.clear();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(security_to_auth(&basic, table, vars),
              AuthConfig(AuthConfig::Basic{"{{basic_user}}", "{{basic_pass}}"}));
  }
  ASSERT_EQ(vars.size(), 2u);
  EXPECT_EQ(vars[0], (EnvVar{true, "basic_user", "", false}));
  EXPECT_EQ(vars[1], (EnvVar{true, "basic_pass", "", true}));

  const json::Value key = parse(R"([{"key":["scope"]}])");
  // Scopes listed in the requirement do not affect the result.
  EXPECT_EQ(security_to_auth(&key, table, vars),
            AuthConfig(AuthConfig::ApiKey{"X-Key", "{{api_key}}", ApiKeyLocation::query}));
  EXPECT_EQ(vars.back().key, "api_key");

  vars.clear();
  // Each case gives no auth: an empty first requirement (ahead of oauth), an empty list, a
  // non-array, or only undeclared schemes. So does a null pointer or an empty table, and none of
  // these adds variables.
  for (std::string_view none :
       {R"([{}, {"oauth":[]}])", "[]", R"({"oauth":[]})", R"([{"nope":[]}])"}) {
    const json::Value v = parse(none);
    EXPECT_TRUE(security_to_auth(&v, table, vars).is<AuthConfig::None>()) << none;
  }
  EXPECT_TRUE(security_to_auth(nullptr, table, vars).is<AuthConfig::None>());
  EXPECT_TRUE(security_to_auth(&both, {}, vars).is<AuthConfig::None>());
  EXPECT_TRUE(vars.empty());
}

}  // namespace
}  // namespace tarmel::openapi
