#include "model/import_budget.hpp"

#include <algorithm>
#include <limits>

namespace tarmel {
namespace {

std::size_t rows_bytes(const std::vector<KeyValue>& rows) {
  std::size_t n = 0;
  for (const KeyValue& r : rows) {
    n += kImportRecordOverhead + r.key.size() + r.value.size() + r.description.size();
  }
  return n;
}

std::size_t auth_bytes(const AuthConfig& auth) {
  if (const auto* b = auth.get_if<AuthConfig::Bearer>()) return b->token.size();
  if (const auto* b = auth.get_if<AuthConfig::Basic>()) {
    return b->username.size() + b->password.size();
  }
  if (const auto* k = auth.get_if<AuthConfig::ApiKey>()) return k->key.size() + k->value.size();
  return 0;
}

}  // namespace

std::size_t import_output_bound(std::size_t input_bytes) {
  if (input_bytes > std::numeric_limits<std::size_t>::max() / kImportOutputPerInputByte) {
    return std::numeric_limits<std::size_t>::max() - 1;
  }
  return std::max(kImportOutputFloor, input_bytes * kImportOutputPerInputByte);
}

std::size_t import_bytes(const FolderPath& folder) {
  std::size_t n = kImportRecordOverhead;
  for (const std::string& segment : folder) n += kImportRecordOverhead + segment.size();
  return n;
}

std::size_t import_bytes(const ApiRequest& r) {
  std::size_t n = kImportRecordOverhead + r.name.size() + r.url.size() +
                  import_bytes(r.folder_path) + rows_bytes(r.params) + rows_bytes(r.headers) +
                  auth_bytes(r.auth) + r.body.raw.size() + rows_bytes(r.body.url_encoded);
  for (const FormField& f : r.body.multipart) {
    n += kImportRecordOverhead + f.key.size() + f.value.size();
  }
  for (const ResponseExtractor& e : r.extractors) {
    n += kImportRecordOverhead + e.path.size() + e.variable.size();
  }
  return n;
}

std::size_t import_bytes(const Environment& environment) {
  std::size_t n = kImportRecordOverhead + environment.name.size();
  for (const EnvVar& v : environment.variables) {
    n += kImportRecordOverhead + v.key.size() + v.value.size();
  }
  return n;
}

std::string ImportBudget::error_text() const {
  return std::string(kImportTooLargePrefix) + std::to_string(bound_ >> 20) + " MiB.";
}

}  // namespace tarmel
