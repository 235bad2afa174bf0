#pragma once
// The parser's failure texts, as they reach the user inside the callers' messages.

namespace tarmel::url::errors {

inline constexpr const char* kEmptyHost = "empty host";
inline constexpr const char* kIdna = "invalid international domain name";
inline constexpr const char* kInvalidPort = "invalid port number";
inline constexpr const char* kInvalidIpv4 = "invalid IPv4 address";
inline constexpr const char* kInvalidIpv6 = "invalid IPv6 address";
inline constexpr const char* kInvalidDomainCharacter = "invalid domain character";
inline constexpr const char* kRelativeWithoutBase = "relative URL without a base";
inline constexpr const char* kRelativeWithOpaqueBase = "relative URL with a cannot-be-a-base base";
inline constexpr const char* kOverflow = "URLs more than 4 GB are not supported";

}  // namespace tarmel::url::errors
