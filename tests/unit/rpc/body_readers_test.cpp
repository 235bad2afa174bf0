/*
 * Checks the readers that turn an RPC request's JSON body into typed requests, each returning a
 * json::Result whose ok() says whether the body was accepted. Each reader takes either an object
 * keyed by field name or an array giving the fields in order. The shared cases hold both forms to
 * one set of rules on white space, trailing text, repeated keys, escapes and deep nesting. Later
 * cases pin the accepted UUID spellings, the full unsigned 64-bit range, strict booleans and
 * strings, and which fields default, may be null or must be present.
 */
#include "rpc/body_readers.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace tarmel;
using namespace tarmel::rpc;

namespace {

// A hyphenated 36-character UUID; UuidForms expects every accepted spelling to read back as
// exactly this text.
const std::string kId = "0f8e2a3c-1111-4222-8333-444455556666";
// A minimal request object, nested as the "request" field in the codegen and compare-envs cases.
const std::string kReq = R"({"id":")" + kId + R"(","name":"R","method":"GET","url":"http://x"})";

// Reduces a reader to whether it accepted the body; taking a function pointer lets T be deduced
// from the reader passed in.
template <class T>
bool reads(json::Result<T> (*reader)(std::string_view), const std::string& body) {
  return reader(body).ok();
}

// Gives `levels` opening brackets and then as many closing ones, so nested(2) is "[[]]"; 10000
// levels checks that a deep value under an ignored key is still accepted.
std::string nested(int levels) {
  return std::string(static_cast<std::size_t>(levels), '[') +
         std::string(static_cast<std::size_t>(levels), ']');
}

}  // namespace

// Runs the rules shared by all readers through the one-field id reader. White space around the
// body is allowed, but a byte-order mark, trailing text or a trailing comma is not. The array form
// must have exactly the field count. "id" may appear only once, even when repeated with an equal
// value, while unknown keys may repeat and hold any well-formed JSON. An escaped key spelling "id"
// counts as id, and key matching is case-sensitive.
TEST(BodyReaders, SharedRulesOnIdRpc) {
  struct Case {
    std::string body;
    bool ok;
  } cases[] = {
      {R"({"id":")" + kId + "\"}", true},
      {R"(  {"id":")" + kId + "\"} \r\n\t", true},
      {"[\"" + kId + "\"]", true},
      {"{}", false},
      {"[]", false},
      {"[\"" + kId + "\",1]", false},
      {R"({"id":")" + kId + R"(","id":")" + kId + "\"}", false},  // repeated, even if equal
      {R"({"x":1,"x":2,"id":")" + kId + "\"}", true},             // extra keys may repeat
      {R"({"x":{"a":[1,{"b":null}]},"id":")" + kId + "\"}", true},
      {R"({"x":"unterminated,"id":")" + kId + "\"}", false},
      {R"({"x":bare,"id":")" + kId + "\"}", false},
      {R"({"\u0069d":")" + kId + "\"}", true},  // escaped key naming the field
      {R"({"ID":")" + kId + "\"}", false},      // another key: id is missing
      {R"({"id":")" + kId + "\"} {}", false},
      {R"({"id":")" + kId + "\"},", false},
      {R"({"id":")" + kId + "\"}x", false},
      {R"({"id":")" + kId + "\",}", false},
      {"\xEF\xBB\xBF{\"id\":\"" + kId + "\"}", false},  // byte-order mark
      {"", false},
      {"  ", false},
      {"null", false},
      {"\"" + kId + "\"", false},
      {"5", false},
      {R"({"id":null})", false},
      {R"({"x":)" + nested(10000) + R"(,"id":")" + kId + "\"}", true},
  };
  // Only the first 80 characters are printed, so the 10000-level case does not flood the log.
  for (const auto& c : cases) {
    EXPECT_EQ(reads(parse_id_rpc, c.body), c.ok) << c.body.substr(0, 80);
  }
}

// Hyphenated, 32 bare hex digits, braced and urn:uuid:-prefixed forms are accepted in either case.
// A digit missing or extra, a hyphen out of place or a non-hex digit is refused.
TEST(BodyReaders, UuidForms) {
  const std::string hex = "0f8e2a3c111142228333444455556666";
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {kId, true},
      {hex, true},
      {"{" + kId + "}", true},
      {"urn:uuid:" + kId, true},
      {"URN:UUID:" + std::string("0F8E2A3C-1111-4222-8333-444455556666"), true},
      {"0F8E2A3C111142228333444455556666", true},
      {kId.substr(1), false},
      {kId + "0", false},
      {"0f8e2a3c1-111-4222-8333-444455556666", false},
      {"0f8e2a3c-1111-4222-8333-44445555666g", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto r = parse_id_rpc(R"({"id":")" + c.text + "\"}");
    EXPECT_EQ(r.ok(), c.ok) << c.text;
    if (r.ok()) {
      // Each accepted form, upper-case ones included, must print as the lowercase hyphenated kId.
      EXPECT_EQ(r->id.to_string(), kId) << c.text;
    }
  }
}

// Unsigned fields accept bare integer literals from 0 to 2^64-1. One past the maximum, any sign
// (even -0), fractions, exponents, quoted numbers and null are refused. Each value is tried on two
// readers.
TEST(BodyReaders, UnsignedEdges) {
  struct Case {
    std::string value;
    bool ok;
  } cases[] = {
      {"0", true},
      {"18446744073709551615", true},
      {"18446744073709551616", false},
      {"-1", false},
      {"-0", false},
      {"1.0", false},
      {"1e3", false},
      {"\"5\"", false},
      {"null", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reads(parse_stream_poll_rpc, R"({"session_id":"s","after_seq":)" + c.value + "}"),
              c.ok)
        << c.value;
    EXPECT_EQ(
        reads(parse_save_workspace_rpc, R"({"open_tabs":[],"active_tab_idx":)" + c.value + "}"),
        c.ok)
        << c.value;
  }
  // In array form the second element is after_seq, and the maximum reads back exactly.
  EXPECT_EQ(parse_stream_poll_rpc(R"(["s",18446744073709551615])")->after_seq, UINT64_MAX);
  // The part of the merged text the caller has may be given, or left out in either form.
  EXPECT_EQ(parse_stream_poll_rpc(R"(["s",1])")->merged_text_from, std::nullopt);
  EXPECT_EQ(parse_stream_poll_rpc(R"(["s",1,7])")->merged_text_from, 7u);
  EXPECT_EQ(parse_stream_poll_rpc(R"({"session_id":"s","after_seq":1,"merged_text_from":null})")
                ->merged_text_from,
            std::nullopt);
}

// secret takes only JSON true or false; left out, it defaults to false.
TEST(BodyReaders, BoolsAndTexts) {
  for (const char* v : {"0", "1", "\"true\"", "null"}) {
    EXPECT_FALSE(reads(parse_upsert_env_var_rpc,
                       std::string(R"({"key":"k","value":"v","secret":)") + v + "}"))
        << v;
  }
  auto defaulted = parse_upsert_env_var_rpc(R"({"key":"","value":""})");
  ASSERT_TRUE(defaulted.ok());
  EXPECT_FALSE(defaulted->secret);
  EXPECT_EQ(defaulted->key, "");
  // Strings accept an escaped control character but refuse a raw control byte, invalid UTF-8 and a
  // lone surrogate.
  EXPECT_TRUE(reads(parse_cancel_rpc_req, R"({"call_id":"a\u0001b"})"));
  EXPECT_FALSE(reads(parse_cancel_rpc_req,
                     "{\"call_id\":\"a\x01"
                     "b\"}"));
  EXPECT_FALSE(reads(parse_cancel_rpc_req, "{\"call_id\":\"\xFF\"}"));
  EXPECT_FALSE(reads(parse_cancel_rpc_req, R"({"call_id":"\ud800"})"));
  // A surrogate pair decodes to the four-byte UTF-8 sequence of the single code point.
  EXPECT_EQ(parse_cancel_rpc_req(R"({"call_id":"\ud83d\ude00"})")->call_id, "\xF0\x9F\x98\x80");
  EXPECT_FALSE(reads(parse_cancel_rpc_req, R"({"call_id":null})"));
}

// resolve_vars defaults to true when left out, in either form, but an explicit null is refused.
TEST(BodyReaders, DefaultsAndNones) {
  auto codegen = parse_codegen_rpc(R"({"lang":"go","request":)" + kReq + "}");
  ASSERT_TRUE(codegen.ok());
  EXPECT_TRUE(codegen->resolve_vars);
  EXPECT_FALSE(
      reads(parse_codegen_rpc, R"({"lang":"go","request":)" + kReq + R"(,"resolve_vars":null})"));
  EXPECT_TRUE(parse_codegen_rpc(R"(["go",)" + kReq + "]")->resolve_vars);

  // Every import-openapi field is optional, so both an empty object and an empty array are
  // accepted.
  for (const char* body : {"{}", "[]"}) {
    auto r = parse_import_openapi_rpc(body);
    ASSERT_TRUE(r.ok()) << body;
    EXPECT_FALSE(r->pick_file);
    EXPECT_FALSE(r->url);
    EXPECT_FALSE(r->content);
    EXPECT_TRUE(r->use_env_var);
  }

  auto text = parse_import_text_rpc(R"({"pick_file":true})");
  ASSERT_TRUE(text.ok());
  EXPECT_FALSE(text->name);
  // Refused without pick_file, and in array form the third element must be given.
  EXPECT_FALSE(reads(parse_import_text_rpc, R"({"name":"n","content":"c"})"));
  EXPECT_FALSE(reads(parse_import_text_rpc, R"([null,null])"));
  EXPECT_TRUE(reads(parse_import_text_rpc, R"([null,null,false])"));

  // env_id may be null or left out in object form, but the array form still needs its one element.
  for (const char* body : {"{}", R"({"env_id":null})", "[null]"}) {
    auto r = parse_set_active_env_rpc(body);
    ASSERT_TRUE(r.ok()) << body;
    EXPECT_FALSE(r->env_id);
  }
  EXPECT_FALSE(reads(parse_set_active_env_rpc, "[]"));

  const std::string a = "\"" + kId + "\"";
  auto move = parse_move_collection_item_rpc(R"({"item_type":"request","source_collection_id":)" +
                                             a + R"(,"target_collection_id":)" + a + "}");
  ASSERT_TRUE(move.ok());
  EXPECT_FALSE(move->request_id);
  EXPECT_FALSE(move->before_request_id);
  EXPECT_TRUE(move->folder_path.empty());
  EXPECT_TRUE(move->target_folder_path.empty());
  // Array form of a move: five elements are required and four are refused.
  EXPECT_TRUE(reads(parse_move_collection_item_rpc, "[\"folder\"," + a + ",null,[]," + a + "]"));
  EXPECT_FALSE(reads(parse_move_collection_item_rpc, "[\"folder\"," + a + ",null,[]]"));

  // parent_path may be left out of the object but not the array, and null is refused.
  EXPECT_TRUE(parse_create_col_folder_rpc(R"({"collection_id":)" + a + R"(,"name":"f"})")
                  ->parent_path.empty());
  EXPECT_FALSE(reads(parse_create_col_folder_rpc, "[" + a + ",[]]"));
  EXPECT_FALSE(reads(parse_create_col_folder_rpc,
                     R"({"collection_id":)" + a + R"(,"parent_path":null,"name":"f"})"));

  auto compare = parse_compare_envs_rpc(R"({"request":)" + kReq + "}");
  ASSERT_TRUE(compare.ok());
  EXPECT_FALSE(compare->env_a_id);
  // A field that may be null can be left out of the object but must still have its place in the
  // array.
  EXPECT_FALSE(
      reads(parse_compare_envs_rpc, "[" + kReq + "]"));  // none fields stay required in arrays

  // The array gives download_url first and version third.
  auto install = parse_install_update_req(R"(["https://u","abc","1.2.3"])");
  ASSERT_TRUE(install.ok());
  EXPECT_EQ(install->download_url, "https://u");
  EXPECT_EQ(install->version, "1.2.3");
}

// file_stem is never read from the body and stays empty, variables default to empty, and a missing
// id is refused.
TEST(BodyReaders, EnvironmentBodyHasNoFileStem) {
  auto env = parse_environment_body(R"({"id":")" + kId + R"(","name":"Dev"})");
  ASSERT_TRUE(env.ok());
  EXPECT_FALSE(env->file_stem);
  EXPECT_TRUE(env->variables.empty());
  EXPECT_FALSE(reads(parse_environment_body, R"({"name":"Dev"})"));
}
