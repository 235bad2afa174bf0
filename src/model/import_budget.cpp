#include "model/import_budget.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "json/write.hpp"
#include "model/detail/emit_collection.hpp"
#include "model/detail/emit_request.hpp"
#include "model/rows.hpp"

namespace tarmel {
namespace {

// A request or folder sits in an array of its collection's file, two levels deep: ",", a
// line feed and four spaces come before it.
constexpr int kFileDepth = 2;
constexpr std::size_t kFileSeparator = 2 + 2 * kFileDepth;

// The larger of the record's indented form as the file holds it (`stored`, at `depth`, with
// `separator` bytes before it) and its compact form as an answer carries it (`held`, blank
// rows included), each written by `emit(writer, record)`.
template <class Record, class Emit>
std::size_t larger_form(std::string& scratch, const Record* stored, const Record& held, Emit emit,
                        int depth, std::size_t separator) {
  scratch.clear();
  std::size_t pretty = 0;
  if (stored) {
    json::PrettyWriter w(scratch, depth);
    emit(w, *stored);
    pretty = scratch.size() + separator;
    scratch.clear();
  }
  json::CompactWriter w(scratch);
  emit(w, held);
  const std::size_t size = std::max(pretty, scratch.size() + 1);
  scratch.clear();
  return size;
}

}  // namespace

std::size_t import_output_bound(std::size_t input_bytes) {
  if (input_bytes > std::numeric_limits<std::size_t>::max() / kImportOutputPerInputByte) {
    return std::numeric_limits<std::size_t>::max() - 1;
  }
  return std::max(kImportOutputFloor, input_bytes * kImportOutputPerInputByte);
}

std::size_t import_bytes(const FolderPath& folder, std::string& scratch) {
  return larger_form(
      scratch, &folder, folder, [](auto& w, const FolderPath& f) { detail::emit_folder(w, f); },
      kFileDepth, kFileSeparator);
}

std::size_t import_bytes(const ApiRequest& request, std::string& scratch) {
  const ApiRequest stored = sanitize_request(request);
  return larger_form(
      scratch, &stored, request,
      [](auto& w, const ApiRequest& r) { detail::emit_api_request(w, r); }, kFileDepth,
      kFileSeparator);
}

std::size_t import_bytes(const EnvVar& variable, std::string& scratch) {
  // The file holds no blank row.
  return larger_form(
      scratch, is_blank_row(variable) ? nullptr : &variable, variable,
      [](auto& w, const EnvVar& v) { detail::emit_env_var(w, v); }, kFileDepth, kFileSeparator);
}

std::size_t import_bytes(const Environment& environment, std::string& scratch) {
  const Environment stored = sanitize_environment(environment);
  // A file of its own, with its final line feed.
  return larger_form(
      scratch, &stored, environment,
      [](auto& w, const Environment& e) { detail::emit_environment(w, e); }, 0, 1);
}

std::size_t import_head_bytes(std::string_view name, std::string_view description) {
  return kImportCollectionHead + 2 * json::string_size(name) + json::string_size(description);
}

std::string ImportBudget::error_text() const {
  return std::string(kImportTooLargePrefix) + std::to_string(bound_ >> 20) + " MiB.";
}

}  // namespace tarmel
