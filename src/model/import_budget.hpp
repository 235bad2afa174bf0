#pragma once
// What one import (an OpenAPI or Swagger document, a Postman or own collection, an
// environment file) may create: the records it makes count against one bound that follows
// the size of what was read, each at the size it takes where it is written (its indented
// form in the data file and its compact form in the route's answer, whichever is larger),
// so that a small document cannot make gigabytes by repeating one of its texts in every
// request, nor by making a great many tiny records.

#include <cstddef>
#include <string>
#include <string_view>

#include "model/collection.hpp"
#include "model/request.hpp"

namespace tarmel {

// The bound: this many times the input's size, and never less than the floor.
inline constexpr std::size_t kImportOutputPerInputByte = 2;
inline constexpr std::size_t kImportOutputFloor = std::size_t{64} << 20;
// A collection's own members (id, name, description) and its punctuation count this many
// bytes besides the texts of its name (twice: the answer names it again) and description.
inline constexpr std::size_t kImportCollectionHead = 160;

// The error text start; the bound in MiB follows.
inline constexpr std::string_view kImportTooLargePrefix =
    "Không nhập được: dữ liệu tạo ra vượt quá giới hạn ";

std::size_t import_output_bound(std::size_t input_bytes);

// The bytes an import counts for a record: the larger of its indented form where the data
// file holds it (a request or a folder inside its collection's file, an environment as a
// file of its own; without blank rows) with the separator before it, and its compact form in
// an answer (as it is held, blank rows included).
// Each form is written into `scratch` (cleared before and after, its room kept for the next
// record: an import of many small records then writes them without allocating).
std::size_t import_bytes(const ApiRequest& request, std::string& scratch);
std::size_t import_bytes(const FolderPath& folder, std::string& scratch);
std::size_t import_bytes(const Environment& environment, std::string& scratch);
// One variable inside its environment's file.
std::size_t import_bytes(const EnvVar& variable, std::string& scratch);
template <typename Record>
std::size_t import_bytes(const Record& record) {
  std::string scratch;
  return import_bytes(record, scratch);
}
// A new collection's own members, as written.
std::size_t import_head_bytes(std::string_view name, std::string_view description);

class ImportBudget {
 public:
  explicit ImportBudget(std::size_t input_bytes) : bound_(import_output_bound(input_bytes)) {}

  // Counts `bytes`; false once the import has made more than its bound (and from then on).
  bool take(std::size_t bytes) {
    used_ = bytes > bound_ - used_ ? bound_ + 1 : used_ + bytes;
    return !spent();
  }
  template <typename Record>
  bool take_record(const Record& record) {
    return take(import_bytes(record, scratch_));
  }

  bool spent() const { return used_ > bound_; }
  std::size_t left() const { return spent() ? 0 : bound_ - used_; }
  std::size_t bound() const { return bound_; }
  // The text an import answers once its bound is passed.
  std::string error_text() const;

 private:
  std::size_t bound_;
  std::size_t used_ = 0;
  std::string scratch_;  // where each record's forms are written to be measured
};

}  // namespace tarmel
