/*
 * Holds the shared client's lookup and connection timings, each table behind its own mutex, and
 * derives what one exchange adds to them. timing_records_of turns libcurl's microsecond offsets
 * into instants clamped to the exchange, and record_timings files them; newest_within later finds
 * a connection inside a given window.
 */
#include "http_client/timing_tables.hpp"

#include <algorithm>
#include <chrono>

namespace tarmel::http_client {

void DnsTimings::record(std::string_view host, DnsTiming timing) {
  // find does not lower its argument, so it only matches keys built with host_key.
  std::string key = host_key(host);
  std::lock_guard lock(mutex_);
  by_host_.insert_or_assign(std::move(key), std::move(timing));
}

std::optional<DnsTiming> DnsTimings::find(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto it = by_host_.find(std::string(key));
  if (it == by_host_.end()) return std::nullopt;
  return it->second;
}

std::size_t DnsTimings::size() const {
  std::lock_guard lock(mutex_);
  return by_host_.size();
}

void ConnectTimings::append(const ConnectTiming& timing) {
  std::lock_guard lock(mutex_);
  // With 64 records nothing is dropped and the list reaches 65; the next append drops the oldest
  // 32 and leaves 34.
  if (records_.size() > kTrimAbove) {
    records_.erase(records_.begin(), records_.begin() + static_cast<std::ptrdiff_t>(kTrimCount));
  }
  records_.push_back(timing);
}

std::optional<ConnectTiming> ConnectTimings::newest_within(MonoInstant start,
                                                           MonoInstant head) const {
  std::lock_guard lock(mutex_);
  // Searches from the newest, so when several connections fit the window the last one appended
  // wins.
  for (auto it = records_.rbegin(); it != records_.rend(); ++it) {
    if (it->started_at >= start && it->finished_at <= head) return *it;
  }
  return std::nullopt;
}

std::size_t ConnectTimings::size() const {
  std::lock_guard lock(mutex_);
  return records_.size();
}

std::string host_key(std::string_view host) {
  std::string key(host);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

TransferTimingRecords timing_records_of(const TransferResult& r) {
  TransferTimingRecords out;
  // A reused connection made no new lookup or connection; a failed one is not recorded.
  if (r.connection_reused || r.start == MonoInstant{} || r.status == TransferStatus::cancelled ||
      r.status == TransferStatus::connect_failed)
    return out;
  using std::chrono::microseconds;
  const MonoInstant latest = r.head_received ? r.head : r.end;
  // Negative offsets count as zero and later ones are capped: with the head 20 ms after start, a
  // namelookup_us of 35000 lands on the head.
  auto at = [&](std::int64_t us) {
    return std::min(r.start + microseconds(std::max<std::int64_t>(us, 0)), latest);
  };

  DnsTiming dns;
  dns.resolved_at = at(r.times.namelookup_us);
  dns.elapsed_ms = elapsed_ms(r.start, dns.resolved_at);
  if (!r.peer_ip.empty()) dns.first_address = r.peer_ip;
  out.dns = std::move(dns);

  ConnectTiming connect;
  connect.started_at = r.start;
  // The later of the TCP and TLS offsets ends the connection, so a TLS set-up is counted in it.
  connect.finished_at = at(std::max(r.times.connect_us, r.times.appconnect_us));
  connect.elapsed_ms = elapsed_ms(connect.started_at, connect.finished_at);
  out.connect = connect;
  return out;
}

void record_timings(TimingTables& tables, std::string_view host,
                    const TransferTimingRecords& records) {
  if (records.connect) tables.connect.append(*records.connect);
  if (records.dns) tables.dns.record(host, *records.dns);
}

}  // namespace tarmel::http_client
