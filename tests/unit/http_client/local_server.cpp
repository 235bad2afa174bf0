#include "http_client/local_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace tarmel::http_client::testing {
namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// send may write fewer bytes than asked, so this loops from the offset. MSG_NOSIGNAL makes a write
// to a closed peer return an error instead of raising SIGPIPE. An error or a zero-byte write gives
// false.
bool write_all(int fd, const std::string& bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string SeenRequest::method() const {
  return head.substr(0, head.find(' '));
}

std::string SeenRequest::target() const {
  // For "GET /a HTTP/1.1", a is 4 and the result is "/a".
  auto a = head.find(' ') + 1;
  return head.substr(a, head.find(' ', a) - a);
}

std::vector<std::string> SeenRequest::header_lines() const {
  std::vector<std::string> lines;
  // The search starts at the end of the request line, so that line is never returned. The last
  // header runs to the end of head, which has no trailing CR LF.
  std::size_t pos = head.find("\r\n");
  while (pos != std::string::npos) {
    std::size_t next = head.find("\r\n", pos + 2);
    lines.push_back(
        head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2));
    pos = next;
  }
  return lines;
}

std::vector<std::string> SeenRequest::header_values(const std::string& name) const {
  std::vector<std::string> values;
  for (const auto& line : header_lines()) {
    auto colon = line.find(':');
    // Both names are lowercased before comparing, and lines without a colon are skipped. Only
    // leading spaces are stripped, so "Content-Length:  12" gives "12".
    if (colon == std::string::npos || lower(line.substr(0, colon)) != lower(name)) continue;
    auto v = line.substr(colon + 1);
    v.erase(0, v.find_first_not_of(' '));
    values.push_back(v);
  }
  return values;
}

int unused_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // The same exception covers a failed socket, bind or getsockname.
    throw std::runtime_error("no free port");
  }
  ::close(fd);
  // Binding port 0 made the kernel choose one; getsockname read it back into addr.
  return ntohs(addr.sin_port);
}

std::string http_answer(const std::string& status, const std::string& body,
                        const std::vector<std::string>& headers) {
  std::string out = "HTTP/1.1 " + status + "\r\n";
  for (const auto& h : headers) out += h + "\r\n";
  // Content-Length is always added, computed from body, after any extra header lines.
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  out += body;
  return out;
}

LocalServer::LocalServer(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0)
    throw std::runtime_error("bind/listen");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  // Port 0 was bound, so the real port is only known from getsockname.
  port_ = ntohs(addr.sin_port);
  // The thread starts last, after listen_fd_ and port_ are set.
  acceptor_ = std::thread([this] { accept_loop(); });
}

LocalServer::~LocalServer() {
  // stopping_ is set before the listening socket is shut down. The accept4 that then fails ends
  // the loop instead of retrying.
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  ::close(listen_fd_);
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    // Shutting down each open connection makes a worker blocked in recv get 0 and finish.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  // acceptor_ has already been joined, so no new worker is added while these are joined.
  for (auto& w : workers_) w.join();
}

std::string LocalServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<SeenRequest> LocalServer::requests() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

void LocalServer::accept_loop() {
  while (!stopping_) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    // Pre-increment makes connection numbers start at 1.
    int number = ++connections_;
    std::lock_guard lock(mutex_);
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd, number] { serve(fd, number); });
  }
}

void LocalServer::serve(int fd, int number) {
  std::string buffer;
  char chunk[65536];
  bool reset = false;
  for (;;) {
    std::size_t end;
    // Bytes after the blank line stay in buffer for the body and for any pipelined next request.
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) goto done;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    {
      SeenRequest req;
      req.head = buffer.substr(0, end);
      req.connection = number;
      buffer.erase(0, end + 4);
      auto lengths = req.header_values("content-length");
      // Without a Content-Length header the request has no body.
      std::size_t length = lengths.empty() ? 0 : std::stoul(lengths.front());
      while (buffer.size() < length) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) goto done;
        buffer.append(chunk, static_cast<std::size_t>(n));
      }
      req.body = buffer.substr(0, length);
      buffer.erase(0, length);
      {
        std::lock_guard lock(mutex_);
        seen_.push_back(req);
      }
      Answer answer = handler_(req);
      reset = answer.reset;
      auto until = std::chrono::steady_clock::now() + answer.delay;
      // The delay is waited in 5 ms steps so a stopping server is not held for the full delay.
      while (!stopping_ && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (!write_all(fd, answer.bytes) || answer.close) goto done;
      // The unasked bytes follow 50 ms after the answer, then the connection ends.
      if (!answer.unasked.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        write_all(fd, answer.unasked);
        goto done;
      }
    }
  }
done:
  ++closed_;
  // reset comes from the last answer handled. A zero-timeout SO_LINGER makes the close below send
  // RST; otherwise the connection is shut down in order.
  if (reset) {
    const linger abort_on_close{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
  } else {
    ::shutdown(fd, SHUT_RDWR);
  }
  std::lock_guard lock(mutex_);
  // The fd is removed under the lock before close, so the destructor never shuts down a descriptor
  // that is already closed or reused.
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  ::close(fd);
}

}  // namespace tarmel::http_client::testing
