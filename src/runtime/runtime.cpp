#include "runtime/runtime.hpp"

namespace tarmel::runtime {

Runtime::Runtime()
    : io_(static_cast<int>(kWorkerThreads)),
      guard_(boost::asio::make_work_guard(io_)),
      blocking_(kBlockingThreads) {
  workers_.reserve(kWorkerThreads);
  try {
    for (unsigned i = 0; i < kWorkerThreads; ++i) {
      workers_.emplace_back([this] { io_.run(); });
    }
  } catch (...) {
    stop();
    throw;
  }
}

Runtime::~Runtime() {
  stop();
}

void Runtime::stop() {
  guard_.reset();
  io_.stop();
  for (auto& t : workers_) {
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  }
  workers_.clear();
  blocking_.stop();
  blocking_.join();
}

}  // namespace tarmel::runtime
