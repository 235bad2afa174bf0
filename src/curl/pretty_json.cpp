#include "curl/pretty_json.hpp"

#include <cstdint>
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

class Reindent {
 public:
  Reindent(std::string_view text, std::string& out) : r_(text, json::InputKind::text), out_(out) {}

  // False when the text is not one JSON value, or an object repeats a key.
  bool run() { return value(0) && r_.finish(); }
  bool repeated_key() const { return repeated_key_; }

 private:
  void indent(int level) {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(2 * level), ' ');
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
        out_ += c == 'n' ? "null" : c == 't' ? "true" : "false";
        return true;
      case '"': {
        r_.bump();
        std::string_view s;
        if (!r_.string_view_after_quote(s)) return false;
        json::write_string(out_, s);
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
    switch (n.kind) {
      case json::Number::Kind::u64:
        json::write_u64(out_, n.u);
        break;
      case json::Number::Kind::i64:
        json::write_i64(out_, n.i);
        break;
      case json::Number::Kind::f64:
        json::write_f64(out_, n.f);
        break;
    }
    return true;
  }

  bool array(int depth) {
    if (!r_.enter_nested()) return false;
    r_.bump();
    bool first = true;
    const bool ok = r_.elements([&] {
      out_ += first ? '[' : ',';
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
      out_ += first ? '{' : ',';
      first = false;
      indent(depth + 1);
      json::write_string(out_, key);
      out_ += ": ";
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
      out_ += empty_text;
      return;
    }
    indent(depth);
    out_ += bracket;
  }

  json::Reader r_;
  std::string& out_;
  std::vector<KeySeen> keys_;  // per object depth
  bool repeated_key_ = false;
};

}  // namespace

std::optional<std::string> pretty_json(std::string_view text) {
  // Most texts that are not JSON show it at their first character: no room is made for them.
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos ||
      std::string_view("{[\"-0123456789tfn").find(text[first]) == std::string_view::npos)
    return std::nullopt;
  std::string out;
  out.reserve(2 * text.size() + 64);
  Reindent reindent(text, out);
  if (reindent.run()) return out;
  if (!reindent.repeated_key()) return std::nullopt;
  json::Result<json::Value> parsed = json::parse_str(text);
  if (!parsed) return std::nullopt;
  out.clear();
  json::write_pretty(out, *parsed);
  return out;
}

}  // namespace tarmel::curl
