#include "http_client/detail/engine_core.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <new>
#include <stdexcept>

#include "base/text.hpp"
#include "http_client/header_check.hpp"

namespace asio = boost::asio;

namespace tarmel::http_client::detail {
namespace {

// libcurl's process-wide set-up, done once before the first multi handle.
void global_init_once() {
  static const bool done = [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      throw std::runtime_error("curl_global_init failed");
    return true;
  }();
  (void)done;
}

void check_multi(CURLMcode rc) {
  if (rc == CURLM_OUT_OF_MEMORY) throw std::bad_alloc();
  if (rc != CURLM_OK && rc != CURLM_BAD_SOCKET) {
    throw std::runtime_error(std::string("libcurl multi handle: ") + curl_multi_strerror(rc));
  }
}

}  // namespace

EngineCore::EngineCore(asio::any_io_executor executor, ClientSettings settings)
    : settings_(std::move(settings)), strand_(asio::make_strand(executor)), timer_(strand_) {
  global_init_once();
  multi_.reset(curl_multi_init());
  if (!multi_) throw std::bad_alloc();
  CURLM* m = multi_.get();
  bool ok =
      curl_multi_setopt(m, CURLMOPT_SOCKETFUNCTION, &EngineCore::on_socket) == CURLM_OK &&
      curl_multi_setopt(m, CURLMOPT_SOCKETDATA, static_cast<void*>(this)) == CURLM_OK &&
      curl_multi_setopt(m, CURLMOPT_TIMERFUNCTION, &EngineCore::on_timer) == CURLM_OK &&
      curl_multi_setopt(m, CURLMOPT_TIMERDATA, static_cast<void*>(this)) == CURLM_OK &&
      curl_multi_setopt(m, CURLMOPT_MAXCONNECTS, settings_.max_cached_connections) == CURLM_OK &&
      curl_multi_setopt(m, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_NOTHING)) == CURLM_OK;
  if (!ok) throw std::runtime_error("libcurl refused the multi handle settings");
}

EngineCore::~EngineCore() {
  // Detach every transfer first, then let libcurl close its cached connections (through
  // on_close_socket, while the watch table still exists).
  for (auto& [raw, t] : transfers_) {
    if (t->active) curl_multi_remove_handle(multi_.get(), t->easy.get());
    t->active = false;
  }
  multi_.reset();
  for (auto& [fd, w] : watches_) {
    boost::system::error_code ignored;
    if (w->owned) {
      w->descriptor.close(ignored);
    } else {
      (void)w->descriptor.release();
    }
  }
}

void EngineCore::start(WireRequest request, std::shared_ptr<BodySink> sink,
                       asio::any_completion_handler<void(TransferResult)> handler) {
  auto t = std::make_shared<Transfer>();
  t->request = std::move(request);
  t->sink = std::move(sink);
  t->handler.emplace(std::move(handler));
  auto slot = asio::get_associated_cancellation_slot(*t->handler);
  if (slot.is_connected()) {
    std::weak_ptr<Transfer> weak_t = t;
    std::weak_ptr<EngineCore> weak_self = weak_from_this();
    slot.assign([weak_t, weak_self](asio::cancellation_type) {
      auto tt = weak_t.lock();
      auto self = weak_self.lock();
      if (!tt || !self) return;
      tt->abort_requested = true;
      asio::post(self->strand_, [self, tt] { self->abort_on_strand(tt); });
    });
  }
  if (t->sink) {
    std::weak_ptr<Transfer> weak_t = t;
    std::weak_ptr<EngineCore> weak_self = weak_from_this();
    t->sink->on_start([weak_t, weak_self] {
      auto self = weak_self.lock();
      if (!self) return;
      asio::post(self->strand_, [weak_t, self] {
        if (auto tt = weak_t.lock()) self->release_held(tt);
      });
    });
  }
  // Runs at once when the strand is free: no hop to another thread for the common case.
  asio::dispatch(strand_, [self = shared_from_this(), t] { self->start_on_strand(t); });
}

void EngineCore::abort_all() {
  asio::post(strand_, [self = shared_from_this()] {
    std::vector<std::shared_ptr<Transfer>> all;
    for (auto& [raw, t] : self->transfers_) all.push_back(t);
    for (auto& t : all) self->abort_on_strand(t);
  });
}

void EngineCore::start_on_strand(const std::shared_ptr<Transfer>& t) {
  if (t->abort_requested) {
    t->result.status = TransferStatus::cancelled;
    complete(t);
    return;
  }
  if (!headers_are_valid(t->request.headers)) {
    t->result.status = TransferStatus::invalid_request;
    t->result.detail = "invalid header name or value";
    complete(t);
    return;
  }
  if (auto problem = framing_problem(t->request)) {
    // Refused before anything is written: a framing that disagrees with the body would
    // corrupt the next request on the same connection.
    t->result.status = TransferStatus::bad_framing;
    t->result.detail = std::move(*problem);
    complete(t);
    return;
  }
  transfers_.emplace(t.get(), t);
  if (!launch_hop(t)) {
    transfers_.erase(t.get());
    complete(t);
  }
}

bool EngineCore::launch_hop(const std::shared_ptr<Transfer>& t) {
  if (!configure_transfer(*t, settings_, &EngineCore::on_open_socket, &EngineCore::on_close_socket,
                          &EngineCore::on_before_request, this)) {
    t->result.status =
        t->redirects > 0 ? TransferStatus::redirect_failed : TransferStatus::invalid_request;
    t->result.detail = "libcurl refused the request settings";
    if (t->redirects > 0) t->result.failed_url = t->request.url;
    return false;
  }
  t->engine_turn = &turn_;
  t->hop_start = mono_now();
  if (t->redirects == 0) t->result.start = t->hop_start;
  CURLMcode rc = curl_multi_add_handle(multi_.get(), t->easy.get());
  if (rc != CURLM_OK) {
    t->result.status = TransferStatus::invalid_request;
    t->result.detail = curl_multi_strerror(rc);
    return false;
  }
  t->active = true;
  // libcurl asks for a call at once when a transfer is added: made here, the request goes
  // out without a trip through the runtime's queue first.
  if (kick_due_) {
    kick_due_ = false;
    socket_action(CURL_SOCKET_TIMEOUT, 0);
  }
  return true;
}

void EngineCore::abort_on_strand(const std::shared_ptr<Transfer>& t) {
  auto it = transfers_.find(t.get());
  if (it == transfers_.end()) return;  // finished already, or not started yet
  if (t->active) {
    check_multi(curl_multi_remove_handle(multi_.get(), t->easy.get()));
    t->active = false;
  }
  t->result.status = TransferStatus::cancelled;
  t->result.end = mono_now();
  transfers_.erase(it);
  complete(t);
}

void EngineCore::complete(const std::shared_ptr<Transfer>& t) {
  if (!t->handler) return;
  auto handler = std::move(*t->handler);
  t->handler.reset();
  TransferResult result = std::move(t->result);
  // The easy handle can go now; libcurl no longer refers to it.
  t->easy.reset();
  t->header_lines.reset();
  t->sink.reset();
  // Leave this strand first (the caller must never resume inside its call chain), then
  // hand the result to the caller's own executor. Deferred: it stays on this thread.
  asio::defer(strand_.get_inner_executor(),
              [handler = std::move(handler), result = std::move(result)]() mutable {
                auto executor = asio::get_associated_executor(handler);
                asio::dispatch(asio::bind_executor(
                    executor, [handler = std::move(handler), result = std::move(result)]() mutable {
                      asio::get_associated_cancellation_slot(handler).clear();
                      std::move(handler)(std::move(result));
                    }));
              });
}

void EngineCore::finish(Transfer& t, CURLcode code) {
  // A redirect hop ended in its body has all the engine wants of it.
  if (t.redirect_body_cut && code == CURLE_WRITE_ERROR) code = CURLE_OK;
  collect_transfer_info(t, code);
  remember_certificate(t);
  check_multi(curl_multi_remove_handle(multi_.get(), t.easy.get()));
  t.active = false;
  auto it = transfers_.find(&t);
  if (it == transfers_.end()) return;
  auto keep = it->second;
  if (is_stale_connection_failure(t, code)) {
    // As curl does for a connection that died while idle: once more on a new one.
    reset_for_next_hop(t);
    t.fresh_connect = true;
    if (launch_hop(keep)) return;
  } else if (prepare_redirect(t, settings_.max_redirects)) {
    reset_for_next_hop(t);
    if (launch_hop(keep)) return;
  }
  transfers_.erase(&t);
  complete(keep);
}

void EngineCore::remember_certificate(Transfer& t) {
  curl_socket_t fd = CURL_SOCKET_BAD;
  if (curl_easy_getinfo(t.easy.get(), CURLINFO_ACTIVESOCKET, &fd) != CURLE_OK ||
      fd == CURL_SOCKET_BAD)
    return;
  auto it = watches_.find(fd);
  if (it == watches_.end() || !it->second->owned) return;
  Watch& w = *it->second;
  if (t.result.cert_der_length) {
    w.cert_der_length = t.result.cert_der_length;
    w.cert_subject = t.result.cert_subject;
  } else if (t.hop_reused) {
    t.result.cert_der_length = w.cert_der_length;
    t.result.cert_subject = w.cert_subject;
  }
}

void EngineCore::read_done_transfers() {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    void* priv = nullptr;
    CURL* easy = msg->easy_handle;
    CURLcode code = msg->data.result;
    if (curl_easy_getinfo(easy, CURLINFO_PRIVATE, &priv) != CURLE_OK || priv == nullptr) {
      check_multi(curl_multi_remove_handle(multi_.get(), easy));
      continue;
    }
    finish(*static_cast<Transfer*>(priv), code);
  }
}

void EngineCore::socket_action(curl_socket_t fd, int events) {
  int running = 0;
  ++turn_;
  check_multi(curl_multi_socket_action(multi_.get(), fd, events, &running));
  read_done_transfers();
  end_redirect_hops();
  resume_paused();
}

void EngineCore::end_redirect_hops() {
  std::vector<std::shared_ptr<Transfer>> waiting;
  for (auto& [raw, t] : transfers_) {
    if (t->active && t->redirect_hop) waiting.push_back(t);
  }
  for (auto& t : waiting) {
    // Still the same hop, not followed meanwhile: its body has not ended with its head's
    // turn. It is not waited for; removing the hop unfinished closes its connection.
    if (t->active && t->redirect_hop && transfers_.contains(t.get())) finish(*t, CURLE_OK);
  }
}

void EngineCore::release_held(const std::shared_ptr<Transfer>& t) {
  if (!t->held) return;
  t->held = false;
  t->paused = true;
  resume(t);
}

void EngineCore::resume_paused() {
  for (auto& [raw, t] : transfers_) {
    if (!t->paused || t->held || t->resume_posted) continue;
    t->resume_posted = true;
    asio::post(strand_, [weak = weak_from_this(), t = t] {
      if (auto self = weak.lock()) self->resume(t);
    });
  }
}

void EngineCore::resume(const std::shared_ptr<Transfer>& t) {
  t->resume_posted = false;
  if (!t->paused || t->held || !t->active || !transfers_.contains(t.get())) return;
  t->paused = false;
  ++turn_;
  // What libcurl held is handed over at once, within this call (it may pause again).
  const CURLcode code = curl_easy_pause(t->easy.get(), CURLPAUSE_CONT);
  if (code != CURLE_OK) {
    // Our own callback refused a piece (a bound passed, an abort): the transfer ends here.
    finish(*t, code);
  } else {
    read_done_transfers();
  }
  end_redirect_hops();
  resume_paused();
}

int EngineCore::on_timer(CURLM*, long timeout_ms, void* userp) {
  auto* self = static_cast<EngineCore*>(userp);
  if (!self->multi_) return 0;  // shutting down
  // libcurl tolerates being woken early or for nothing, so a running timer that ends no
  // earlier than now and no later than asked is left alone (re-arming costs a system call
  // per request); when it ends, the time libcurl last asked for is armed again, because
  // libcurl does not repeat a request for the same instant.
  if (timeout_ms < 0) {
    self->curl_due_.reset();
    return 0;
  }
  if (timeout_ms == 0) {
    // One pending call serves every request for one made at once.
    self->curl_due_.reset();
    if (self->kick_due_) return 0;
    self->kick_due_ = true;
    asio::defer(self->strand_, [weak = self->weak_from_this()] {
      auto s = weak.lock();
      if (!s || !s->kick_due_) return;
      s->kick_due_ = false;
      s->socket_action(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
  }
  const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  self->curl_due_ = due;
  if (self->timer_armed_ && self->timer_due_ <= due) return 0;
  self->arm_timer(due);
  return 0;
}

void EngineCore::arm_timer(std::chrono::steady_clock::time_point due) {
  timer_armed_ = true;
  timer_due_ = due;
  timer_.expires_at(due);
  timer_.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
    auto s = weak.lock();
    if (!s || ec == asio::error::operation_aborted) return;
    s->timer_armed_ = false;
    s->socket_action(CURL_SOCKET_TIMEOUT, 0);
    if (!s->timer_armed_ && s->curl_due_ && *s->curl_due_ > std::chrono::steady_clock::now()) {
      s->arm_timer(*s->curl_due_);
    }
  });
}

int EngineCore::on_socket(CURL*, curl_socket_t fd, int what, void* userp, void*) {
  auto* self = static_cast<EngineCore*>(userp);
  try {
    self->update_watch(fd, what);
  } catch (const std::exception&) {
    return -1;  // libcurl fails the transfers on this socket
  }
  return 0;
}

void EngineCore::update_watch(curl_socket_t fd, int what) {
  auto it = watches_.find(fd);
  if (what == CURL_POLL_REMOVE) {
    if (it == watches_.end()) return;
    auto w = it->second;
    w->wanted = 0;
    if (!w->owned) {
      // Not ours: stop watching before libcurl closes it.
      detach(*w);
      watches_.erase(it);
    }
    return;
  }
  std::shared_ptr<Watch> w;
  if (it == watches_.end()) {
    w = std::make_shared<Watch>(strand_);
    w->fd = fd;
    w->descriptor.assign(fd);
    watches_.emplace(fd, w);
  } else {
    w = it->second;
  }
  w->wanted = what;
  if (multi_) arm(w);
}

void EngineCore::arm(const std::shared_ptr<Watch>& w) {
  if (w->closed) return;
  using base = asio::posix::descriptor_base;
  auto on_ready = [weak = weak_from_this(), w](bool read) {
    return [weak, w, read](const boost::system::error_code& ec) {
      (read ? w->read_armed : w->write_armed) = false;
      auto self = weak.lock();
      if (!self || w->closed || ec == asio::error::operation_aborted) return;
      const int flag = read ? CURL_POLL_IN : CURL_POLL_OUT;
      if ((w->wanted & flag) == 0) return;  // libcurl changed its mind meanwhile
      int events = ec ? CURL_CSELECT_ERR : (read ? CURL_CSELECT_IN : CURL_CSELECT_OUT);
      self->socket_action(w->fd, events);
      if (!ec) self->arm(w);
    };
  };
  if ((w->wanted & CURL_POLL_IN) && !w->read_armed) {
    w->read_armed = true;
    w->descriptor.async_wait(base::wait_read, on_ready(true));
  }
  if ((w->wanted & CURL_POLL_OUT) && !w->write_armed) {
    w->write_armed = true;
    w->descriptor.async_wait(base::wait_write, on_ready(false));
  }
}

curl_socket_t EngineCore::on_open_socket(void* userp, curlsocktype purpose,
                                         curl_sockaddr* address) {
  auto* self = static_cast<EngineCore*>(userp);
  if (purpose != CURLSOCKTYPE_IPCXN || !self->multi_) return CURL_SOCKET_BAD;
  if (address->family != AF_INET && address->family != AF_INET6) return CURL_SOCKET_BAD;
  int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd < 0) return CURL_SOCKET_BAD;
  try {
    // libcurl closes a socket it gives up on while connecting (an aborted transfer) without
    // the close callback, so an entry may still sit under this number. It watches a closed
    // socket: let it go without closing the number, which is the new socket's now.
    if (auto stale = self->watches_.find(fd); stale != self->watches_.end()) {
      detach(*stale->second);
      self->watches_.erase(stale);
    }
    auto w = std::make_shared<Watch>(self->strand_);
    w->fd = fd;
    w->owned = true;
    w->descriptor.assign(fd);
    // A stale borrowed entry under the same number cannot exist: those are released
    // before libcurl closes them.
    self->watches_[fd] = std::move(w);
  } catch (const std::exception&) {
    ::close(fd);
    return CURL_SOCKET_BAD;
  }
  return fd;
}

namespace {

// "ip port ip port" of a socket's peer and own end; "" when either is unknown.
std::string socket_ends(curl_socket_t fd) {
  auto text = [](const sockaddr_storage& a) -> std::string {
    char ip[INET6_ADDRSTRLEN] = {};
    if (a.ss_family == AF_INET) {
      const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
      if (!::inet_ntop(AF_INET, &v4.sin_addr, ip, sizeof ip)) return "";
      return std::string(ip) + " " + std::to_string(ntohs(v4.sin_port));
    }
    if (a.ss_family == AF_INET6) {
      const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
      if (!::inet_ntop(AF_INET6, &v6.sin6_addr, ip, sizeof ip)) return "";
      return std::string(ip) + " " + std::to_string(ntohs(v6.sin6_port));
    }
    return "";
  };
  sockaddr_storage peer{};
  sockaddr_storage own{};
  socklen_t peer_len = sizeof peer;
  socklen_t own_len = sizeof own;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &own_len) != 0)
    return "";
  std::string p = text(peer);
  std::string o = text(own);
  return p.empty() || o.empty() ? "" : p + " " + o;
}

}  // namespace

int EngineCore::on_before_request(void* clientp, char* peer_ip, char* local_ip, int peer_port,
                                  int local_port) {
  auto* t = static_cast<Transfer*>(clientp);
  auto* self = static_cast<EngineCore*>(t->socket_owner);
  // Called again within one hop: the connection ended with no answer after the request
  // went out, and libcurl would send it once more. The server may have read it whole (a
  // POST made twice), so the hop fails instead; only a request of which no byte was written
  // goes out again. Except once for a redirect's follow-up of a method that may be repeated:
  // the connection it reused is the one the redirect came on, which the server closed after
  // that answer; curl sends it again on a new connection too.
  if (request_bytes_written(*t) > 0) {
    if (t->redirects > 0 && !t->follow_up_resent && is_idempotent_method(t->request.method)) {
      t->follow_up_resent = true;
      return CURL_PREREQFUNC_OK;
    }
    t->resend_refused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  // Over TLS the server may send records of its own between answers (session tickets), so
  // only a plain connection is looked at; a stale TLS one fails and is retried.
  long connects = 0;
  if (self == nullptr || !starts_with_ignore_ascii_case(t->request.url, "http://") ||
      curl_easy_getinfo(t->easy.get(), CURLINFO_NUM_CONNECTS, &connects) != CURLE_OK ||
      connects > 0 || peer_ip == nullptr || local_ip == nullptr)
    return CURL_PREREQFUNC_OK;  // a new connection: the server has said nothing yet
  const std::string ends = std::string(peer_ip) + " " + std::to_string(peer_port) + " " + local_ip +
                           " " + std::to_string(local_port);
  for (auto& [fd, w] : self->watches_) {
    if (!w->owned || w->closed) continue;
    if (w->ends.empty()) w->ends = socket_ends(fd);
    if (w->ends != ends) continue;
    char byte = 0;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      t->stale_connection = true;
      return CURL_PREREQFUNC_ABORT;
    }
    break;
  }
  return CURL_PREREQFUNC_OK;
}

void EngineCore::detach(Watch& w) {
  boost::system::error_code ignored;
  w.descriptor.cancel(ignored);
  (void)w.descriptor.release();
  w.closed = true;
}

int EngineCore::on_close_socket(void* userp, curl_socket_t fd) {
  auto* self = static_cast<EngineCore*>(userp);
  auto it = self->watches_.find(fd);
  if (it == self->watches_.end() || !it->second->owned) return ::close(fd);
  auto w = it->second;
  self->watches_.erase(it);
  w->closed = true;
  boost::system::error_code ec;
  w->descriptor.close(ec);
  return ec ? -1 : 0;
}

}  // namespace tarmel::http_client::detail
