#pragma once

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "rpc/answer.hpp"

namespace tarmel::rpc {

// A route's work: takes the request body (the bytes as received; valid while the route
// runs) and gives exactly one answer. Routes that wait on other tasks, the blocking pool
// or the network are asynchronous; the rest are plain functions.
using AsyncHandler = std::function<boost::asio::awaitable<Answer>(std::string_view body)>;
using SyncHandler = std::function<Answer(std::string_view body)>;
// Takes the request's path with its query and gives the text handed out over a WebSocket,
// or the failure text the close carries. The text is held only while it goes out.
using DownloadHandler =
    std::function<Result<std::shared_ptr<const std::string>>(std::string_view path)>;

// Method + exact path → handler. Paths match byte for byte: no decoding, no trailing
// slash or query tolerance.
class RouteTable {
 public:
  struct Route {
    SyncHandler sync;
    AsyncHandler async;
    bool quick = false;  // see add_quick()
  };

  // A plain route may hold its thread for long (a large input, a file written); while other
  // connections wait on its connection's loop it runs on a route thread.
  void add(std::string method, std::string path, SyncHandler handler);
  // A plain route whose work is small whatever the state (no file, no network, no text that
  // grows with the data): it runs on its connection's loop unless its request body is large.
  void add_quick(std::string method, std::string path, SyncHandler handler);
  void add_async(std::string method, std::string path, AsyncHandler handler);

  // The route for exactly this method and path, or null.
  const Route* find(std::string_view method, std::string_view path) const;

  // A WebSocket GET at this exact path (the query aside) is answered by `handler`.
  void add_download(std::string path, DownloadHandler handler);
  const DownloadHandler* find_download(std::string_view path) const;

  // Every registered (method, path), in registration order.
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Map = std::unordered_map<std::string, Route, Hash, std::equal_to<>>;
  Map& map_for(const std::string& method);

  std::unordered_map<std::string, Map, Hash, std::equal_to<>> by_method_;
  std::vector<std::pair<std::string, std::string>> entries_;
  std::unordered_map<std::string, DownloadHandler, Hash, std::equal_to<>> downloads_;
};

}  // namespace tarmel::rpc
