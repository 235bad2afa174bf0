#pragma once
// Response extractors: rules that copy a value out of a response's body, a header, a
// cookie or the status code, for writing into the active environment.

#include <vector>

#include "json/path_reader.hpp"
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
// - "body": the path (see body_path.hpp) is looked up in the trimmed body read as JSON. All
//   body rules are read in one walk over the body that builds nothing but the values found,
//   and only when such a rule is active; a body that is not JSON finds nothing.
// `cancelled` is asked while the body is read; once it answers true the result is empty.
std::vector<ExtractorMatch> apply_response_extractors(const std::vector<ResponseExtractor>& rules,
                                                      const ResponseRecord& response,
                                                      const json::CancelCheck& cancelled = {});

}  // namespace tarmel::env
