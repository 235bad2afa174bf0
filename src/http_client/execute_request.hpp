#pragma once
// Sending one request as edited: variables resolved against an optional environment, the
// URL completed, the header rows and the authorisation applied, then the send pipeline.

#include <boost/asio/awaitable.hpp>
#include <optional>

#include "base/result.hpp"
#include "env/env_ref.hpp"
#include "http_client/http_client.hpp"
#include "http_client/send_pipeline.hpp"
#include "model/collection.hpp"
#include "model/request.hpp"
#include "model/response.hpp"

namespace tarmel::http_client {

// The request in the form the pipeline sends: the target URL (build_url_with_params), the
// resolved copy of the request and its header lines (rows, then authorisation). Fails with
// the URL's texts ("URL trống — …", "URL không hợp lệ (…): …"); nothing else fails here.
Result<ResolvedSend> resolve_for_send(const ApiRequest& request, env::EnvRef env);

// One exchange of `request` with `env` (none: placeholders go out as typed). Gives the
// captured response (any status code) or the failure's text. Writes nothing.
boost::asio::awaitable<Result<ResponseRecord>> execute_request(HttpClient& client,
                                                               ApiRequest request,
                                                               std::optional<Environment> env);

}  // namespace tarmel::http_client
