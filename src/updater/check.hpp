#pragma once
// The update check: fetch the manifest and compare its version with the running one.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <string>

#include "base/result.hpp"
#include "model/update.hpp"

namespace tarmel::updater {

// The largest manifest read.
inline constexpr std::size_t kMaxManifestBytes = std::size_t{1} << 20;

// Fetches the manifest from TARMEL_UPDATE_URL or the built-in address (10 s for the whole
// exchange) and evaluates it for this build and platform. Errors are the user-facing texts.
boost::asio::awaitable<Result<UpdateCheckResult>> check_for_update();

// The same against an explicit manifest address.
boost::asio::awaitable<Result<UpdateCheckResult>> check_for_update_at(std::string url);

}  // namespace tarmel::updater
