/*
 * Writes the update check result as a flat JSON object. It also reads the manifest's platform
 * table into a map and looks up the entry for this build's platform key.
 */
#include "model/update_json.hpp"

#include "model/json_fields.hpp"

namespace tarmel {

json::Value update_info_to_json(const UpdateCheckResult& info) {
  json::Object o;
  o.reserve(12);
  put_string_field(o, "current_version", info.current_version);
  put_string_field(o, "latest_version", info.latest_version);
  put_string_field(o, "min_supported_version", info.min_supported_version);
  put_bool_field(o, "update_available", info.update_available);
  put_bool_field(o, "force_update", info.force_update);
  put_string_field(o, "published_at", info.published_at);
  put_string_field(o, "notes_en", info.notes_en);
  put_string_field(o, "notes_vi", info.notes_vi);
  put_string_field(o, "download_url", info.download_url);
  put_string_field(o, "sha256", info.sha256);
  // The cast selects Value's unsigned long long constructor. No put_ helper is used for this
  // member.
  o.insert("size_bytes", json::Value(static_cast<unsigned long long>(info.size_bytes)));
  put_string_field(o, "platform_key", info.platform_key);
  return json::Value(std::move(o));
}

json::Result<PlatformAssets> platform_assets_from_slice(std::string_view bytes) {
  return json::read_slice<PlatformAssets>(bytes);
}

const PlatformAsset* find_platform_asset(const PlatformAssets& assets) {
  // The map is keyed by std::string with the default hash, so the key is built as a string. The
  // lookup is an exact, case-sensitive match.
  auto it = assets.find(std::string(kUpdatePlatformKey));
  // The returned pointer points into the map and stays valid only while the map exists and is not
  // modified.
  return it == assets.end() ? nullptr : &it->second;
}

}  // namespace tarmel
