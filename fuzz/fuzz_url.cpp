// Fuzzes the URL parser as servers and documents feed it: an address on its own, and a
// redirect's Location value resolved against the address it came from. Every URL it accepts
// serialises to ASCII without controls, and serialise → parse → serialise is stable (with the same
// parts); so are the URLs made by replacing or appending to the query and the fragment. The
// form-urlencoded reader gives valid UTF-8 pairs that the serialiser writes back to the same
// pairs.
// The second opinion: the URL standard's own examples of each part (scheme, credentials, host
// in its forms, port, path with dot segments and drive letters, query, fragment, opaque paths,
// failures), checked once per run, and the rules for a reference against a base: nothing
// keeps the base without its fragment, "#..." replaces only the fragment, "?..." keeps the
// base's path, "/..." keeps its origin, "//..." keeps its scheme; against a base with an opaque
// path only "#..." and an absolute URL read.
//
// Input: one byte choosing the base, then the text.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "cost.hpp"
#include "json/utf8.hpp"
#include "url/form_urlencoded.hpp"
#include "url/url.hpp"

namespace {

using tarmel::Result;
using tarmel::url::Url;

// A URL holds its serialisation and the offsets of its parts; a byte percent-encoded takes
// three, and IDNA works on a host's code points (four bytes each) in ICU's buffers. A path
// segment is a string (32 bytes) and "/" spells one per byte (room for them made once).
constexpr tarmel::fuzz::CostBound kUrlCost{{48, 16 * tarmel::fuzz::KiB},
                                           {40, 16 * tarmel::fuzz::KiB}};
// A pair is two strings (64 bytes) and "a&" spells one in two bytes; room for them is made once.
constexpr tarmel::fuzz::CostBound kPairsCost{{64, 16 * tarmel::fuzz::KiB},
                                             {40, 16 * tarmel::fuzz::KiB}};
constexpr const char* kTarget = "fuzz_url";

// Addresses a redirect may come from.
constexpr std::string_view kBases[] = {
    "http://h.example/a/b?q=1#f", "https://user:pw@[::1]:8443/x/y/",
    "http://127.0.0.1:8080",      "ws://xn--bcher-kva.example/p/",
    "file:///C:/dir/file",        "sc://host/p/q",
    "mailto:someone@example.com", "https://h.example/%E2%82%AC/a;b/?%zz",
};

struct Example {
  std::string_view input;
  std::string_view base;  // empty: none
  std::string_view href;  // empty: a failure
};

// From the URL standard's examples and the parsing rules it states for each part.
constexpr Example kExamples[] = {
    {"https://example.com/././foo", "", "https://example.com/foo"},
    {"https://EXAMPLE.com/../x", "", "https://example.com/x"},
    {"hello:world", "https://example.com/", "hello:world"},
    {"https:example.org", "https://example.com/", "https://example.com/example.org"},
    {"\\example\\..\\demo/.\\", "https://example.com/", "https://example.com/demo/"},
    {"example", "https://example.com/demo", "https://example.com/example"},
    {"file:///C|/demo", "", "file:///C:/demo"},
    {"..", "file:///C:/demo", "file:///C:/"},
    {"file:///C:/a/../../..", "", "file:///C:/"},
    {"file://loc%61lhost/", "", "file:///"},
    {"https://user:password@example.org/", "", "https://user:password@example.org/"},
    {"https://example.org/foo bar", "", "https://example.org/foo%20bar"},
    {"https://ex ample.org/", "", ""},
    {"example", "", ""},
    {"https://example.com:demo", "", ""},
    {"http://[www.example.com]/", "", ""},
    {"https://example.org//", "", "https://example.org//"},
    {"https://example.com/[]?[]#[]", "", "https://example.com/[]?[]#[]"},
    {"https://example/%?%#%", "", "https://example/%?%#%"},
    {"https://example/%25?%25#%25", "", "https://example/%25?%25#%25"},
    {"http://example.com:80/", "", "http://example.com/"},
    {"HTTP://EXAMPLE.COM", "", "http://example.com/"},
    {"http://0x7F.1/", "", "http://127.0.0.1/"},
    {"http://999999999/", "", "http://59.154.201.255/"},
    {"http://[0:0:0:0:0:0:0:1]/", "", "http://[::1]/"},
    {"https://fa\xC3\x9F.example/", "", "https://xn--fa-hia.example/"},
    {"https://example.com/\xE2\x82\xAC", "", "https://example.com/%E2%82%AC"},
    {"http://example.com/?a=b c", "", "http://example.com/?a=b%20c"},
    {"http://example.com/#a b", "", "http://example.com/#a%20b"},
    {"sc://\xC3\xB1/", "", "sc://%C3%B1/"},
    {"web+demo:/.//not-a-host/", "", "web+demo:/.//not-a-host/"},
    {"web+demo:/path/..//not-a-host/", "", "web+demo:/.//not-a-host/"},
    {"http://h/a/./b/../c", "", "http://h/a/c"},
    {"http://h/a/%2e%2E/c", "", "http://h/c"},
    {"?x", "http://h/a/b?q#f", "http://h/a/b?x"},
    {"#y", "http://h/a/b?q#f", "http://h/a/b?q#y"},
    {"", "http://h/a/b?q#f", "http://h/a/b?q"},
    {"//other/p", "http://h/a/b", "http://other/p"},
    {"../c", "http://h/a/b/", "http://h/a/c"},
    {"/c", "https://user:pw@[::1]:8443/x/y/", "https://user:pw@[::1]:8443/c"},
};

void check_examples() {
  for (const Example& e : kExamples) {
    Result<Url> got = Url::parse(e.input);
    if (!e.base.empty()) {
      auto base = Url::parse(e.base);
      CHECK(base.ok());
      got = Url::parse(e.input, *base);
    }
    if (e.href.empty()) {
      if (got.ok())
        std::fprintf(stderr, "URL example %.*s read as %s\n", int(e.input.size()), e.input.data(),
                     got->href().c_str());
      CHECK(!got.ok());
    } else {
      if (!got.ok() || got->href() != e.href)
        std::fprintf(stderr, "URL example %.*s: %s\n", int(e.input.size()), e.input.data(),
                     got.ok() ? got->href().c_str() : "failed");
      CHECK(got.ok() && got->href() == e.href);
    }
  }
}

// The base rules, for references without white space, controls or backslashes (which the
// parser strips or reads as slashes first).
void check_against_base(std::string_view text, const Url& base, const Result<Url>& resolved) {
  for (char c : text)
    if (static_cast<unsigned char>(c) <= 0x20 || c == '\\' || c == 0x7F) return;
  if (!text.empty() && text.front() == '#') {
    CHECK(resolved.ok() && resolved->href().starts_with(base.href_without_fragment() + "#"));
  } else if (base.has_opaque_path()) {
    CHECK(!resolved.ok() || resolved->scheme() != base.scheme() ||
          text.find(':') != std::string_view::npos);
  } else if (text.empty()) {
    CHECK(resolved.ok() && resolved->href() == base.href_without_fragment());
  } else if (text.front() == '?') {
    CHECK(resolved.ok() && resolved->scheme() == base.scheme() && resolved->host() == base.host() &&
          resolved->port() == base.port() && resolved->path() == base.path());
  } else if (text.starts_with("//")) {
    if (resolved.ok()) CHECK(resolved->scheme() == base.scheme());
  } else if (text.front() == '/') {
    CHECK(resolved.ok() && resolved->scheme() == base.scheme() && resolved->host() == base.host() &&
          resolved->port() == base.port() && resolved->username() == base.username());
  }
}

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
  const std::vector<tarmel::url::QueryPair> pairs =
      tarmel::fuzz::measured(kTarget, "form_urlencoded_parse", text.size(), kPairsCost,
                             [&] { return tarmel::url::form_urlencoded_parse(text); });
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

  using tarmel::fuzz::measured;
  auto absolute =
      measured(kTarget, "Url::parse", text.size(), kUrlCost, [&] { return Url::parse(text); });
  if (absolute) check_url(*absolute);

  static const bool examples_checked = (check_examples(), true);
  (void)examples_checked;
  auto base = Url::parse(base_text);
  CHECK(base.ok());
  auto resolved = measured(kTarget, "Url::parse (base)", text.size(), kUrlCost,
                           [&] { return Url::parse(text, *base); });
  check_against_base(text, *base, resolved);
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
