/*
 * Declares the function that assembles the full route table, and the group functions it calls.
 * Each group function registers its routes on the table and captures the shared state pointer.
 */
#pragma once

#include <memory>

#include "rpc/app_state.hpp"
#include "rpc/route_table.hpp"

namespace tarmel::rpc {

// Every route that exists, bound to the shared state.
RouteTable build_route_table(const std::shared_ptr<AppState>& state);

// The groups of routes, by what they work on.
void add_bootstrap_route(RouteTable& table, const std::shared_ptr<AppState>& state);
// RouteTable throws on a repeated method and path, so no two groups may register the same route.
void add_environment_routes(RouteTable& table, const std::shared_ptr<AppState>& state);
void add_collection_routes(RouteTable& table, const std::shared_ptr<AppState>& state);
void add_send_routes(RouteTable& table, const std::shared_ptr<AppState>& state);
void add_preview_routes(RouteTable& table, const std::shared_ptr<AppState>& state);
void add_openapi_routes(RouteTable& table, const std::shared_ptr<AppState>& state);
void add_convert_routes(RouteTable& table, const std::shared_ptr<AppState>& state);
void add_update_routes(RouteTable& table, const std::shared_ptr<AppState>& state);
void add_transfer_routes(RouteTable& table, const std::shared_ptr<AppState>& state);
void add_native_routes(RouteTable& table, const std::shared_ptr<AppState>& state);
void add_stream_routes(RouteTable& table, const std::shared_ptr<AppState>& state);

}  // namespace tarmel::rpc
