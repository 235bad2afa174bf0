// Fuzzes the URL parser as servers and documents feed it: an address on its own, and a
// redirect's Location value resolved against the address it came from. Every URL it accepts
// serialises to ASCII without controls, and serialise → parse → serialise is stable (with the same
// parts); so are the URLs made by replacing or appending to the query and the fragment. The
// form-urlencoded reader gives valid UTF-8 pairs that the serialiser writes back to the same
// pairs.
//
// Input: one byte choosing the base, then the text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "json/utf8.hpp"
#include "url/form_urlencoded.hpp"
#include "url/url.hpp"

namespace {

using tarmel::url::Url;

// Addresses a redirect may come from.
constexpr std::string_view kBases[] = {
    "http://h.example/a/b?q=1#f", "https://user:pw@[::1]:8443/x/y/",
    "http://127.0.0.1:8080",      "ws://xn--bcher-kva.example/p/",
    "file:///C:/dir/file",        "sc://host/p/q",
    "mailto:someone@example.com", "https://h.example/%E2%82%AC/a;b/?%zz",
};

// ASCII without controls (an opaque path such as "a: b" keeps its spaces).
bool printable_ascii(std::string_view s) {
  for (char c : s) {
    if (c < 0x20 || c >= 0x7F) return false;
  }
  return true;
}

// The properties of one accepted URL.
void check_url(const Url& u) {
  const std::string href = u.href();
  CHECK(printable_ascii(href));
  CHECK(href.starts_with(u.scheme() + ":"));
  CHECK(href.starts_with(u.href_without_fragment()));
  auto again = Url::parse(href);
  CHECK(again.ok());
  CHECK(again->href() == href);
  CHECK(again->scheme() == u.scheme() && again->host() == u.host() && again->port() == u.port());
  CHECK(again->path() == u.path() && again->query() == u.query() &&
        again->fragment() == u.fragment());
  CHECK(again->username() == u.username() && again->password() == u.password());
  CHECK(u.path_and_query() == u.path() + (u.query() ? "?" + *u.query() : ""));
}

void check_pairs(std::string_view text) {
  const std::vector<tarmel::url::QueryPair> pairs = tarmel::url::form_urlencoded_parse(text);
  for (const auto& [name, value] : pairs) {
    CHECK(tarmel::json::is_valid_utf8(name) && tarmel::json::is_valid_utf8(value));
  }
  const std::string written = tarmel::url::form_urlencoded_serialize(pairs);
  CHECK(printable_ascii(written));
  std::vector<tarmel::url::QueryPair> back = tarmel::url::form_urlencoded_parse(written);
  // Pairs with an empty name and value write as "=", which reads back as that pair; a text
  // without pairs writes as nothing.
  CHECK(back == pairs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view base_text = kBases[data[0] % std::size(kBases)];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  auto absolute = Url::parse(text);
  if (absolute) check_url(*absolute);

  auto base = Url::parse(base_text);
  CHECK(base.ok());
  auto resolved = Url::parse(text, *base);
  if (resolved) {
    check_url(*resolved);
    // An address of another scheme than the base's reads the same with or without it.
    if (absolute && absolute->scheme() != base->scheme())
      CHECK(absolute->href() == resolved->href());
  }

  // Changing the query and fragment of an accepted URL keeps it a URL.
  if (resolved && !resolved->has_opaque_path()) {
    Url u = *resolved;
    u.set_query(text);
    check_url(u);
    u.set_fragment(text);
    check_url(u);
    u.append_query_pair(text, text);
    check_url(u);
  }

  check_pairs(text);
  (void)tarmel::url::percent_decode(text);
  return 0;
}
