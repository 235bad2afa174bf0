#pragma once
// Splitting a pasted command line into words with the quoting rules of a POSIX shell.

#include <string>
#include <string_view>
#include <vector>

namespace tarmel::curl {

// The text made ready for splitting: every backslash-line-break (CR LF or LF) becomes one
// space, also inside double quotes, but inside single quotes (plain or "$'") both characters
// stay, as a shell keeps them; the result is trimmed (Unicode White_Space); a leading "$"
// prompt and the white space after it are dropped.
std::string prepare_command_text(std::string_view text);

// The words of a prepared text, in one pass: single quotes, double quotes (with \" \$ \\ \`
// and \n \r \t), ANSI-C $'...' quoting (with \uXXXX), backslash escapes outside quotes and
// backslash-line-break continuations. Unclosed quotes take the rest of the text. Quoted and
// unquoted pieces next to each other make one word; an empty quoted word is kept. Shell
// operators and comment marks are ordinary characters.
std::vector<std::string> tokenize_command(std::string_view text);

}  // namespace tarmel::curl
