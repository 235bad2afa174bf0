/*
 * Registers and looks up handlers. Plain and async routes live in one map per method, keyed by
 * exact path, and downloads have their own path map. entries_ records each method and path in
 * registration order.
 */
#include "rpc/route_table.hpp"

#include <stdexcept>

namespace tarmel::rpc {

RouteTable::Map& RouteTable::map_for(const std::string& method) {
  // operator[] creates an empty map for a new method, so this is used only while registering; find
  // looks up with find and leaves the table unchanged.
  return by_method_[method];
}

void RouteTable::add(std::string method, std::string path, SyncHandler handler) {
  auto& m = map_for(method);
  // A duplicate method and path throws before anything is recorded, which keeps entries_ and the
  // maps in step.
  if (m.count(path)) throw std::logic_error("route registered twice: " + method + " " + path);
  entries_.emplace_back(method, path);
  m.emplace(std::move(path), Route{std::move(handler), {}});
}

void RouteTable::add_quick(std::string method, std::string path, SyncHandler handler) {
  add(method, path, std::move(handler));
  // add has just inserted this path, so the lookup always finds it.
  map_for(method).find(path)->second.quick = true;
}

void RouteTable::add_async(std::string method, std::string path, AsyncHandler handler) {
  auto& m = map_for(method);
  if (m.count(path)) throw std::logic_error("route registered twice: " + method + " " + path);
  entries_.emplace_back(method, path);
  m.emplace(std::move(path), Route{{}, std::move(handler)});
}

void RouteTable::add_download(std::string path, DownloadHandler handler) {
  if (downloads_.count(path)) throw std::logic_error("download registered twice: " + path);
  downloads_.emplace(std::move(path), std::move(handler));
}

const DownloadHandler* RouteTable::find_download(std::string_view path) const {
  auto d = downloads_.find(path);
  return d == downloads_.end() ? nullptr : &d->second;
}

const RouteTable::Route* RouteTable::find(std::string_view method, std::string_view path) const {
  auto m = by_method_.find(method);
  if (m == by_method_.end()) return nullptr;
  auto r = m->second.find(path);
  return r == m->second.end() ? nullptr : &r->second;
}

}  // namespace tarmel::rpc
