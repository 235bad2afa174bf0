#pragma once
// Host parsing and serialisation: domains (with IDNA), IPv4, IPv6 and opaque hosts.

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "url/url.hpp"

namespace tarmel::url::detail {

struct ParsedHost {
  HostKind kind;
  std::string text;  // serialised form
};

// The host parser: `input` as found between the authority's "@" and the port or path.
// `opaque` is true for non-special schemes.
Result<ParsedHost> parse_host(std::string_view input, bool opaque);

// UTS #46 ToASCII with the URL Standard's options (non-transitional, CheckHyphens off,
// CheckBidi and CheckJoiners on, STD3 rules and DNS length checks off). None on failure.
// `domain` must be valid UTF-8.
bool domain_to_ascii(std::string_view domain, std::string& out);

}  // namespace tarmel::url::detail
