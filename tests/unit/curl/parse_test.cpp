/*
 * Checks the curl import: parse_curl_command turning a command into an ApiRequest, the shell-style
 * tokenize_command with prepare_command_text, the bound on pretty-printing JSON bodies, and
 * push_key_value_pair. The summary helper flattens a parsed request into one line of method, URL,
 * derived name, params, headers, Bearer or Basic auth, body type and body rows, skipping blank
 * rows. The parsed helper returns that line or "error: " and the message, so each table case is a
 * pair of strings.
 */
#include "curl/parse.hpp"

#include <gtest/gtest.h>

#include <string>

#include "curl/tokenize.hpp"
#include "model/request_json.hpp"

namespace tarmel::curl {
namespace {

// One line per part of the parsed request, blank trailing rows left out.
std::string summary(const ApiRequest& r) {
  // The name is the label the parser derives from the URL, as the table cases show: the path, the
  // host, or a fixed default.
  std::string s = std::string(http_method_name(r.method)) + " " + r.url + " name=" + r.name;
  auto rows = [&](const char* label, const std::vector<KeyValue>& list) {
    for (const auto& kv : list) {
      // Skips the blank row the parser adds at the end of each list.
      if (kv.key.empty() && kv.value.empty()) continue;
      s += std::string(" ") + label + "[" + kv.key + "=" + kv.value + "]";
    }
  };
  rows("p", r.params);
  rows("h", r.headers);
  // Only Bearer and Basic auth are printed; other kinds add nothing to the line.
  if (const auto* b = r.auth.get_if<AuthConfig::Bearer>()) s += " bearer[" + b->token + "]";
  if (const auto* b = r.auth.get_if<AuthConfig::Basic>())
    s += " basic[" + b->username + "|" + b->password + "]";
  s += " body=" + std::string(body_mode_name(r.body.body_type));
  // Empty raw text prints no brackets, so "-d ''" reads as body=raw_text.
  if (!r.body.raw.empty()) s += "[" + r.body.raw + "]";
  rows("f", r.body.url_encoded);
  for (const auto& f : r.body.multipart) {
    if (f.key.empty() && f.value.empty()) continue;
    s += std::string(f.is_file ? " file[" : " text[") + f.key + "=" + f.value + "]";
  }
  return s;
}

std::string parsed(std::string_view command) {
  Result<ApiRequest> r = parse_curl_command(command);
  return r ? summary(*r) : "error: " + r.error();
}

// An empty command or a lone "$" is reported as empty. The command word is matched in any letter
// case, with or without .exe. A backslash before LF or CRLF joins lines outside quotes but stays
// as typed inside single quotes. A header with ';' and no value becomes an empty-value row, but
// ';' alone adds nothing. The first positional word is the URL, so "--retry 3" makes 3 the URL,
// while repeated --url takes the last. An empty URL names the request "New Request".
TEST(CurlParse, Table) {
  // -X and --header fail without a value, but a trailing -o is ignored. Of the joined short forms
  // here, only -XPOST is read, so -d@file and -H'A: b' add nothing. The query is cut from the URL
  // into decoded params ('+' to a space, %41 to A), leaving the fragment, and a '?' with nothing
  // after it stays. The host is lowercased. The name is the path without a trailing slash, or the
  // host when there is no path.
  struct Case {
    // "Authorization: Bearer" becomes trimmed Bearer auth and the row is dropped, while "BEARER"
    // stays a header. dXNlcjpwYTpzcw== becomes Basic user and pa:ss, split at the first colon; the
    // other two Basic values stay headers. Rows with no colon or an empty name are dropped, and
    // names and values are trimmed. -A, -e and -b become User-Agent, Referer and Cookie rows in
    // command order. An Authorization header wins over -u, and -u without a colon gives an empty
    // password.
    const char* command;
    // Several -d values join with '&' into percent-decoded form rows. -G moves them into params
    // instead, keeping %20 as written and dropping empty pieces. A body that parses as JSON is
    // pretty-printed. A Content-Type row forces JSON or form even for text that is neither;
    // anything else stays raw text, and "@data.json" is kept literally. -F wins over -d,
    // --form-string keeps '@' as text, and a quoted -F file name takes backslash escapes while
    // ";type" is dropped. --json adds Accept only when no accept row came before it.
    const char* expected;
  } cases[] = {
      // command word, prompt, continuations
      {"", "error: Lệnh cURL trống."},
      {"   ", "error: Lệnh cURL trống."},
      {"$", "error: Lệnh cURL trống."},
      {"curlx http://h", "error: Lệnh phải bắt đầu bằng từ khoá `curl`."},
      {"CURL http://h", "GET http://h name=h body=none"},
      {"Curl.EXE http://h/p", "GET http://h/p name=/p body=none"},
      {"$ curl http://h/p", "GET http://h/p name=/p body=none"},
      {"curl http://h/p \\\n  -H 'A: b'", "GET http://h/p name=/p h[A=b] body=none"},
      {"curl http://h/p \\\r\n  -H 'A: b'", "GET http://h/p name=/p h[A=b] body=none"},
      {"curl -d 'a\\\nb' http://h", "POST http://h name=h body=raw_text[a\\\nb]"},
      {"curl -H 'X-E;' -H ' X-F ; ' -H 'X-G; v' -H ';' http://h",
       "GET http://h name=h h[X-E=] h[X-F=] body=none"},
      // missing values and URLs
      {"curl -X", "error: Thiếu giá trị cho cờ `-X`"},
      {"curl http://h --header", "error: Thiếu giá trị cho cờ `--header`"},
      {"curl http://h -o", "GET http://h name=h body=none"},
      {"curl -o", "error: Không tìm thấy URL trong lệnh cURL."},
      {"curl --retry 3 http://h", "GET 3 name=0.0.0.3 body=none"},
      {"curl '' http://h", "GET  name=New Request body=none"},
      {"curl --url http://a/x --url http://b/y", "GET http://b/y name=/y body=none"},
      {"curl -d@file http://h", "GET http://h name=h body=none"},
      // URL split
      {"curl https://h/users?page=2&q=a+b",
       "GET https://h/users name=/users p[page=2] p[q=a b] body=none"},
      {"curl h/a", "GET h/a name=/a body=none"},
      {"curl 'https://H/p?x=1#top'", "GET https://h/p#top name=/p p[x=1] body=none"},
      {"curl 'https://h/p?'", "GET https://h/p? name=/p body=none"},
      {"curl '{{base}}/items?id={{id}}&x=%41'",
       "GET {{base}}/items name=/items p[id={{id}}] p[x=A] body=none"},
      {"curl https://h/v1/users/", "GET https://h/v1/users/ name=/v1/users body=none"},
      // headers and auth
      {"curl -H 'Authorization:  Bearer  tok ' http://h",
       "GET http://h name=h bearer[tok] body=none"},
      {"curl -H 'Authorization: BEARER tok' http://h",
       "GET http://h name=h h[Authorization=BEARER tok] body=none"},
      {"curl -H 'authorization: Basic dXNlcjpwYTpzcw==' http://h",
       "GET http://h name=h basic[user|pa:ss] body=none"},
      {"curl -H 'Authorization: Basic !!!' http://h",
       "GET http://h name=h h[Authorization=Basic !!!] body=none"},
      {"curl -H 'Authorization: Basic /w==' http://h",
       "GET http://h name=h h[Authorization=Basic /w==] body=none"},
      {"curl -H 'novalue' -H ': x' -H ' X-A :  1 ' http://h",
       "GET http://h name=h h[X-A=1] body=none"},
      {"curl -A ua -e ref -b 'c=1' -H 'A: 1' -H 'A: 2' http://h",
       "GET http://h name=h h[User-Agent=ua] h[Referer=ref] h[Cookie=c=1] h[A=1] h[A=2] body=none"},
      {"curl -u someone http://h", "GET http://h name=h basic[someone|] body=none"},
      {"curl -u 'a:b:c' -H 'Authorization: Bearer t' http://h",
       "GET http://h name=h bearer[t] body=none"},
      {"curl -H'A: b' http://h", "GET http://h name=h body=none"},
      // body decisions
      {"curl -d 'a=1' -d 'b=2' http://h",
       "POST http://h name=h body=form_url_encoded f[a=1] f[b=2]"},
      {"curl -d 'a=%20' http://h", "POST http://h name=h body=form_url_encoded f[a= ]"},
      {"curl -G -d 'a=1&b=%20' http://h/x", "GET http://h/x name=/x p[a=1] p[b=%20] body=none"},
      {"curl -G -d 'a=1&&=2&  ' http://h/x?z=0",
       "GET http://h/x name=/x p[z=0] p[a=1] p[=2] body=none"},
      {"curl 'http://h/x?&' -G -d a=1", "GET http://h/x name=/x p[a=1] body=none"},
      {"curl 'https://h/p?#t' -G -d a", "GET https://h/p#t name=/p p[a=] body=none"},
      {"curl -d '[1,2]' http://h", "POST http://h name=h body=json[[\n  1,\n  2\n]]"},
      {"curl -d '42' http://h", "POST http://h name=h body=json[42]"},
      {"curl -d ' {\"b\":1,\"a\":[]} ' http://h",
       "POST http://h name=h body=json[{\n  \"b\": 1,\n  \"a\": []\n}]"},
      {"curl -H 'Content-Type: application/json' -d 'x' http://h",
       "POST http://h name=h h[Content-Type=application/json] body=json[x]"},
      {"curl -H 'Content-Type: application/x-www-form-urlencoded' -d 'hello' http://h",
       "POST http://h name=h h[Content-Type=application/x-www-form-urlencoded] "
       "body=form_url_encoded f[hello=]"},
      {"curl -d 'hello' http://h", "POST http://h name=h body=raw_text[hello]"},
      {"curl -d '  <a b=\"1\"/>' http://h", "POST http://h name=h body=raw_text[  <a b=\"1\"/>]"},
      {"curl -d $'a=1\\nb=2' http://h", "POST http://h name=h body=raw_text[a=1\nb=2]"},
      {"curl -d '' http://h", "POST http://h name=h body=raw_text"},
      {"curl -d @data.json http://h", "POST http://h name=h body=raw_text[@data.json]"},
      {"curl -d 'x=1' --data-urlencode 'y=2' http://h",
       "POST http://h name=h body=form_url_encoded f[x=1]"},
      {"curl --data-urlencode 'q=a b' http://h",
       "POST http://h name=h body=form_url_encoded f[q=a b]"},
      {"curl -G --data-urlencode 'q=a b' http://h", "GET http://h name=h p[q=a b] body=none"},
      {"curl -d 'a=1' -F 'f=@/tmp/p.png;type=image/png' -F 'n=v' http://h",
       "POST http://h name=h body=multipart file[f=/tmp/p.png] text[n=v]"},
      {"curl --form-string 'f=@x' http://h", "POST http://h name=h body=multipart text[f=@x]"},
      {"curl -F 'f=@\"/a;b\\\"c\\d\";type=x' -F 'g=@\"open;x' http://h",
       "POST http://h name=h body=multipart file[f=/a;b\"c\\d] file[g=\"open]"},
      {"curl -F 'novalue' http://h", "POST http://h name=h body=multipart"},
      {"curl --json '{}' http://h",
       "POST http://h name=h h[Accept=application/json] body=json[{}]"},
      {"curl -H 'accept: */*' --json '{}' http://h",
       "POST http://h name=h h[accept=*/*] body=json[{}]"},
      {"curl --json '{}' -H 'accept: */*' http://h",
       "POST http://h name=h h[Accept=application/json] h[accept=*/*] body=json[{}]"},
      {"curl --json 'nope' http://h",
       "POST http://h name=h h[Accept=application/json] body=json[nope]"},
      // method
      {"curl -XPOST http://h", "POST http://h name=h body=none"},
      {"curl -X post http://h", "POST http://h name=h body=none"},
      {"curl -X FETCH -d a=1 http://h", "POST http://h name=h body=form_url_encoded f[a=1]"},
      {"curl -I http://h", "HEAD http://h name=h body=none"},
      {"curl -X WS http://h", "WS http://h name=h body=none"},
      {"curl -X PUT -G -d a=1 http://h", "PUT http://h name=h p[a=1] body=none"},
  };
  // -X is read in any case. FETCH with data falls back to POST, -I gives HEAD, WS is kept, and -X
  // PUT stays PUT under -G. c.command labels a failing row.
  for (const auto& c : cases) EXPECT_EQ(parsed(c.command), c.expected) << c.command;
}

TEST(CurlTokenize, Quoting) {
  using V = std::vector<std::string>;
  // Outside quotes, a backslash escapes the next character and a backslash-newline vanishes. Empty
  // quotes still make a word. $x, |, ;, && and # are plain text, with no expansion, pipes or
  // comments. An unclosed quote or a trailing backslash just ends at the end of the text. The two
  // multi-byte space sequences split words outside quotes but stay inside them.
  struct Case {
    const char* text;
    V words;
  } cases[] = {
      {"'a'\"b\"c", {"abc"}},
      {"\"a\\nb\"", {"a\nb"}},
      {"\"a\\qb\"", {"a\\qb"}},
      {"\"\\\"\\$\\\\\\`\"", {"\"$\\`"}},
      {"$'\\u00e9'", {"\xC3\xA9"}},
      {"$'\\u41x'", {"Ax"}},
      {"$'\\ux'", {"x"}},
      {"$'\\ud800z'", {"z"}},
      {"$'it\\'s' $'\\q'", {"it's", "\\q"}},
      {"a\\ b", {"a b"}},
      {"a\\\nb", {"ab"}},
      {"'' \"\" x", {"", "", "x"}},
      {"$x $", {"$x", "$"}},
      {"a|b;c&&d #e", {"a|b;c&&d", "#e"}},
      {"'open", {"open"}},
      {"\"open\\", {"open"}},
      {"tail\\", {"tail"}},
      {"a\xC2\xA0"
       "b\xE3\x80\x80"
       "c",
       {"a", "b", "c"}},
      {"'a\xC2\xA0"
       "b'",
       {"a\xC2\xA0"
        "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(tokenize_command(c.text), c.words) << c.text;
}

// A backslash-line-break is a continuation (one space here) except inside single quotes,
// plain or "$'", where a shell keeps both characters.
TEST(CurlTokenize, LineBreaksInsideQuotes) {
  using V = std::vector<std::string>;
  // Each text goes through prepare_command_text before tokenizing. An escaped quote or escaped '$'
  // before a quote is literal, and the single-quoted text after it still keeps its
  // backslash-newline.
  struct Case {
    const char* text;
    V words;
  } cases[] = {
      {"'a\\\nb'", {"a\\\nb"}},
      {"'a\\\r\nb' c", {"a\\\r\nb", "c"}},
      {"$'a\\\nb'", {"a\\\nb"}},
      {"\"a\\\nb\"", {"a b"}},
      {"a \\\nb", {"a", "b"}},
      {"\"it's\" 'a\\\nb'", {"it's", "a\\\nb"}},
      {"\\''a\\\nb'", {"'a\\\nb"}},
      {"\\$'a\\\nb'", {"$a\\\nb"}},
      {"x $'it\\'s\\\n' y", {"x", "it's\\\n", "y"}},
      {"'open\\\n", {"open\\"}},
  };
  // The last case shows an unclosed single quote keeping the backslash but not the final line
  // break.
  for (const auto& c : cases)
    EXPECT_EQ(tokenize_command(prepare_command_text(c.text)), c.words) << c.text;
}

// Each parse gets its own id. Every row list (params, headers, form rows, parts) ends in a blank
// row, even for a command with no headers or body.
TEST(CurlParse, RowsAndIds) {
  Result<ApiRequest> a = parse_curl_command("curl -H 'A: 1' -d 'x=1' 'http://h/?q=1'");
  Result<ApiRequest> b = parse_curl_command("curl http://h");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->id, b->id);
  for (const ApiRequest* r : {&*a, &*b}) {
    ASSERT_FALSE(r->params.empty());
    EXPECT_TRUE(r->params.back().key.empty() && r->params.back().value.empty());
    EXPECT_TRUE(r->headers.back().key.empty());
    EXPECT_TRUE(r->body.url_encoded.back().key.empty());
    EXPECT_TRUE(r->body.multipart.back().key.empty());
  }
}

// Both bodies travel inside one single-quoted word. The text/plain row keeps the second body as
// raw text, so it must match byte for byte.
TEST(CurlParse, LargeBodyInOnePass) {
  // A 20 MB JSON body and a 20 MB single-quoted text: both must come through whole.
  std::string big = "[";
  while (big.size() < 20'000'000) big += "\"abcdefghij\",";
  big += "1]";
  Result<ApiRequest> r = parse_curl_command("curl -d '" + big + "' http://h");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body.body_type, BodyType::json);
  // Indenting adds bytes, so the stored JSON is longer than the input.
  EXPECT_GT(r->body.raw.size(), big.size());
  std::string text(20'000'000, 'x');
  Result<ApiRequest> t = parse_curl_command("curl -H 'Content-Type: text/plain' --data-binary '" +
                                            text + "' http://h");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->body.raw, text);
}

// The same 300,000 values nested in 120 arrays would indent to about 72 MB, past what an
// import of this command may make: the body is kept as written. One level deep they indent.
// 20,000 values 120 deep (40 KB) would indent to about 5 MB: within what the import may make,
// but far past a few levels' indent per byte, so they are kept as written too.
TEST(CurlParse, DeepJsonBodyKeptAsWrittenPastTheBound) {
  // Builds depth '[' characters, values copies of "1," and a final 1, so the array holds values +
  // 1 numbers, then closes with depth ']' characters.
  auto nested = [](int depth, int values = 300'000) {
    std::string body(static_cast<std::size_t>(depth), '[');
    for (int i = 0; i < values; ++i) body += "1,";
    body += '1';
    body.append(static_cast<std::size_t>(depth), ']');
    return body;
  };
  const std::string deep = nested(120);
  Result<ApiRequest> kept = parse_curl_command("curl -d '" + deep + "' http://h");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->body.body_type, BodyType::json);
  EXPECT_EQ(kept->body.raw, deep);
  const std::string flat = nested(1);
  Result<ApiRequest> indented = parse_curl_command("curl -d '" + flat + "' http://h");
  ASSERT_TRUE(indented);
  EXPECT_EQ(indented->body.body_type, BodyType::json);
  // Worked size: one '[' (1 byte), then each of the 300,001 values on its own line as a line
  // break, two spaces and '1' (4 bytes each), plus 300,000 commas, then a line break and ']' (2
  // bytes).
  EXPECT_EQ(indented->body.raw.size(), 1 + 300'001 * 4 + 300'000 + 2);
  const std::string small_deep = nested(120, 20'000);
  Result<ApiRequest> small = parse_curl_command("curl -d '" + small_deep + "' http://h");
  ASSERT_TRUE(small);
  EXPECT_EQ(small->body.body_type, BodyType::json);
  EXPECT_EQ(small->body.raw, small_deep);
  const std::string shallow = nested(3, 20'000);
  Result<ApiRequest> shallow_read = parse_curl_command("curl -d '" + shallow + "' http://h");
  ASSERT_TRUE(shallow_read);
  // Three levels of the smaller body stay within the bound and are indented, so the stored text
  // differs from the input.
  EXPECT_NE(shallow_read->body.raw, shallow);
}

// A piece splits at its first '='. The key is trimmed and the value kept as written, so "b= 2 =3"
// gives b and " 2 =3". A blank piece adds no row, while an empty key with a value is still kept.
TEST(PushKeyValuePair, Pieces) {
  std::vector<KeyValue> rows;
  for (const char* piece : {"a=1", "=x", "  k  ", "   ", "b= 2 =3"})
    push_key_value_pair(rows, piece);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], KeyValue::make("a", "1"));
  EXPECT_EQ(rows[1], KeyValue::make("", "x"));
  EXPECT_EQ(rows[2], KeyValue::make("k", ""));
  EXPECT_EQ(rows[3], KeyValue::make("b", " 2 =3"));
}

}  // namespace
}  // namespace tarmel::curl
