#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the tests: one thread per connection, keep-alive,
// and a handler that writes the raw answer bytes. It records every request it read.

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarmel::http_client::testing {

struct SeenRequest {
  std::string head;  // request line and header lines, CR LF separated, without the blank line
  std::string body;
  int connection = 0;  // which accepted connection (1-based) carried it

  std::string method() const;
  std::string target() const;
  // Every header line of the head, in order ("Name: value" as sent).
  std::vector<std::string> header_lines() const;
  // Values of every header with that name (ASCII case ignored).
  std::vector<std::string> header_values(const std::string& name) const;
};

// The handler's answer: raw bytes to write; `close` ends the connection after them.
struct Answer {
  std::string bytes;
  bool close = false;
  std::chrono::milliseconds delay{0};  // waited before writing
  // Written a moment after `bytes`, unasked, before the connection is closed.
  std::string unasked{};
  // With `close`: the connection is reset (RST) rather than closed in order.
  bool reset = false;
};

class LocalServer {
 public:
  using Handler = std::function<Answer(const SeenRequest&)>;
  explicit LocalServer(Handler handler);
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path = "/") const;
  std::vector<SeenRequest> requests() const;
  int connections() const { return connections_.load(); }
  // Connections whose peer closed them or that the server ended.
  int closed_connections() const { return closed_.load(); }

 private:
  void accept_loop();
  void serve(int fd, int number);

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> closed_{0};
  mutable std::mutex mutex_;
  std::vector<SeenRequest> seen_;
  std::vector<int> open_fds_;
  std::thread acceptor_;
  std::vector<std::thread> workers_;
};

// A loopback port nobody listens on (bound once, then released), so connecting is refused.
int unused_port();

// A plain answer with the given status line tail, extra header lines and body.
std::string http_answer(const std::string& status, const std::string& body,
                        const std::vector<std::string>& headers = {});

}  // namespace tarmel::http_client::testing
