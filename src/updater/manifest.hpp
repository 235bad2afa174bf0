#pragma once
// The published update manifest and what a check makes of it.

#include <string>
#include <string_view>

#include "json/error.hpp"
#include "json/record.hpp"
#include "model/update.hpp"
#include "model/update_json.hpp"

namespace tarmel::updater {

struct UpdateManifest {
  std::string app;  // read and not used
  std::string version;
  std::string min_supported_version;
  std::string published_at;
  std::string notes_en;
  std::string notes_vi;
  PlatformAssets platforms;
};

// The manifest document: an object (members in any order, unknown ones skipped) or an array
// of the seven values in declaration order.
json::Result<UpdateManifest> read_manifest(std::string_view bytes);

// The check's result for this build (`current_version`) and this platform.
UpdateCheckResult evaluate_manifest(const UpdateManifest& manifest,
                                    std::string_view current_version);

}  // namespace tarmel::updater

namespace tarmel::json {

template <>
struct RecordTraits<updater::UpdateManifest> {
  using M = updater::UpdateManifest;
  static constexpr std::string_view expecting = "struct UpdateManifest";
  static constexpr auto fields = json::fields(
      field<&M::app>("app", defaulted), field<&M::version>("version"),
      field<&M::min_supported_version>("min_supported_version", defaulted),
      field<&M::published_at>("published_at", defaulted),
      field<&M::notes_en>("notes_en", defaulted), field<&M::notes_vi>("notes_vi", defaulted),
      field<&M::platforms>("platforms", defaulted));
};

}  // namespace tarmel::json
