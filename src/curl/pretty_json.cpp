#include "curl/pretty_json.hpp"

#include <cstdint>
#include <limits>
#include <unordered_set>
#include <vector>

#include "base/keyed_hash.hpp"
#include "json/parse.hpp"
#include "json/reader.hpp"
#include "json/write.hpp"

namespace tarmel::curl {
namespace {

// The keys of one open object, as hashes keyed per process (so that the text cannot choose
// them): a repeated hash sends the text to the value tree (a collision only costs that
// detour). Small objects are searched in a list, larger ones in a set.
class KeySeen {
 public:
  void clear() {
    list_.clear();
    set_.clear();
  }
  // False when the key (or its hash) was seen in this object.
  bool add(std::string_view key) {
    const std::uint64_t h = keyed_hash(key);
    if (list_.size() < kListMax) {
      for (std::uint64_t seen : list_) {
        if (seen == h) return false;
      }
      list_.push_back(h);
      if (list_.size() == kListMax) set_.insert(list_.begin(), list_.end());
      return true;
    }
    return set_.insert(h).second;
  }

 private:
  static constexpr std::size_t kListMax = 32;
  std::vector<std::uint64_t> list_;
  std::unordered_set<std::uint64_t> set_;
};

// Where the indented text goes: into a string, or only counted.
class TextOut {
 public:
  explicit TextOut(std::string& out) : out_(out) {}
  void put(char c) { out_ += c; }
  void put(std::string_view s) { out_.append(s); }
  void spaces(std::size_t n) { out_.append(n, ' '); }
  void string(std::string_view s) { json::write_string(out_, s); }
  template <class Write>
  void scalar(Write write) {
    write(out_);
  }

 private:
  std::string& out_;
};

// Counts the bytes TextOut would write; over once they pass `limit`.
class SizeOut {
 public:
  explicit SizeOut(std::size_t limit) : limit_(limit) {}
  void put(char) { ++n_; }
  void put(std::string_view s) { n_ += s.size(); }
  void spaces(std::size_t n) { n_ += n; }
  void string(std::string_view s) { n_ += json::string_size(s); }
  template <class Write>
  void scalar(Write write) {
    scratch_.clear();
    write(scratch_);
    n_ += scratch_.size();
  }
  bool over() const { return n_ > limit_; }
  std::size_t size() const { return n_; }

 private:
  std::size_t limit_;
  std::size_t n_ = 0;
  std::string scratch_;
};

template <class Out>
class Reindent {
 public:
  Reindent(std::string_view text, Out& out) : r_(text, json::InputKind::text), out_(out) {}

  // False when the text is not one JSON value or an object repeats a key.
  bool run() { return value(0) && r_.finish(); }
  bool repeated_key() const { return repeated_key_; }

 private:
  void indent(int level) {
    out_.put('\n');
    out_.spaces(static_cast<std::size_t>(2 * level));
  }

  bool value(int depth) {
    const int c = r_.peek_ws();
    switch (c) {
      case -1:
        return false;
      case 'n':
      case 't':
      case 'f':
        if (!r_.keyword(c)) return false;
        out_.put(c == 'n' ? "null" : c == 't' ? "true" : "false");
        return true;
      case '"': {
        r_.bump();
        std::string_view s;
        if (!r_.string_view_after_quote(s)) return false;
        out_.string(s);
        return true;
      }
      case '[':
        return array(depth);
      case '{':
        return object(depth);
      default:
        return number(c);
    }
  }

  bool number(int c) {
    if (c != '-' && (c < '0' || c > '9')) return false;
    json::Number n;
    if (!r_.number(n)) return false;
    out_.scalar([&n](std::string& to) {
      switch (n.kind) {
        case json::Number::Kind::u64:
          json::write_u64(to, n.u);
          break;
        case json::Number::Kind::i64:
          json::write_i64(to, n.i);
          break;
        case json::Number::Kind::f64:
          json::write_f64(to, n.f);
          break;
      }
    });
    return true;
  }

  bool array(int depth) {
    if (!r_.enter_nested()) return false;
    r_.bump();
    bool first = true;
    const bool ok = r_.elements([&] {
      out_.put(first ? '[' : ',');
      first = false;
      indent(depth + 1);
      return value(depth + 1);
    });
    if (!ok) return false;
    r_.leave_nested();
    if (!r_.end_array()) return false;
    close(first, depth, "[]", ']');
    return true;
  }

  bool object(int depth) {
    if (!r_.enter_nested()) return false;
    r_.bump();
    if (keys_.size() <= static_cast<std::size_t>(depth)) keys_.resize(depth + 1);
    keys_[depth].clear();
    bool first = true;
    const bool ok = r_.members([&](std::string_view key) {
      if (!keys_[depth].add(key)) {
        repeated_key_ = true;
        return false;
      }
      out_.put(first ? '{' : ',');
      first = false;
      indent(depth + 1);
      out_.string(key);
      out_.put(": ");
      return r_.colon() && value(depth + 1);
    });
    if (!ok) return false;
    r_.leave_nested();
    if (!r_.end_object()) return false;
    close(first, depth, "{}", '}');
    return true;
  }

  void close(bool empty, int depth, std::string_view empty_text, char bracket) {
    if (empty) {
      out_.put(empty_text);
      return;
    }
    indent(depth);
    out_.put(bracket);
  }

  json::Reader r_;
  Out& out_;
  std::vector<KeySeen> keys_;  // per object depth
  bool repeated_key_ = false;
};

}  // namespace

std::optional<std::string> pretty_json(std::string_view text) {
  return pretty_json(text, std::numeric_limits<std::size_t>::max(), nullptr);
}

std::optional<std::string> pretty_json(std::string_view text, std::size_t limit, bool* too_large) {
  if (too_large) *too_large = false;
  // Most texts that are not JSON show it at their first character: no room is made for them.
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos ||
      std::string_view("{[\"-0123456789tfn").find(text[first]) == std::string_view::npos)
    return std::nullopt;
  // Sized first: a text whose indented form passes the limit is only read, never written.
  SizeOut size(limit);
  Reindent<SizeOut> sizing(text, size);
  if (sizing.run()) {
    if (size.over()) {
      if (too_large) *too_large = true;
      return std::nullopt;
    }
    std::string out;
    out.reserve(size.size());
    TextOut to(out);
    Reindent<TextOut>(text, to).run();
    return out;
  }
  if (!sizing.repeated_key()) return std::nullopt;
  json::Result<json::Value> parsed = json::parse_str(text);
  if (!parsed) return std::nullopt;
  if (json::pretty_size(*parsed) > limit) {
    if (too_large) *too_large = true;
    return std::nullopt;
  }
  std::string out;
  json::write_pretty(out, *parsed);
  return out;
}

}  // namespace tarmel::curl
