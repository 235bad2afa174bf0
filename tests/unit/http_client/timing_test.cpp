/*
 * Checks the client's timing bookkeeping: a bounded list of connection timings searched by time
 * window, a DNS table keyed per host, the records taken from one finished transfer and stored by
 * record_timings, and derive_response_timing. That last function splits one exchange into
 * per-phase milliseconds from its instants and the optional connection and lookup that go with it.
 */
#include <gtest/gtest.h>

#include "http_client/response_timing.hpp"
#include "http_client/timing_tables.hpp"

namespace tarmel::http_client {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// The 66th append first drops records 1 to 32, leaving record 33 onward plus the new one, 34 in
// all. So a window ending at 32 ms plus 10 µs is empty, and one ending at 40 ms plus 10 µs yields
// record 40 as the newest.
TEST(TimingTables, ConnectListTrimsTheOldest32BeforeAppendingPast64) {
  ConnectTimings list;
  const MonoInstant t0 = mono_now();
  auto record = [&](int i) {
    // Record i reports i ms elapsed, starts i ms after t0 and ends 10 µs later, so a window end of
    // t0 + N ms + 10 µs just takes in record N.
    return ConnectTiming{static_cast<double>(i), t0 + milliseconds(i),
                         t0 + milliseconds(i) + microseconds(10)};
  };
  for (int i = 1; i <= 65; ++i) list.append(record(i));
  EXPECT_EQ(list.size(), 65u);
  list.append(record(66));
  EXPECT_EQ(list.size(), 34u);
  // The oldest kept is the 33rd; the newest inside a window is found from the end.
  EXPECT_FALSE(list.newest_within(t0, t0 + milliseconds(32) + microseconds(10)).has_value());
  auto found = list.newest_within(t0, t0 + milliseconds(40) + microseconds(10));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->elapsed_ms, 40.0);
}

// host_key lowers ASCII letters only, as the Ä kept in the last check shows, and a second record
// under the same key replaces the first.
TEST(TimingTables, HostsShareOneLowerCaseKey) {
  DnsTimings dns;
  dns.record("API.Example.COM", DnsTiming{std::string("10.0.0.1"), mono_now(), 1.0});
  dns.record("api.example.com", DnsTiming{std::string("10.0.0.2"), mono_now(), 2.0});
  EXPECT_EQ(dns.size(), 1u);
  EXPECT_EQ(dns.find("api.example.com")->first_address, "10.0.0.2");
  EXPECT_EQ(host_key("ÄB-c.Example"), "Äb-c.example");
}

// The DNS figure is namelookup_us over 1000 (2.0) and the connect figure is appconnect_us over
// 1000 (12.0, not the 5.0 of connect_us), with the peer IP as the lookup's address. A reused
// transfer yields neither record, and a connect_failed one stores nothing.
TEST(TimingTables, ExchangeRecordsComeFromItsOwnFigures) {
  TransferResult r;
  r.status = TransferStatus::completed;
  r.start = mono_now();
  r.head = r.start + milliseconds(50);
  r.end = r.head + milliseconds(5);
  r.head_received = true;
  r.times.namelookup_us = 2'000;
  r.times.connect_us = 5'000;
  r.times.appconnect_us = 12'000;
  r.peer_ip = "2001:db8::1";
  TransferTimingRecords rec = timing_records_of(r);
  ASSERT_TRUE(rec.dns && rec.connect);
  EXPECT_DOUBLE_EQ(rec.dns->elapsed_ms, 2.0);
  EXPECT_EQ(rec.dns->first_address, "2001:db8::1");
  EXPECT_DOUBLE_EQ(rec.connect->elapsed_ms, 12.0);
  EXPECT_EQ(rec.connect->started_at, r.start);

  r.connection_reused = true;
  rec = timing_records_of(r);
  EXPECT_FALSE(rec.dns || rec.connect);

  TimingTables tables;
  r.connection_reused = false;
  r.status = TransferStatus::connect_failed;
  record_timings(tables, "h", timing_records_of(r));
  EXPECT_EQ(tables.connect.size(), 0u);
  EXPECT_EQ(tables.dns.size(), 0u);
}

TimingInputs inputs(bool tls, double connect_ms, double dns_ms) {
  TimingInputs in;
  MonoInstant s = mono_now();
  in.instants = {s, s + milliseconds(100), s + milliseconds(130)};
  in.connect = ConnectTiming{connect_ms, s, s + milliseconds(40)};
  in.dns = DnsTiming{std::string("10.1.2.3"), s + milliseconds(3), dns_ms};
  in.tls_hint = tls;
  in.http_version = "HTTP/1.1";
  return in;
}

// Set-up is the 40 ms connection less the 3 ms lookup, 37 ms, split 56% to TLS and 44% to TCP, or
// all to TCP without TLS. Time to first byte is the 100 ms head less the 40 ms connection, so 60
// ms.
TEST(ResponseTiming, NewConnectionSplitsSetUpTime) {
  ResponseTiming https = derive_response_timing(inputs(true, 40.0, 3.0));
  EXPECT_FALSE(https.connection_reused);
  EXPECT_DOUBLE_EQ(https.dns_ms, 3.0);
  EXPECT_DOUBLE_EQ(https.tls_ms, 20.72);  // 37 * 0.56
  EXPECT_DOUBLE_EQ(https.tcp_ms, 16.28);  // 37 * 0.44
  EXPECT_DOUBLE_EQ(https.ttfb_ms, 60.0);
  EXPECT_DOUBLE_EQ(https.download_ms, 30.0);
  EXPECT_DOUBLE_EQ(https.total_ms, 130.0);
  EXPECT_TRUE(https.tls_secured);
  EXPECT_EQ(https.remote_addr, "10.1.2.3");  // no peer reported: the lookup's address

  ResponseTiming http = derive_response_timing(inputs(false, 40.0, 3.0));
  EXPECT_DOUBLE_EQ(http.tls_ms, 0.0);
  EXPECT_DOUBLE_EQ(http.tcp_ms, 37.0);
  EXPECT_FALSE(http.tls_secured);

  // A lookup longer than the whole connection leaves no negative share.
  ResponseTiming odd = derive_response_timing(inputs(false, 2.0, 3.0));
  EXPECT_DOUBLE_EQ(odd.tcp_ms, 0.0);
}

// A connection started 1 ms before the exchange lies outside its window, so every set-up phase is
// zero, time to first byte is the full 100 ms, and the reported peer address outranks the
// lookup's.
TEST(ResponseTiming, NoConnectionInTheWindowMeansReused) {
  TimingInputs in = inputs(true, 40.0, 3.0);
  in.connect->started_at = in.instants.start - milliseconds(1);  // belongs to another exchange
  in.peer_address = "[::1]:8443";
  ResponseTiming t = derive_response_timing(in);
  EXPECT_TRUE(t.connection_reused);
  EXPECT_EQ(t.dns_ms, 0.0);
  EXPECT_EQ(t.tcp_ms, 0.0);
  EXPECT_EQ(t.tls_ms, 0.0);
  EXPECT_DOUBLE_EQ(t.ttfb_ms, 100.0);
  EXPECT_EQ(t.remote_addr, "[::1]:8443");
}

// 0.125 gives 0.13 rather than the even 0.12; an IPv6 literal is bracketed before the port, and an
// empty host yields an empty string rather than ":80".
TEST(ResponseTiming, RoundsToTwoDecimalsHalvesAwayFromZero) {
  EXPECT_DOUBLE_EQ(r2(1.2345), 1.23);
  EXPECT_DOUBLE_EQ(r2(0.125), 0.13);
  EXPECT_DOUBLE_EQ(r2(2.0), 2.0);
  EXPECT_EQ(format_peer_address("::1", 443), "[::1]:443");
  EXPECT_EQ(format_peer_address("127.0.0.1", 80), "127.0.0.1:80");
  EXPECT_EQ(format_peer_address("", 80), "");
}

}  // namespace
}  // namespace tarmel::http_client
