// The Dart writer (package:http).
#include "base/unicode.hpp"
#include "codegen/detail/lines.hpp"
#include "codegen/literals.hpp"
#include "codegen/writers.hpp"
#include "json/write.hpp"

namespace tarmel::codegen {

void write_dart(std::string& out, const SnippetInput& in) {
  detail::Lines lines(out);
  // Starts a line with prefix, writes key and value as Dart literals around mid, and closes with
  // suffix.
  auto pair_line = [&](std::string_view prefix, std::string_view k, std::string_view mid,
                       std::string_view v, std::string_view suffix) {
    std::string& o = lines.line(prefix);
    append_dart_string_literal(o, k);
    o += mid;
    append_dart_string_literal(o, v);
    o += suffix;
  };
  const std::vector<HeaderPair> headers = snippet_headers(in);
  lines.line("import 'dart:convert';");
  lines.line("import 'package:http/http.dart' as http;");
  lines.line();
  lines.line("Future<void> main() async {");
  // line() returns the buffer, so the literal and the ); after it stay on the line just started.
  append_dart_string_literal(lines.line("  final uri = Uri.parse("), in.url);
  out += ");";
  if (in.body_type == BodyType::multipart) {
    append_dart_string_literal(lines.line("  final request = http.MultipartRequest("), in.method);
    out += ", uri);";
    // These header pairs come from snippet_headers, which already dropped Content-Type for
    // multipart and added Basic credentials.
    for (const auto& [k, v] : headers) pair_line("  request.headers[", k, "] = ", v, ";");
    for (const FormField& row : in.multipart_rows) {
      if (row.is_file) {
        // A file row with an empty value gets the path path/to/file.
        pair_line(
            "  request.files.add(await http.MultipartFile.fromPath(", row.key, ", ",
            row.value.empty() ? std::string_view("path/to/file") : std::string_view(row.value),
            "));");
      } else {
        pair_line("  request.fields[", row.key, "] = ", row.value, ";");
      }
    }
  } else {
    append_dart_string_literal(lines.line("  final request = http.Request("), in.method);
    out += ", uri);";
    if (!headers.empty()) {
      lines.line("  request.headers.addAll({");
      for (const auto& [k, v] : headers) pair_line("    ", k, ": ", v, ",");
      lines.line("  });");
    }
    switch (in.body_type) {
      case BodyType::json:
        // A body that parses is sent re-serialized compactly. One that does not parse is sent as
        // written unless it is blank, and a blank body sets no body.
        if (std::optional<json::Value> v = detail::parse_json_body(in.body_text)) {
          append_dart_string_literal(lines.line("  request.body = "), json::to_compact(*v));
          out += ';';
        } else if (!is_blank(in.body_text)) {
          append_dart_string_literal(lines.line("  request.body = "), in.body_text);
          out += ';';
        }
        break;
      case BodyType::form_url_encoded:
        lines.line("  request.bodyFields = {");
        // The map is written even when there are no rows.
        for (const KeyValue& row : in.form_rows) pair_line("    ", row.key, ": ", row.value, ",");
        lines.line("  };");
        break;
      case BodyType::raw_text:
        // Raw text is sent whenever it is not empty, even if it is only whitespace, unlike the
        // JSON case.
        if (!in.body_text.empty()) {
          append_dart_string_literal(lines.line("  request.body = "), in.body_text);
          out += ';';
        }
        break;
      case BodyType::none:
      case BodyType::multipart:
        break;
    }
  }
  // Every branch ends here: send the request, read the whole response and print its status and
  // body.
  lines.line("  final streamed = await request.send();");
  lines.line("  final response = await http.Response.fromStream(streamed);");
  lines.line("  print('${response.statusCode}: ${response.body}');");
  lines.line("}");
}

}  // namespace tarmel::codegen
