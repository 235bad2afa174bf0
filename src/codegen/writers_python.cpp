// The Python writer (requests).
#include "base/unicode.hpp"
#include "codegen/detail/lines.hpp"
#include "codegen/json_numbers.hpp"
#include "codegen/literals.hpp"
#include "codegen/writers.hpp"

namespace tarmel::codegen {
namespace {

void dict_entry(detail::Lines& lines, std::string_view k, std::string_view v) {
  std::string& o = lines.line("    ");
  append_json_string_literal(o, k);
  o += ": ";
  append_json_string_literal(o, v);
  o += ',';
}

}  // namespace

void write_python(std::string& out, const SnippetInput& in) {
  detail::Lines lines(out);
  std::optional<json::Value> json_value;
  if (in.body_type == BodyType::json) {
    json_value = detail::parse_json_body(in.body_text);
    // A body with a number that a Python float would change is sent as its text.
    if (json_value && !python_keeps_numbers(in.body_text)) json_value.reset();
  }
  // requests writes the Content-Type of a json= or files= body itself; a body sent as text
  // keeps the request's own.
  const bool drop_type = json_value || in.body_type == BodyType::multipart;
  const std::vector<HeaderPair> headers = drop_type ? without_content_type(in.headers) : in.headers;
  lines.line("import requests");
  lines.line();
  append_json_string_literal(lines.line("url = "), in.url);
  if (!headers.empty()) {
    lines.line("headers = {");
    for (const auto& [k, v] : headers) dict_entry(lines, k, v);
    lines.line("}");
  }
  std::vector<std::string_view> body_args;
  switch (in.body_type) {
    case BodyType::form_url_encoded:
      lines.line("payload = {");
      for (const KeyValue& row : in.form_rows) dict_entry(lines, row.key, row.value);
      lines.line("}");
      body_args.push_back("data=payload");
      break;
    case BodyType::multipart: {
      bool any_text = false;
      bool any_file = false;
      for (const FormField& row : in.multipart_rows) (row.is_file ? any_file : any_text) = true;
      if (any_text && !any_file) {
        // Without a file requests would send the fields form-urlencoded: each text field is
        // given as a part without a file name, which keeps the body multipart.
        lines.line("files = {");
        for (const FormField& row : in.multipart_rows) {
          std::string& o = lines.line("    ");
          append_json_string_literal(o, row.key);
          o += ": (None, ";
          append_json_string_literal(o, row.value);
          o += "),";
        }
        lines.line("}");
        body_args.push_back("files=files");
      } else if (any_text) {
        lines.line("data = {");
        for (const FormField& row : in.multipart_rows) {
          if (!row.is_file) dict_entry(lines, row.key, row.value);
        }
        lines.line("}");
        body_args.push_back("data=data");
      }
      if (any_file) {
        lines.line("files = {");
        for (const FormField& row : in.multipart_rows) {
          if (!row.is_file) continue;
          std::string& o = lines.line("    ");
          append_json_string_literal(o, row.key);
          o += ": open(";
          append_json_string_literal(o, row.value.empty() ? std::string_view("path/to/file")
                                                          : std::string_view(row.value));
          o += ", \"rb\"),";
        }
        lines.line("}");
        body_args.push_back("files=files");
      }
      break;
    }
    case BodyType::json:
      if (json_value) {
        append_python_literal(lines.line("payload = "), *json_value, 0);
        body_args.push_back("json=payload");
      } else if (!is_blank(in.body_text)) {
        append_python_text_literal(lines.line("payload = "), in.body_text);
        body_args.push_back("data=payload");
      }
      break;
    case BodyType::raw_text:
      if (!in.body_text.empty()) {
        append_python_text_literal(lines.line("payload = "), in.body_text);
        body_args.push_back("data=payload");
      }
      break;
    case BodyType::none:
      break;
  }
  lines.line();
  std::string& call = lines.line("response = requests.request(");
  append_json_string_literal(call, in.method);
  call += ", url";
  if (!headers.empty()) call += ", headers=headers";
  if (in.basic) {
    // requests encodes str credentials as Latin-1 (and fails outside it); the send uses UTF-8.
    call += ", auth=(";
    append_python_text_literal(call, in.basic->first);
    call += ", ";
    append_python_text_literal(call, in.basic->second);
    call += ')';
  }
  for (std::string_view arg : body_args) {
    call += ", ";
    call += arg;
  }
  call += ')';
  lines.line("print(response.status_code, response.text)");
}

}  // namespace tarmel::codegen
