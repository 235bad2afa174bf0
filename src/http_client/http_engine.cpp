#include "http_client/http_engine.hpp"

#include "http_client/detail/engine_core.hpp"

namespace tarmel::http_client {

HttpEngine::HttpEngine(boost::asio::any_io_executor executor, ClientSettings settings)
    : core_(std::make_shared<detail::EngineCore>(std::move(executor), std::move(settings))) {}

HttpEngine::~HttpEngine() {
  core_->abort_all();
}

const ClientSettings& HttpEngine::settings() const {
  return core_->settings();
}

void HttpEngine::start(WireRequest request, std::shared_ptr<BodySink> sink,
                       PerformHandler handler) {
  core_->start(std::move(request), std::move(sink), std::move(handler));
}

}  // namespace tarmel::http_client
