#pragma once
// A captured response as handed to the interface, and the values extractors capture.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/time.hpp"
#include "model/u128.hpp"

namespace tarmel {

// Phase timings in milliseconds (a non-finite value is written as null) and connection facts.
struct ResponseTiming {
  double dns_ms = 0.0;
  double tcp_ms = 0.0;
  double tls_ms = 0.0;
  double ttfb_ms = 0.0;
  double download_ms = 0.0;
  double total_ms = 0.0;
  bool connection_reused = false;
  std::string http_version;
  std::string remote_addr;
  bool tls_secured = false;
  std::string tls_cert_subject;
};

struct ResponseRecord {
  std::uint16_t status = 0;
  std::string status_text;
  std::string final_url;
  U128 duration_ms = 0;
  std::uint64_t size_bytes = 0;
  std::string human_size;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, repeats kept
  std::string body_raw;
  std::string body_pretty;
  bool is_json = false;
  ResponseTiming timing;
  LocalTime timestamp;
  // Why the body is shown as the bytes that came (a content coding that is not decoded);
  // empty when the body was decoded or needed no decoding.
  std::string decoding_note;
};

// A value captured by an extractor, to be written into an environment.
struct ExtractorMatch {
  std::string variable;
  std::string value;
  bool secret = false;

  friend bool operator==(const ExtractorMatch&, const ExtractorMatch&) = default;
};

// The preview of a written variable as reported to the interface (masked when secret).
struct ExtractedVar {
  std::string variable;
  std::string value_preview;
  bool secret = false;

  friend bool operator==(const ExtractedVar&, const ExtractedVar&) = default;
};

}  // namespace tarmel
