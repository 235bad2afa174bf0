#pragma once
// The multi handle and its event plumbing. Everything that touches the multi handle, the
// sockets or the transfers runs on one strand, which every exchange shares: it only moves bytes
// and settles transfers. Nothing that grows with a body runs on it (libcurl's decoding is off:
// the caller's task decodes, makes texts and parses events), an exchange that hands over more
// than kBytesPerTurn or kPiecesPerTurn pieces in one turn is paused and goes on in a later one,
// and a sink that is full holds its exchange until it has room.

#include <curl/curl.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "http_client/client_settings.hpp"
#include "http_client/detail/curl_handles.hpp"
#include "http_client/detail/transfer.hpp"

namespace tarmel::http_client::detail {

class EngineCore : public std::enable_shared_from_this<EngineCore> {
 public:
  EngineCore(boost::asio::any_io_executor executor, ClientSettings settings);
  ~EngineCore();
  EngineCore(const EngineCore&) = delete;
  EngineCore& operator=(const EngineCore&) = delete;

  const ClientSettings& settings() const { return settings_; }

  // Any thread.
  void start(WireRequest request, std::shared_ptr<BodySink> sink,
             boost::asio::any_completion_handler<void(TransferResult)> handler);
  void abort_all();

 private:
  // One socket libcurl asked us to watch. Sockets opened through the open-socket callback
  // are owned (closed here when libcurl says so); others (the resolver's wake-up pipe) are
  // only borrowed and released when libcurl stops watching them.
  struct Watch {
    explicit Watch(const boost::asio::strand<boost::asio::any_io_executor>& ex) : descriptor(ex) {}
    boost::asio::posix::stream_descriptor descriptor;
    curl_socket_t fd = CURL_SOCKET_BAD;
    bool owned = false;
    bool closed = false;
    int wanted = 0;  // CURL_POLL_IN / CURL_POLL_OUT bits
    bool read_armed = false;
    bool write_armed = false;
    // Server certificate of the connection, kept for exchanges that reuse it.
    std::optional<std::size_t> cert_der_length;
    std::string cert_subject;
    // The connection's two ends as libcurl names them ("ip port ip port"), once asked.
    std::string ends;
  };

  static int on_socket(CURL* easy, curl_socket_t fd, int what, void* userp, void* socketp);
  static int on_timer(CURLM* multi, long timeout_ms, void* userp);
  static curl_socket_t on_open_socket(void* userp, curlsocktype purpose, curl_sockaddr* address);
  static int on_close_socket(void* userp, curl_socket_t fd);
  // Before a request is written: a reused connection that already holds bytes (an answer
  // nobody asked for) or its end is stale, and the hop is stopped with nothing sent.
  static int on_before_request(void* clientp, char* peer_ip, char* local_ip, int peer_port,
                               int local_port);

  void start_on_strand(const std::shared_ptr<Transfer>& t);
  // Hands the current hop of `t` to libcurl; false (with the failure in its result) when
  // that could not be done.
  bool launch_hop(const std::shared_ptr<Transfer>& t);
  void abort_on_strand(const std::shared_ptr<Transfer>& t);
  void update_watch(curl_socket_t fd, int what);
  // Stops watching `w` without closing its descriptor; its pending waits end.
  static void detach(Watch& w);
  void arm(const std::shared_ptr<Watch>& w);
  void socket_action(curl_socket_t fd, int events);
  void arm_timer(std::chrono::steady_clock::time_point due);
  void read_done_transfers();
  // Schedules the transfers that paused in this turn (they took their share of it) to go on
  // in a later one, behind what waits for the strand meanwhile.
  void resume_paused();
  void resume(const std::shared_ptr<Transfer>& t);
  // The sink of `t` has room again: a hop it held goes on.
  void release_held(const std::shared_ptr<Transfer>& t);
  // Follows every redirect whose body did not end in the turn its head came in (the hop is
  // cut, its connection closed): a redirect's body is never waited for.
  void end_redirect_hops();
  void finish(Transfer& t, CURLcode code);
  void complete(const std::shared_ptr<Transfer>& t);
  void remember_certificate(Transfer& t);

  ClientSettings settings_;
  boost::asio::strand<boost::asio::any_io_executor> strand_;
  boost::asio::steady_timer timer_;
  bool timer_armed_ = false;
  // libcurl asked to be called at once and has not been called since.
  bool kick_due_ = false;
  std::chrono::steady_clock::time_point timer_due_{};
  // The instant libcurl last asked to be woken at, none when it asked for no timer.
  std::optional<std::chrono::steady_clock::time_point> curl_due_;
  // Counts the turns of the engine: each call into libcurl for events or a resume is one.
  std::uint64_t turn_ = 0;
  MultiHandle multi_;
  std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> watches_;
  std::unordered_map<Transfer*, std::shared_ptr<Transfer>> transfers_;
};

}  // namespace tarmel::http_client::detail
