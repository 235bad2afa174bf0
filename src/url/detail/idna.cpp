/*
 * Converts domains to ASCII for the host parser. Pure-ASCII domains with no "xn--" label are only
 * lower-cased. All others go through one shared ICU UTS #46 processor, opened on first use, and
 * fail on any reported error other than those the URL Standard's options switch off. An empty
 * result counts as failure.
 */
#include <unicode/uidna.h>
#include <unicode/utypes.h>

#include <limits>
#include <memory>
#include <stdexcept>

#include "base/text.hpp"
#include "url/detail/host.hpp"

namespace tarmel::url::detail {
namespace {

struct IdnaCloser {
  void operator()(UIDNA* p) const { uidna_close(p); }
};

// The UTS #46 processor; its conversion functions are thread-safe on a shared instance.
const UIDNA* processor() {
  // Function-local static: opened once, with thread-safe initialisation. If opening throws, the
  // exception leaves processor() and a later call tries again.
  static const std::unique_ptr<UIDNA, IdnaCloser> idna = [] {
    UErrorCode ec = U_ZERO_ERROR;
    UIDNA* p =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &ec);
    if (U_FAILURE(ec) || p == nullptr) throw std::runtime_error("uidna_openUTS46 failed");
    return std::unique_ptr<UIDNA, IdnaCloser>(p);
  }();
  return idna.get();
}

// Errors that the URL Standard's options turn off: CheckHyphens=false, VerifyDnsLength=false.
constexpr std::uint32_t kIgnoredErrors =
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4 |
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

bool needs_idna(std::string_view domain) {
  std::size_t label_start = 0;
  for (std::size_t i = 0; i <= domain.size(); ++i) {
    // Any non-ASCII byte, or a label starting with "xn--" in any case, sends the domain through
    // the processor so its Punycode is checked.
    if (i < domain.size() && static_cast<unsigned char>(domain[i]) >= 0x80) return true;
    if (i == domain.size() || domain[i] == '.') {
      if (starts_with_ignore_ascii_case(domain.substr(label_start, i - label_start), "xn--"))
        return true;
      label_start = i + 1;
    }
  }
  return false;
}

}  // namespace

bool domain_to_ascii(std::string_view domain, std::string& out) {
  if (!needs_idna(domain)) {
    out = ascii_lower(domain);
    return !out.empty();
  }
  // Bounding the length keeps the buffer size (2n + 64) and the int32_t lengths that ICU takes
  // from overflowing.
  if (domain.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 8)) {
    return false;
  }
  std::string buf(domain.size() * 2 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode ec = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t n =
        uidna_nameToASCII_UTF8(processor(), domain.data(), static_cast<int32_t>(domain.size()),
                               buf.data(), static_cast<int32_t>(buf.size()), &info, &ec);
    // On overflow, n is the length needed, so the second attempt gets n + 1 bytes; an overflow on
    // that attempt ends the loop with false.
    if (ec == U_BUFFER_OVERFLOW_ERROR) {
      buf.assign(static_cast<std::size_t>(n) + 1, '\0');
      continue;
    }
    if (U_FAILURE(ec)) return false;
    // Hyphen, empty-label and DNS-length errors are masked out; any other flagged error fails the
    // domain.
    if ((info.errors & ~kIgnoredErrors) != 0) return false;
    buf.resize(static_cast<std::size_t>(n));
    out = std::move(buf);
    return !out.empty();
  }
  return false;
}

}  // namespace tarmel::url::detail
