#pragma once
// Response extractors: rules that copy a value out of a response's body, a header, a
// cookie or the status code, for writing into the active environment.

#include <vector>

#include "model/request.hpp"
#include "model/response.hpp"

namespace tarmel::env {

// Evaluates the enabled rules whose trimmed variable is not blank, in order; each rule that
// finds a value gives one match (variable trimmed, value, secret flag). Rules that find
// nothing are left out; nothing here fails.
// - "status": the status code in decimal.
// - "header": the trimmed path names a header (ASCII case ignored; the first one's value as
//   received), or "cookie:{name}" picks the value of the first set-cookie header carrying
//   that cookie name (case-sensitive).
// - "body": the trimmed body is parsed as JSON once, only when such a rule is active, and
//   the path is read by find_body_path; a body that is not JSON finds nothing.
std::vector<ExtractorMatch> apply_response_extractors(const std::vector<ResponseExtractor>& rules,
                                                      const ResponseRecord& response);

}  // namespace tarmel::env
