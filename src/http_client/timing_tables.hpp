#pragma once
// The two timing tables of the shared client: the newest name lookup per host and the most
// recent new connections. Every new connection of the engine writes to them; the send
// pipeline reads them back.

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/time.hpp"
#include "http_client/transfer_result.hpp"

namespace tarmel::http_client {

struct DnsTiming {
  std::optional<std::string> first_address;  // standard text form, no port
  MonoInstant resolved_at{};
  double elapsed_ms = 0.0;
};

struct ConnectTiming {
  double elapsed_ms = 0.0;
  MonoInstant started_at{};   // before the name lookup
  MonoInstant finished_at{};  // connection established (TLS included)
};

// Host name (ASCII-lower-cased) to its newest lookup; one entry per host, replaced by each
// new lookup.
class DnsTimings {
 public:
  void record(std::string_view host, DnsTiming timing);
  std::optional<DnsTiming> find(std::string_view host_key) const;
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, DnsTiming> by_host_;
};

// New connections in order of completion, oldest first. Before an append, a list holding
// more than 64 records drops its oldest 32, so it never holds more than 65.
class ConnectTimings {
 public:
  static constexpr std::size_t kTrimAbove = 64;
  static constexpr std::size_t kTrimCount = 32;

  void append(const ConnectTiming& timing);
  // The newest record with start <= started_at and finished_at <= head.
  std::optional<ConnectTiming> newest_within(MonoInstant start, MonoInstant head) const;
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::vector<ConnectTiming> records_;
};

struct TimingTables {
  DnsTimings dns;
  ConnectTimings connect;
};

// The table key of a host: A-Z lowered, every other byte unchanged.
std::string host_key(std::string_view host);

// What one exchange adds to the tables, taken from libcurl's figures for that exchange:
// nothing for a reused connection; otherwise the lookup (ending `namelookup` after the
// start, with the connected address as its first address) and the connection (from the
// start to the end of the TCP or TLS set-up).
struct TransferTimingRecords {
  std::optional<DnsTiming> dns;
  std::optional<ConnectTiming> connect;
};
TransferTimingRecords timing_records_of(const TransferResult& result);

// Writes the records of one exchange into the tables (host: the exchange's host name).
void record_timings(TimingTables& tables, std::string_view host,
                    const TransferTimingRecords& records);

}  // namespace tarmel::http_client
