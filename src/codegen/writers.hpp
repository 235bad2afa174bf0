#pragma once
// The language writers: each appends one complete program text for a prepared request.

#include <string>

#include "codegen/snippet_input.hpp"

namespace tarmel::codegen {

void write_axios(std::string& out, const SnippetInput& in);
void write_fetch(std::string& out, const SnippetInput& in);
void write_dart(std::string& out, const SnippetInput& in);
void write_go(std::string& out, const SnippetInput& in);
void write_python(std::string& out, const SnippetInput& in);

}  // namespace tarmel::codegen
