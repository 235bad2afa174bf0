#pragma once
// The update check's records: the result shown to the interface and one platform's package
// entry of the published manifest.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tarmel {

// The manifest entry this build installs from. A Linux build must never be offered another
// platform's package.
inline constexpr std::string_view kUpdatePlatformKey = "linux_x64";

struct PlatformAsset {
  std::string url;
  std::string sha256;
  std::uint64_t size_bytes = 0;

  friend bool operator==(const PlatformAsset&, const PlatformAsset&) = default;
};

// The manifest's "platforms" table; entry order is not kept, a repeated key keeps the later
// value.
using PlatformAssets = std::unordered_map<std::string, PlatformAsset>;

struct UpdateCheckResult {
  std::string current_version;
  std::string latest_version;
  std::string min_supported_version;
  bool update_available = false;
  bool force_update = false;
  std::string published_at;
  std::string notes_en;
  std::string notes_vi;
  std::string download_url;  // of this platform's entry, or empty
  std::string sha256;        // of this platform's entry, or empty
  std::uint64_t size_bytes = 0;
  std::string platform_key = std::string(kUpdatePlatformKey);
};

}  // namespace tarmel
