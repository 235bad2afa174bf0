#pragma once
// What one import (an OpenAPI or Swagger document, a Postman or own collection, an
// environment file) may create: the texts of its requests, folders and environments count
// against one bound that follows the size of what was read, so that a small document cannot
// make gigabytes by repeating one of its texts in every request.

#include <cstddef>
#include <string>
#include <string_view>

#include "model/collection.hpp"
#include "model/request.hpp"

namespace tarmel {

// The bound: this many times the input's size, and never less than the floor.
inline constexpr std::size_t kImportOutputPerInputByte = 2;
inline constexpr std::size_t kImportOutputFloor = std::size_t{64} << 20;
// Each row, request, folder segment and variable also counts this many bytes of its own.
inline constexpr std::size_t kImportRecordOverhead = 16;

// The error text start; the bound in MiB follows.
inline constexpr std::string_view kImportTooLargePrefix =
    "Không nhập được: dữ liệu tạo ra vượt quá giới hạn ";

std::size_t import_output_bound(std::size_t input_bytes);

// The bytes an import counts for a record.
std::size_t import_bytes(const ApiRequest& request);
std::size_t import_bytes(const FolderPath& folder);
std::size_t import_bytes(const Environment& environment);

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
    return take(import_bytes(record));
  }

  bool spent() const { return used_ > bound_; }
  std::size_t left() const { return spent() ? 0 : bound_ - used_; }
  std::size_t bound() const { return bound_; }
  // The text an import answers once its bound is passed.
  std::string error_text() const;

 private:
  std::size_t bound_;
  std::size_t used_ = 0;
};

}  // namespace tarmel
