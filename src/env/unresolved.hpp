#pragma once
// Questions about placeholders the environment cannot fill: the name list shown under the
// URL bar, and the pre-flight test of the automatic refresh.
//
// Both scans read placeholders by the substitution grammar, skip names that are blank or hold
// "{" or a line feed (after trimming), and stop at an unclosed "{{".

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "env/env_ref.hpp"
#include "model/request.hpp"

namespace tarmel::env {

// True at the first placeholder that no environment is given for, that finds no variable,
// or whose variable's value is blank.
bool has_unresolved_vars(std::string_view text, EnvRef env);

// Adds to `names` (trimmed) every placeholder name that finds no variable, or every name
// when there is no environment. A variable with a blank value counts as resolved here.
void scan_unresolved_vars(std::string_view text, EnvRef env, std::set<std::string>& names);

// The unresolved names of a whole request, ascending and without repeats: the URL; the key
// and value of each enabled params row and then headers row whose key or value is not
// blank; the authorisation texts; the raw body; then the url-encoded and multipart rows by
// the row rule of the params (file paths included).
std::vector<std::string> collect_unresolved_vars(const ApiRequest& request, EnvRef env);

// The pre-flight test of the refresh request: has_unresolved_vars over, in order, the URL,
// the raw body (whatever the body mode), the key then value of each enabled params row and
// then headers row whose key or value is not blank, and the authorisation texts (Bearer
// token; Basic username, password; API key key, value). Url-encoded and multipart rows and
// extractors are not read. Stops at the first hit.
bool request_has_unresolved_vars(const ApiRequest& request, EnvRef env);

}  // namespace tarmel::env
