#pragma once
// Reading a pasted cURL command line into a new, editable request. Nothing is run and no
// file is read: options that would read a file or write output are kept as text or skipped.

#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "model/request.hpp"

namespace tarmel::curl {

inline constexpr std::string_view kEmptyCommandError = "Lệnh cURL trống.";
inline constexpr std::string_view kNotCurlError = "Lệnh phải bắt đầu bằng từ khoá `curl`.";
inline constexpr std::string_view kMissingValueError = "Thiếu giá trị cho cờ `{}`";
inline constexpr std::string_view kNoUrlError = "Không tìm thấy URL trong lệnh cURL.";

// A new request (fresh id, every row list ending with its blank row) built from the
// command, or one of the four error texts above (the missing-value one names the option as
// typed).
Result<ApiRequest> parse_curl_command(std::string_view text);

// Appends the row of one "key=value" piece: split at the first "=", nothing trimmed; a piece
// without "=" gives the trimmed piece as key and an empty value, and a blank one adds nothing.
void push_key_value_pair(std::vector<KeyValue>& rows, std::string_view piece);

}  // namespace tarmel::curl
