#pragma once
// JSON forms of the update check: the result shown to the interface and the manifest's
// platform table.

#include <string_view>

#include "json/record.hpp"
#include "json/value.hpp"
#include "model/update.hpp"

namespace tarmel::json {

template <>
struct RecordTraits<PlatformAsset> {
  static constexpr std::string_view expecting = "struct PlatformAsset";
  static constexpr auto fields =
      json::fields(field<&PlatformAsset::url>("url"), field<&PlatformAsset::sha256>("sha256"),
                   field<&PlatformAsset::size_bytes>("size_bytes", defaulted));
};

}  // namespace tarmel::json

namespace tarmel {

// The twelve members in order, none ever null.
json::Value update_info_to_json(const UpdateCheckResult& info);

// The manifest's "platforms" object as a whole document of bytes. Inside a manifest reader a
// field of type PlatformAssets reads the same way (json::read). A repeated key keeps the
// later value; a malformed entry under any key fails the whole read.
json::Result<PlatformAssets> platform_assets_from_slice(std::string_view bytes);

// This platform's entry (kUpdatePlatformKey, exact match), or none.
const PlatformAsset* find_platform_asset(const PlatformAssets& assets);

}  // namespace tarmel
