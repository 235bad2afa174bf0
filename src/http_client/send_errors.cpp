/*
 * Turns a failed exchange into the texts the user sees. exchange_error_text picks a prefix for
 * each TransferStatus, and for a body failure it appends the description from
 * exchange_failure_description. Both use for_url to name the failing URL when the result carries
 * one. byte_bound_text writes a size bound in the largest binary unit that divides it exactly.
 */
#include "http_client/send_errors.hpp"

namespace tarmel::http_client {
namespace {

// An empty failed_url leaves the text unchanged; a failed_url of u turns "error sending request"
// into "error sending request for url (u)".
std::string for_url(std::string description, const TransferResult& r) {
  if (!r.failed_url.empty()) description += " for url (" + r.failed_url + ")";
  return description;
}

}  // namespace

std::string exchange_error_text(const TransferResult& r) {
  switch (r.status) {
    case TransferStatus::completed:
      return "";
    case TransferStatus::cancelled:
      return "Request cancelled";
    case TransferStatus::timed_out:
      return "Connection timed out.";
    case TransferStatus::connect_failed:
      return "Connection failed: " + for_url("error sending request", r);
    case TransferStatus::too_many_redirects:
    case TransferStatus::redirect_failed:
      return "HTTP error: " + for_url("error following redirect", r);
    case TransferStatus::send_failed:
      return "HTTP error: " + for_url("error sending request", r);
    case TransferStatus::closed_before_answer:
      return "Connection closed before an answer";
    case TransferStatus::invalid_request:
      return "HTTP error: builder error";
    case TransferStatus::bad_framing:
      // Framing errors carry their own wording in detail, which is passed on as it is, with no URL
      // appended.
      return "HTTP error: " + r.detail;
    case TransferStatus::body_failed: {
      std::string text = "Failed reading response stream: ";
      text += exchange_failure_description(r);
      return text;
    }
  }
  // Reached only for a status value outside the listed cases, which gets the generic send error.
  return "HTTP error: " + for_url("error sending request", r);
}

std::string exchange_failure_description(const TransferResult& r) {
  switch (r.status) {
    case TransferStatus::completed:
      return "";
    case TransferStatus::cancelled:
      return "request cancelled";
    case TransferStatus::timed_out:
      return for_url("operation timed out", r);
    case TransferStatus::too_many_redirects:
    case TransferStatus::redirect_failed:
      return for_url("error following redirect", r);
    case TransferStatus::invalid_request:
      return "builder error";
    case TransferStatus::bad_framing:
      return r.detail;
    case TransferStatus::body_failed:
      // body_cut_short separates a body that ended early from one that arrived whole but could not
      // be decoded.
      return r.body_cut_short ? "the connection ended before the whole response body came"
                              : "error decoding response body";
    case TransferStatus::closed_before_answer:
      return for_url("connection closed before an answer", r);
    case TransferStatus::connect_failed:
    case TransferStatus::send_failed:
      // Both leave the switch and share the "error sending request" text below it.
      break;
  }
  return for_url("error sending request", r);
}

std::string byte_bound_text(std::size_t bytes) {
  constexpr std::string_view kUnits[] = {"GiB", "MiB", "KiB"};
  for (std::size_t i = 0; i < 3; ++i) {
    // Tries GiB (1<<30), then MiB, then KiB and takes the first unit that divides bytes exactly:
    // 268435456 gives "256 MiB", 1536 gives "1536 bytes", and 0 fails every test and gives "0
    // bytes".
    const std::size_t unit = std::size_t{1} << (10 * (3 - i));
    if (bytes >= unit && bytes % unit == 0)
      return std::to_string(bytes / unit) + " " + std::string(kUnits[i]);
  }
  return std::to_string(bytes) + " bytes";
}

std::string body_too_large_text(std::size_t bound) {
  return "Failed reading response stream: the response body is larger than " +
         byte_bound_text(bound);
}

std::string attachment_error_text(std::string_view path, std::string_view reason) {
  std::string text = "Cannot read attachment `";
  text += path;
  text += "`: ";
  text += reason;
  return text;
}

}  // namespace tarmel::http_client
