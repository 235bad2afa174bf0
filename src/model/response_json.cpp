/*
 * Builds the JSON form of a captured response in two ways from one template, emit_response, which
 * writes all members in a fixed order through any writer type. response_to_json drives it with the
 * writer that detail::build_value_checked supplies and gets a value tree. The
 * write_response_compact overloads drive it with a CompactWriter and write text directly. The two
 * body values come from a callback, so a caller can supply the body text itself.
 * var_preview_to_json builds its array directly from the preview records.
 */
#include "model/response_json.hpp"

#include "base/time.hpp"
#include "model/detail/value_writer.hpp"
#include "model/json_fields.hpp"

namespace tarmel {

namespace {

// Writes a complete object of its own, opened and closed here, because emit_response calls it
// right after key("timing").
template <class W>
void emit_timing(W& w, const ResponseTiming& t) {
  w.begin_object();
  w.f64_field("dns_ms", t.dns_ms);
  w.f64_field("tcp_ms", t.tcp_ms);
  w.f64_field("tls_ms", t.tls_ms);
  w.f64_field("ttfb_ms", t.ttfb_ms);
  w.f64_field("download_ms", t.download_ms);
  w.f64_field("total_ms", t.total_ms);
  w.bool_field("connection_reused", t.connection_reused);
  w.string_field("http_version", t.http_version);
  w.string_field("remote_addr", t.remote_addr);
  w.bool_field("tls_secured", t.tls_secured);
  w.string_field("tls_cert_subject", t.tls_cert_subject);
  w.end_object();
}

// `body_text(pretty)` writes the value of body_raw (false) or body_pretty (true).
template <class W, class BodyText>
void emit_response(W& w, const ResponseRecord& r, const BodyText& body_text) {
  w.begin_object();
  w.u64_field("status", r.status);
  w.string_field("status_text", r.status_text);
  w.string_field("final_url", r.final_url);
  // duration_ms is a 128-bit count, so it is written as a key followed by uint128 rather than
  // through a field helper.
  w.key("duration_ms");
  w.uint128(r.duration_ms);
  w.u64_field("size_bytes", r.size_bytes);
  w.string_field("human_size", r.human_size);
  w.string_field("content_type", r.content_type);
  w.key("headers");
  w.begin_array();
  // Each header is a two-element [name, value] array inside the outer array, so the list keeps its
  // order and any repeated names.
  for (const auto& [name, value] : r.headers) {
    w.begin_array();
    w.string(name);
    w.string(value);
    w.end_array();
  }
  w.end_array();
  w.key("body_raw");
  // The callback must write exactly one value after each key, or the object is left malformed.
  body_text(false);
  w.key("body_pretty");
  body_text(true);
  w.bool_field("is_json", r.is_json);
  w.key("timing");
  emit_timing(w, r.timing);
  w.string_field("timestamp", format_rfc3339(r.timestamp));
  // Only a body left encoded has it, so readers of the usual keys see no change.
  if (!r.decoding_note.empty()) w.string_field("decoding_note", r.decoding_note);
  w.end_object();
}

}  // namespace

json::Result<json::Value> response_to_json(const ResponseRecord& response) {
  return detail::build_value_checked(response, [](auto& w, const ResponseRecord& r) {
    // Both the writer w supplied by build_value_checked and the record r are captured by
    // reference. The callback writes the record's own body strings.
    emit_response(w, r, [&](bool pretty) { w.string(pretty ? r.body_pretty : r.body_raw); });
  });
}

void write_response_compact(json::CompactWriter& w, const ResponseRecord& response) {
  emit_response(w, response,
                [&](bool pretty) { w.string(pretty ? response.body_pretty : response.body_raw); });
}

void write_response_compact(json::CompactWriter& w, const ResponseRecord& response,
                            const std::function<void(bool pretty)>& body_text) {
  emit_response(w, response, body_text);
}

json::Value var_preview_to_json(const std::vector<ExtractedVar>& previews) {
  json::Array out;
  out.reserve(previews.size());
  for (const ExtractedVar& p : previews) {
    json::Object o;
    // Each preview becomes an object with exactly three members.
    o.reserve(3);
    put_string_field(o, "variable", p.variable);
    put_string_field(o, "value_preview", p.value_preview);
    put_bool_field(o, "secret", p.secret);
    out.emplace_back(std::move(o));
  }
  return json::Value(std::move(out));
}

}  // namespace tarmel
