#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/result.hpp"
#include "rpc/connection_acceptor.hpp"
#include "rpc/connection_loops.hpp"
#include "rpc/route_table.hpp"

namespace tarmel::rpc {

struct ServerLimits {
  std::size_t head_limit = 65'536;                 // bytes held while the head has not ended
  std::uint64_t body_cap = 512ull * 1024 * 1024;   // largest accepted Content-Length
  std::chrono::milliseconds head_timeout{30'000};  // the whole head must arrive by then
  // The request, head and body, is given up when no byte arrives for this long.
  std::chrono::milliseconds idle_timeout{30'000};
  // The answer is given up when the peer takes no byte of it for this long.
  std::chrono::milliseconds write_idle_timeout{30'000};
  std::chrono::milliseconds accept_backoff{50};  // pause after running out of descriptors
  // Connections that have not shown the token yet; past this, the oldest is closed once it
  // has been idle for the grace with no bytes waiting, so a crowd of idle local connections
  // cannot keep the page's own requests out (see unproven_connections.hpp).
  std::size_t max_unproven = 256;
  std::chrono::milliseconds unproven_grace{250};
  // What the heads of those connections that have begun to arrive hold together at most
  // (their room, and 4 KiB each for the rest); past it, the heads whose first byte came
  // longest ago are closed.
  std::size_t unproven_head_bytes = 8u << 20;
  // After a connection that held at least this much (request or answer), freed memory is
  // handed back to the system.
  std::size_t trim_after_bytes = 1u << 20;
  // Threads that serve connections, each a loop of its own (plus a spare one that watches
  // the accepting; see connection_acceptor.hpp).
  std::size_t connection_threads = 4;
};

// One answered request, for the optional access log. The path has no query (the page's
// query carries the token).
struct AccessRecord {
  std::string_view method;
  std::string_view path;
  std::uint16_t status;
  std::string_view user_agent;
};

struct ServerConfig {
  std::string session_token;
  std::string page_html;  // served at "/" to a request that proves the token
  RouteTable routes;
  ServerLimits limits;
  std::function<void(const AccessRecord&)> access_log;  // may be empty
  // Where large body texts are escaped ahead of the answer's writer (none: by the writer).
  boost::asio::thread_pool* escape_pool = nullptr;
};

// The loopback HTTP/1.1 server: one request per connection, one answer, then close.
// Connections are served on threads of the server's own (see connection_loops.hpp); a route
// that waits on work of the runtime (the network, the blocking pool) resumes there.
class Server {
 public:
  // Binds 127.0.0.1 on a port the system chooses and starts accepting. The failure text is
  // "Failed to bind local RPC port: " and the system's message.
  static Result<std::shared_ptr<Server>> start(std::shared_ptr<const ServerConfig> config);

  std::uint16_t port() const { return port_; }
  // Stops accepting (connections already accepted finish on their own).
  void stop();

  explicit Server(std::shared_ptr<const ServerConfig> config);
  // Ends the server's threads; connections still open are dropped.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

 private:
  std::shared_ptr<const ServerConfig> config_;
  std::unique_ptr<ConnectionLoops> loops_;
  ConnectionAcceptor acceptor_;
  std::uint16_t port_ = 0;
};

}  // namespace tarmel::rpc
