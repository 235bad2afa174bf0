#pragma once
// One exchange inside the engine: its easy handle, the request it keeps alive for libcurl,
// the response as it arrives, and the caller's completion handler.

#include <curl/curl.h>

#include <atomic>
#include <boost/asio/any_completion_handler.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/large_buffer.hpp"
#include "http_client/body_sink.hpp"
#include "http_client/client_settings.hpp"
#include "http_client/detail/curl_handles.hpp"
#include "http_client/detail/head_lines.hpp"
#include "http_client/transfer_result.hpp"
#include "http_client/wire_request.hpp"

namespace tarmel::http_client::detail {

// Bytes of a redirect's body read (and dropped) to keep its connection for the next hop; past
// them the hop is cut and its connection closed.
inline constexpr std::size_t kRedirectBodyRead = 64 * 1024;

// Body bytes one exchange hands over in one turn of the engine, about: past them the exchange
// pauses and goes on in a later turn, after what waits for the engine meanwhile. libcurl does not
// decode, so what it holds while an exchange is paused is at most one read.
inline constexpr std::size_t kBytesPerTurn = 4u << 20;
// Pieces one exchange hands over in one turn, at most: each piece costs a call whatever its size,
// so a body of tiny chunks pauses after as many pieces as a turn of large ones holds (libcurl hands
// a body over in pieces of up to 16 KiB). While paused, libcurl keeps the rest of its read as one
// text and hands it over joined, in large pieces.
inline constexpr std::size_t kPiecesPerTurn = kBytesPerTurn / (16u << 10);

// Bytes libcurl reads from a connection at once. libcurl undoes the chunked framing of a whole
// read in one call on the strand, and its cost grows with the chunks in it, not the bytes: a read
// of 1-byte chunks costs about a hundred times one large chunk. 64 KiB holds a turn of the
// smallest chunks under a millisecond and costs a large answer no more than larger reads did.
inline constexpr long kReadSize = 64L << 10;

struct Transfer {
  WireRequest request;
  // Optional because this Boost's any_completion_handler cannot be move-assigned safely;
  // it is only ever move-constructed (emplace).
  std::optional<boost::asio::any_completion_handler<void(TransferResult)>> handler;
  std::atomic<bool> abort_requested{false};
  bool active = false;  // added to the multi handle (strand only)

  EasyHandle easy;
  HeaderList header_lines;
  char error_buffer[CURL_ERROR_SIZE] = {};

  // When set, the head and the body pieces go here as they arrive (see BodySink).
  std::shared_ptr<BodySink> sink;
  bool head_delivered = false;

  TransferResult result;
  // The body as it arrives (without a sink); it becomes result.body when the hop completes.
  GrowingBytes body;
  // The exchange follows redirects itself, one hop (one easy handle) at a time.
  long redirects = 0;       // hops after the first so far
  long connects = 0;        // new connections over every hop so far
  MonoInstant hop_start{};  // when the current hop was handed to libcurl
  bool hop_reused = false;  // the current hop made no new connection
  // The hop's heads and trailers, as libcurl hands them over.
  HeadLines head_lines;
  bool head_too_large = false;
  bool out_of_memory = false;
  // The engine the sockets belong to (the check before a request is written looks there).
  void* socket_owner = nullptr;
  // The reused connection of this hop held bytes nobody asked for, or its end, before the
  // request was written: the hop was stopped with nothing sent.
  bool stale_connection = false;
  // Bytes of this hop's request were written on a connection that then ended without an
  // answer; libcurl wanted to send the request again on another connection, which was
  // refused (the server may have acted on it already).
  bool resend_refused = false;
  // The hop is the one retry after a stale reused connection: it opens a new connection.
  bool fresh_connect = false;

  // The engine's turn counter, and the bytes and pieces (of its body and trailers) this hop handed
  // over in the turn it last counted.
  const std::uint64_t* engine_turn = nullptr;
  std::uint64_t counted_turn = 0;
  std::size_t turn_bytes = 0;
  std::size_t turn_pieces = 0;
  // libcurl holds what this hop would have handed over; the engine goes on with it later.
  bool paused = false;
  bool resume_posted = false;
  // The sink answered `full`: the hop waits until the sink calls its resume.
  bool held = false;

  // The hop's head is a redirect: its body is dropped unread.
  bool redirect_hop = false;
  std::size_t redirect_body_bytes = 0;
  // The hop was ended in its body (too much of it came): it counts as complete.
  bool redirect_body_cut = false;
  // The hop is a redirect's follow-up that libcurl was let send once more, on a new connection,
  // after the reused one ended with no answer.
  bool follow_up_resent = false;
};

// Creates and sets up the easy handle of `t` for its request. The socket open/close
// callbacks get `socket_owner` as their user data; `before_request` gets `t` (with
// `socket_owner` in it) once the connection is there and before the request is written.
// False when libcurl refused a setting.
bool configure_transfer(Transfer& t, const ClientSettings& settings,
                        curl_opensocket_callback open_socket,
                        curl_closesocket_callback close_socket, curl_prereq_callback before_request,
                        void* socket_owner);

// GET, HEAD, PUT, DELETE, OPTIONS and TRACE: sending one twice does what sending it once does.
bool is_idempotent_method(std::string_view method);

// Bytes of the current hop's request that were written to a connection (0 when none).
long request_bytes_written(const Transfer& t);

// True when a hop that failed should be made once more on a new connection: it had reused
// a connection that turned out stale (the server had closed it, or had sent something
// nobody asked for) before any byte of the request was written.
bool is_stale_connection_failure(const Transfer& t, CURLcode code);

// Fills the result of a finished transfer from libcurl's report (before it is removed
// from the multi handle).
void collect_transfer_info(Transfer& t, CURLcode code);

// After a hop that completed: when its answer is a redirect to follow, turns `t.request`
// into the next hop's request and gives true; gives false when the answer is the final one
// or the redirect cannot be followed (then `t.result` holds that failure).
bool prepare_redirect(Transfer& t, long max_redirects);

// Resets the per-hop parts of `t.result` before the next hop starts.
void reset_for_next_hop(Transfer& t);

// The status of a failed transfer, from libcurl's code and what had arrived.
TransferStatus classify_failure(CURLcode code, const Transfer& t);

// Length in bytes of the DER form of a certificate given as PEM text; none when the text
// holds no well-formed PEM block.
std::optional<std::size_t> pem_der_length(std::string_view pem);

}  // namespace tarmel::http_client::detail
