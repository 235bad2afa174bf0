// The Go writer (net/http).
#include <algorithm>
#include <set>

#include "codegen/literals.hpp"
#include "codegen/writers.hpp"

namespace tarmel::codegen {
namespace {

// Writes one tab-indented Go call: the prefix, which must carry its own "(", then both texts as Go
// string literals and ")". For example, prefix "form.Set(" with "a" and "b" gives form.Set("a",
// "b") on its own line.
void call2(std::string& out, std::string_view prefix, std::string_view a, std::string_view b) {
  out += '\t';
  out += prefix;
  append_go_string_literal(out, a);
  out += ", ";
  append_go_string_literal(out, b);
  out += ")\n";
}

}  // namespace

void write_go(std::string& out, const SnippetInput& in) {
  // A JSON or raw-text body counts only when its text is non-empty. An empty one is sent as nil
  // and pulls in no "strings" import.
  const bool text_body = (in.body_type == BodyType::json || in.body_type == BodyType::raw_text) &&
                         !in.body_text.empty();
  // The set keeps the import names sorted and unique, so "strings", which both the form and text
  // cases insert, is printed once.
  std::set<std::string_view> imports = {"fmt", "io", "net/http"};
  if (in.body_type == BodyType::form_url_encoded) imports.insert({"net/url", "strings"});
  if (in.body_type == BodyType::multipart) imports.insert({"bytes", "mime/multipart"});
  if (text_body) imports.insert("strings");

  out += "package main\n\nimport (\n";
  for (std::string_view name : imports) {
    out += "\t\"";
    out += name;
    out += "\"\n";
  }
  out += ")\n\nfunc main() {\n";

  // Stays "nil" when no branch below builds a body: no body type, or an empty JSON or raw text.
  std::string_view body_expr = "nil";
  if (text_body) {
    out += "\tpayload := strings.NewReader(";
    append_go_string_literal(out, in.body_text);
    out += ")\n";
    body_expr = "payload";
  } else if (in.body_type == BodyType::form_url_encoded) {
    out += "\tform := url.Values{}\n";
    for (const KeyValue& row : in.form_rows) call2(out, "form.Set(", row.key, row.value);
    out += "\tpayload := strings.NewReader(form.Encode())\n";
    body_expr = "payload";
  } else if (in.body_type == BodyType::multipart) {
    out += "\tvar buf bytes.Buffer\n\twriter := multipart.NewWriter(&buf)\n";
    for (const FormField& row : in.multipart_rows) {
      // File rows are skipped, so only text fields go into the buffer.
      if (!row.is_file) call2(out, "_ = writer.WriteField(", row.key, row.value);
    }
    // Close writes the closing boundary, and it is emitted before NewRequest so that the buffer
    // already holds the whole body when the request takes it.
    out += "\t_ = writer.Close()\n";
    body_expr = "&buf";
  }

  out += "\treq, err := http.NewRequest(";
  append_go_string_literal(out, in.method);
  out += ", ";
  append_go_string_literal(out, in.url);
  out += ", ";
  out += body_expr;
  out += ")\n\tif err != nil {\n\t\tpanic(err)\n\t}\n";
  for (const auto& [k, v] : in.headers) {
    // The request's own Content-Type is dropped for multipart. The line written after this loop
    // sets the writer's type, which carries the boundary the writer chose.
    if (in.body_type == BodyType::multipart && is_content_type(k)) continue;
    call2(out, "req.Header.Set(", k, v);
  }
  if (in.body_type == BodyType::multipart)
    out += "\treq.Header.Set(\"Content-Type\", writer.FormDataContentType())\n";
  // Written after the header rows, so SetBasicAuth's Authorization replaces any Authorization row
  // set above.
  if (in.basic) call2(out, "req.SetBasicAuth(", in.basic->first, in.basic->second);
  out +=
      "\n\tresp, err := http.DefaultClient.Do(req)\n\tif err != nil {\n\t\tpanic(err)\n\t}\n"
      "\tdefer resp.Body.Close()\n\n\tbody, _ := io.ReadAll(resp.Body)\n"
      "\tfmt.Println(resp.StatusCode, string(body))\n}\n";
}

}  // namespace tarmel::codegen
