/*
 * Picks the snippet writer for a lower-cased language key. cURL goes straight to the export; the
 * other keys share one prepared SnippetInput and one output buffer.
 */
#include "codegen/generate.hpp"

#include "base/text.hpp"
#include "codegen/writers.hpp"
#include "curl/export.hpp"

namespace tarmel::codegen {

Result<std::string> generate_snippet(std::string_view lang, ApiRequest request, env::EnvRef env,
                                     bool resolve) {
  // An empty EnvRef when resolve is false, so placeholders stay as written.
  const env::EnvRef used = resolve ? env : env::EnvRef();
  const std::string key = ascii_lower(lang);
  if (key == "curl") return curl::export_curl(std::move(request), used);
  using Writer = void (*)(std::string&, const SnippetInput&);
  Writer writer = nullptr;
  if (key == "go") writer = write_go;
  if (key == "dart") writer = write_dart;
  if (key == "fetch") writer = write_fetch;
  if (key == "axios") writer = write_axios;
  if (key == "python") writer = write_python;
  if (writer == nullptr) {
    std::string text(kUnsupportedLanguageError);
    // Puts the lower-cased key in place of the constant's {}.
    text.replace(text.find("{}"), 2, key);
    return fail(std::move(text));
  }
  const SnippetInput input = prepare_snippet_input(std::move(request), used);
  std::string out;
  out.reserve(2 * input.body_text.size() + 1024);
  writer(out, input);
  return out;
}

}  // namespace tarmel::codegen
