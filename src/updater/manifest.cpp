/*
 * Parses the published manifest's bytes into an UpdateManifest, then compares it with this build:
 * evaluate_manifest copies the versions, notes and this platform's asset into the check result,
 * and decides whether an update is offered and whether it is forced.
 */
#include "updater/manifest.hpp"

#include "base/unicode.hpp"
#include "updater/version.hpp"

namespace tarmel::updater {

json::Result<UpdateManifest> read_manifest(std::string_view bytes) {
  return json::read_slice<UpdateManifest>(bytes);
}

UpdateCheckResult evaluate_manifest(const UpdateManifest& manifest,
                                    std::string_view current_version) {
  UpdateCheckResult r;
  r.current_version = std::string(current_version);
  r.latest_version = manifest.version;
  r.min_supported_version = std::string(trim(manifest.min_supported_version));
  r.published_at = manifest.published_at;
  r.notes_en = manifest.notes_en;
  r.notes_vi = manifest.notes_vi;
  if (const PlatformAsset* asset = find_platform_asset(manifest.platforms)) {
    r.download_url = asset->url;
    r.sha256 = asset->sha256;
    r.size_bytes = asset->size_bytes;
  }
  const VersionTriple current = parse_version(current_version);
  // Without an asset for this platform nothing is offered, however new the manifest's version is.
  r.update_available = !r.download_url.empty() && parse_version(manifest.version) > current;
  // A minimum is only enforced when a newer package is offered.
  r.force_update = r.update_available && !r.min_supported_version.empty() &&
                   parse_version(r.min_supported_version) > current;
  return r;
}

}  // namespace tarmel::updater
