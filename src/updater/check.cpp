/*
 * Checks for an update by parsing the manifest address once, fetching it within 10 s with a
 * no-cache header and the 1 MiB manifest cap, then evaluating the manifest against kAppVersion. A
 * redirect is followed only when manifest_redirect_allowed accepts its target, judged against the
 * original manifest address, and local targets pass only while an override address is set. Each
 * failure becomes a user-facing text whose prefix names the stage that failed.
 */
#include "updater/check.hpp"

#include "model/bootstrap.hpp"
#include "updater/fetch.hpp"
#include "updater/manifest.hpp"
#include "updater/update_source.hpp"
#include "url/url.hpp"

namespace tarmel::updater {

boost::asio::awaitable<Result<UpdateCheckResult>> check_for_update() {
  co_return co_await check_for_update_at(manifest_url(update_url_override()));
}

boost::asio::awaitable<Result<UpdateCheckResult>> check_for_update_at(std::string url) {
  auto parsed = url::Url::parse(url);
  if (!parsed) co_return fail("Could not reach update server: invalid URL: " + parsed.error());

  const bool local_allowed = update_url_override().has_value();
  FetchOptions options{std::chrono::seconds(10),
                       {{"Cache-Control", "no-cache"}},
                       kMaxManifestBytes,
                       [manifest = *parsed, local_allowed](const url::Url& target) {
                         return manifest_redirect_allowed(manifest, target, local_allowed);
                       }};
  auto fetched = co_await fetch(*parsed, std::move(options));
  if (!fetched) co_return fail("Failed to initialize update client: " + fetched.error());
  const http_client::TransferResult& r = *fetched;

  // Without a head there is no status to judge. The status is tested before the body limit, so an
  // oversized error page is reported by its HTTP status.
  if (!r.head_received) co_return fail("Could not reach update server: " + r.detail);
  if (r.status_code < 200 || r.status_code > 299)
    co_return fail("Update server returned HTTP " + status_with_reason(r.status_code));
  // Tested ahead of the general r.ok(), so that an over-limit body gets its own text rather than
  // the transfer's detail.
  if (r.body_limit_exceeded)
    co_return fail("Invalid update manifest JSON: the manifest is larger than 1 MiB");
  if (!r.ok()) co_return fail("Invalid update manifest JSON: " + r.detail);

  auto manifest = read_manifest(r.body.view());
  if (!manifest) co_return fail("Invalid update manifest JSON: " + manifest.error().to_string());
  co_return evaluate_manifest(*manifest, kAppVersion);
}

}  // namespace tarmel::updater
