#pragma once
// Writing a request as a cURL command line that a POSIX shell runs unchanged, and the test
// that tells a pasted command from other text.

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "env/env_ref.hpp"
#include "model/request.hpp"

namespace tarmel::curl {

// The request resolved against the environment (placeholders stay without one), one option
// per line, lines joined by " \" and a line feed, every argument single-quoted; the command
// sends what the send would. "-g" comes first when the URL holds [ ] { } (curl's patterns).
// A HEAD request is written with -I and without its body (curl waits for a body after
// "-X HEAD", and the send leaves the body out), a blank header value as "Name;", and
// multipart text rows with --form-string (so that a value starting with "@" or "<" stays
// text). A request whose header lines the send refuses (a name that is not a token, a value
// with a CR, an LF or other bytes outside visible ASCII and tab), or whose own Content-Length
// or Transfer-Encoding the send refuses for its body, fails with the send's text; a
// Content-Length with attachments is refused (their size is known only when the command
// runs, and curl writes a multipart body of its own). A blank or empty body is left out
// unless such a header frames it.
Result<std::string> export_curl(ApiRequest request, env::EnvRef env);

// The text between single quotes, each single quote inside written as '\''.
std::string shell_single_quote(std::string_view text);
void append_shell_single_quoted(std::string& out, std::string_view text);

// True when the text, after leading white space and an optional "$" prompt, is exactly
// "curl" or begins with "curl" and a space, a tab or a backslash-line-feed, or with
// "curl.exe" and a space. Case-sensitive.
bool is_curl_command(std::string_view text);

}  // namespace tarmel::curl
