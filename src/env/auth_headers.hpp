#pragma once
// The header lines a resolved request adds to the outgoing request: its header rows, then
// its authorisation.

#include <string>
#include <vector>

#include "model/request.hpp"

namespace tarmel::env {

struct HeaderLine {
  std::string name;
  std::string value;
  // Left out of diagnostic output (the Authorization values).
  bool sensitive = false;

  friend bool operator==(const HeaderLine&, const HeaderLine&) = default;
};

struct AppliedHeaders {
  // To be appended to the outgoing request in this order; a name may appear more than once
  // and every line is sent. Names and values are not checked here: the HTTP client refuses
  // an invalid one when the request is built.
  std::vector<HeaderLine> headers;
  // A header row named "content-type" (ASCII case ignored) was among them.
  bool has_content_type = false;
};

// For a request already in resolved form (see resolve_request): every header row as it
// stands, then Bearer ("Authorization: Bearer {trimmed token}" when the trimmed token is not
// empty), Basic ("Authorization: Basic {base64(username:password)}" when either is not
// empty) or a header-placed API key ({trimmed key}: {value} when the trimmed key is not
// empty). A query-placed API key is already in the URL.
AppliedHeaders apply_auth_and_headers(const ApiRequest& resolved);

}  // namespace tarmel::env
