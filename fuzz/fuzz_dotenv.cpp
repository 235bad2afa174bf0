// Fuzzes the environment import with dotenv text (and whatever else is pasted into it). An
// import either fails with its one text (or the import bound's) or gives an environment whose
// variables have trimmed, non-blank keys on one line each, secret flags by their key words,
// and one blank row at the end. Stored and read back at the next start, it is the same
// environment; exported as dotenv and imported again, it gives back its enabled variables
// unchanged. So does an environment whose values are the input's lines as they stand (blanks,
// quotes, backslashes, "#", "$" and carriage returns kept) and the whole input, line feeds and
// all.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/unicode.hpp"
#include "check.hpp"
#include "cost.hpp"
#include "exporter/environment_export.hpp"
#include "importer/environment_import.hpp"
#include "json/parse.hpp"
#include "json/utf8.hpp"
#include "model/rows.hpp"
#include "storage/detail/forms.hpp"

namespace {

using namespace tarmel;

constexpr std::string_view kName = " Imported .env ";

// The lines and the variables: a variable holds its key and value (about 80 bytes with its
// strings) and "a=\n" spells one in three bytes; the list doubles as it grows, so while it
// moves it is held three times over.
constexpr fuzz::CostBound kDotenvCost{{128, 64 * fuzz::KiB}, {96, 64 * fuzz::KiB}};

bool same_variables(const Environment& a, const Environment& b) {
  return a.name == b.name && a.variables == b.variables;
}

// Restarting reads the environment's file as the store writes it.
void check_restart(const Environment& e) {
  auto read = storage::detail::read_environment(storage::detail::environment_file_text(e, 7));
  CHECK(read.has_value());
  ensure_blank_variable_row(*read);
  CHECK(read->id == e.id && same_variables(*read, e));
}

// Values taken from the input's lines, at most this many.
constexpr std::size_t kMaxLines = 64;

// `e` exported as dotenv and imported again gives `want`.
void check_read_back(const Environment& e, const std::vector<EnvVar>& want) {
  const std::string exported = exporter::export_dotenv(e);
  CHECK(json::is_valid_utf8(exported));
  Result<Environment> back = importer::import_environment(exported, kName);
  if (want.empty()) {
    CHECK(!back.ok());
    return;
  }
  CHECK(back.ok());
  std::vector<EnvVar> got = back->variables;
  got.pop_back();
  CHECK(got == want);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!json::is_valid_utf8(text)) return 0;  // the route hands over text
  // A Postman environment document is fuzz_postman's; other JSON is read as dotenv here.
  if (trim(text).starts_with('{')) {
    auto doc = json::parse_str(trim(text));
    if (doc && doc->get("values") && doc->get("values")->is_array()) return 0;
  }
  Result<Environment> imported =
      fuzz::measured("fuzz_dotenv", "import_environment", size, kDotenvCost,
                     [&] { return importer::import_environment(text, kName); });
  if (!imported) {
    CHECK(imported.error() == importer::kNoDotenvPairs ||
          imported.error().starts_with("Không nhập được: "));
    return 0;
  }
  const Environment& e = *imported;
  CHECK(e.name == trim(kName));
  CHECK(!e.variables.empty() && e.variables.back() == EnvVar{});
  for (std::size_t i = 0; i + 1 < e.variables.size(); ++i) {
    const EnvVar& v = e.variables[i];
    CHECK(!v.key.empty() && trim(v.key).size() == v.key.size());
    CHECK(v.key.find('\n') == std::string::npos);
    CHECK(json::is_valid_utf8(v.key) && json::is_valid_utf8(v.value));
    CHECK(v.enabled && v.secret == importer::is_secret_key(v.key));
  }
  check_restart(e);

  // Exported as dotenv and read back: the enabled variables.
  std::vector<EnvVar> want;
  for (const EnvVar& v : sanitize_environment(e).variables) {
    if (v.enabled)
      want.push_back(
          {true, std::string(trim(v.key)), v.value, importer::is_secret_key(trim(v.key))});
  }
  check_read_back(e, want);

  // Values of every shape the input holds, each under a plain key.
  Environment lines = Environment::make("lines");
  lines.variables.clear();
  for (std::size_t start = 0; start <= text.size() && lines.variables.size() < kMaxLines;) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    lines.variables.push_back({true, "K" + std::to_string(lines.variables.size()),
                               std::string(text.substr(start, end - start)), false});
    start = end + 1;
  }
  lines.variables.push_back({true, "ALL", std::string(text), false});
  check_read_back(lines, lines.variables);
  return 0;
}
