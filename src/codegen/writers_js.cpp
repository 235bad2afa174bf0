// The two JavaScript writers: axios and fetch.
#include "base/unicode.hpp"
#include "codegen/detail/lines.hpp"
#include "codegen/json_numbers.hpp"
#include "codegen/literals.hpp"
#include "codegen/writers.hpp"
#include "json/write.hpp"

namespace tarmel::codegen {
namespace {

using detail::Lines;

// "  {prop}: " + the JSON body (indented, lined up under the property) or its text.
void js_body_line(Lines& lines, const SnippetInput& in, std::string_view prop, bool stringify) {
  // The prop argument is "data" for axios and "body" for fetch; stringify is set only by the fetch
  // writer.
  switch (in.body_type) {
    case BodyType::form_url_encoded:
      // Refers to the URLSearchParams built before the call: named body in the fetch script and
      // params in the axios one. The prop argument is not used here.
      lines.line(stringify ? "  body," : "  data: params,");
      return;
    case BodyType::multipart:
      // Refers to the FormData object named form, which both writers build before the request.
      lines.line("  ").append(prop).append(": form,");
      return;
    case BodyType::raw_text:
      // Only an empty text is left out; white-space-only text is still written, unlike the JSON
      // case, which tests is_blank.
      if (in.body_text.empty()) return;
      append_json_string_literal(lines.line("  ").append(prop).append(": "), in.body_text);
      lines.out() += ',';
      return;
    case BodyType::json: {
      // A body whose numbers a JavaScript number would change is sent as its text.
      std::optional<json::Value> v = detail::parse_json_body(in.body_text);
      // Resetting here sends the body down the string-literal branch below.
      if (v && !js_keeps_numbers(in.body_text)) v.reset();
      if (v) {
        std::string& out = lines.line("  ").append(prop).append(": ");
        // fetch needs a string body, so the object literal is wrapped in JSON.stringify; axios
        // takes the object as it stands.
        if (stringify) out += "JSON.stringify(";
        append_reindented_json(out, json::to_pretty(*v));
        out += stringify ? ")," : ",";
      } else if (!is_blank(in.body_text)) {
        append_json_string_literal(lines.line("  ").append(prop).append(": "), in.body_text);
        lines.out() += ',';
      }
      return;
    }
    case BodyType::none:
      return;
  }
}

void header_block(Lines& lines, const std::vector<HeaderPair>& headers) {
  // An empty header list writes no headers property at all.
  if (headers.empty()) return;
  lines.line("  headers: {");
  for (const auto& [k, v] : headers) {
    std::string& out = lines.line("    ");
    append_json_string_literal(out, k);
    out += ": ";
    append_json_string_literal(out, v);
    out += ',';
  }
  lines.line("  },");
}

// fetch refuses a body on a GET or HEAD request (it throws a TypeError).
bool fetch_cannot_send_body(const SnippetInput& in) {
  // The method is compared case-sensitively, so only exactly "GET" or "HEAD" counts.
  if (in.method != "GET" && in.method != "HEAD") return false;
  switch (in.body_type) {
    case BodyType::form_url_encoded:
    case BodyType::multipart:
      return true;
    // These cases match js_body_line's, so the note replaces a body line only where one would have
    // been written.
    case BodyType::raw_text:
      return !in.body_text.empty();
    case BodyType::json:
      return !is_blank(in.body_text);
    case BodyType::none:
      break;
  }
  return false;
}

// "{prefix}K, V);" — one append call of a form object.
void append_call(Lines& lines, std::string_view prefix, std::string_view k, std::string_view v) {
  std::string& out = lines.line(prefix);
  append_json_string_literal(out, k);
  out += ", ";
  append_json_string_literal(out, v);
  out += ");";
}

}  // namespace

void write_axios(std::string& out, const SnippetInput& in) {
  Lines lines(out);
  lines.line("import axios from \"axios\";");
  lines.line();
  // The form objects are declared before the request call that names them.
  if (in.body_type == BodyType::form_url_encoded) {
    lines.line("const params = new URLSearchParams();");
    for (const KeyValue& row : in.form_rows)
      append_call(lines, "params.append(", row.key, row.value);
    lines.line();
  }
  if (in.body_type == BodyType::multipart) {
    lines.line("const form = new FormData();");
    for (const FormField& row : in.multipart_rows) {
      if (row.is_file) {
        append_json_string_literal(lines.line("form.append("), row.key);
        // Appends straight to out, where the line just started ends. A file row keeps only its
        // key, and fileBlob is left for the reader to define.
        out += ", fileBlob);";
      } else {
        append_call(lines, "form.append(", row.key, row.value);
      }
    }
    lines.line();
  }
  lines.line("const { data, status } = await axios.request({");
  append_json_string_literal(lines.line("  method: "), in.method);
  out += ',';
  append_json_string_literal(lines.line("  url: "), in.url);
  out += ',';
  header_block(lines,
               in.body_type == BodyType::multipart ? without_content_type(in.headers) : in.headers);
  if (in.basic) {
    std::string& o = lines.line("  auth: { username: ");
    append_json_string_literal(o, in.basic->first);
    o += ", password: ";
    append_json_string_literal(o, in.basic->second);
    o += " },";
  }
  js_body_line(lines, in, "data", false);
  lines.line("});");
  lines.line();
  lines.line("console.log(status, data);");
}

void write_fetch(std::string& out, const SnippetInput& in) {
  Lines lines(out);
  // Worked out first because it decides both whether the form objects are built and whether the
  // body line or a note is written.
  const bool body_left_out = fetch_cannot_send_body(in);
  if (in.body_type == BodyType::form_url_encoded && !body_left_out) {
    lines.line("const body = new URLSearchParams({");
    for (const KeyValue& row : in.form_rows) {
      std::string& o = lines.line("  ");
      append_json_string_literal(o, row.key);
      o += ": ";
      append_json_string_literal(o, row.value);
      o += ',';
    }
    lines.line("});");
    lines.line();
  }
  if (in.body_type == BodyType::multipart && !body_left_out) {
    lines.line("const form = new FormData();");
    for (const FormField& row : in.multipart_rows) {
      if (row.is_file) {
        // The row's value, its file path, appears only in this comment line.
        append_comment_text(lines.line("// Replace with File / Blob instance for "), row.value);
        append_json_string_literal(lines.line("form.append("), row.key);
        out += ", fileInput.files[0]);";
      } else {
        append_call(lines, "form.append(", row.key, row.value);
      }
    }
    lines.line();
  }
  append_json_string_literal(lines.line("const response = await fetch("), in.url);
  out += ", {";
  append_json_string_literal(lines.line("  method: "), in.method);
  out += ',';
  header_block(lines, snippet_headers(in));
  if (body_left_out) {
    // Here the method can only be "GET" or "HEAD", so it is written into the comment as it stands.
    lines.line("  // fetch cannot send a body with a ").append(in.method).append(" request.");
  } else {
    js_body_line(lines, in, "body", true);
  }
  lines.line("});");
  lines.line();
  lines.line("const data = await response.json();");
  lines.line("console.log(response.status, data);");
}

}  // namespace tarmel::codegen
