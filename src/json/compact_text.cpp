#include "json/compact_text.hpp"

#include <algorithm>
#include <numeric>
#include <utility>
#include <vector>

#include "json/write.hpp"

namespace tarmel::json {
namespace {

// One past the closing quote of the string write_string wrote at `begin`.
std::size_t written_string_end(std::string_view text, std::size_t begin) {
  std::size_t i = begin + 1;
  for (;;) {
    const std::size_t q = text.find_first_of("\"\\", i);
    if (text[q] == '"') return q + 1;
    i = q + 2;  // an escape; what follows the backslash is never a quote
  }
}

class Compactor {
 public:
  Compactor(Reader& r, std::string& out, const CancelCheck& cancel)
      : r_(r), out_(out), cancel_(cancel) {}

  bool value() {
    if (!tick()) return false;
    const int c = r_.peek_ws();
    switch (c) {
      case -1:
        return r_.fail_peek(msg::eof_value);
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
        write_string(out_, s);
        return true;
      }
      case '[': {
        if (!r_.enter_nested()) return false;
        r_.bump();
        out_ += '[';
        bool first = true;
        const bool ok = r_.elements([&] {
          if (!first) out_ += ',';
          first = false;
          return value();
        });
        if (!ok) return false;
        r_.leave_nested();
        if (!r_.end_array()) return false;
        out_ += ']';
        return true;
      }
      case '{':
        return object();
      default: {
        if (c != '-' && (c < '0' || c > '9')) return r_.fail_peek(msg::expected_value);
        Number n;
        if (!r_.number(n)) return false;
        switch (n.kind) {
          case Number::Kind::u64:
            write_u64(out_, n.u);
            break;
          case Number::Kind::i64:
            write_i64(out_, n.i);
            break;
          case Number::Kind::f64:
            write_f64(out_, n.f);
            break;
        }
        return true;
      }
    }
  }

 private:
  bool tick() {
    if (r_.offset() < next_poll_) return true;
    next_poll_ = r_.offset() + kCancelStride;
    if (cancel_ && cancel_()) cancelled_ = true;
    return !cancelled_;
  }

  bool object() {
    if (!r_.enter_nested()) return false;
    r_.bump();
    const std::size_t open = out_.size();
    const std::size_t base = keys_.size();
    out_ += '{';
    const bool ok = r_.members([&](std::string_view key) {
      if (keys_.size() > base) out_ += ',';
      keys_.push_back(out_.size());
      write_string(out_, key);
      out_ += ':';
      return r_.colon() && value();
    });
    if (!ok) return false;
    r_.leave_nested();
    if (!r_.end_object()) return false;
    out_ += '}';
    if (keys_.size() - base > 1) keep_last_of_repeated(open, base);
    keys_.resize(base);
    return true;
  }

  // The object written from `open` to the end of the output, its members' keys at
  // keys_[base…]: where a key comes more than once, its first member takes the last value
  // and the later members go, as in the value tree.
  void keep_last_of_repeated(std::size_t open, std::size_t base) {
    const std::size_t m = keys_.size() - base;
    const std::string_view text(out_);
    auto key = [&](std::size_t i) {
      const std::size_t b = keys_[base + i];
      return text.substr(b, written_string_end(text, b) - b);
    };
    order_.resize(m);
    std::iota(order_.begin(), order_.end(), std::size_t{0});
    std::sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
      const std::string_view ka = key(a), kb = key(b);
      return ka != kb ? ka < kb : a < b;
    });
    std::vector<bool> dropped;
    std::vector<std::pair<std::size_t, std::size_t>> moved;  // first member, last member
    for (std::size_t g = 0; g < m;) {
      std::size_t e = g + 1;
      while (e < m && key(order_[e]) == key(order_[g])) ++e;
      if (e - g > 1) {
        if (dropped.empty()) dropped.assign(m, false);
        moved.emplace_back(order_[g], order_[e - 1]);
        for (std::size_t k = g + 1; k < e; ++k) dropped[order_[k]] = true;
      }
      g = e;
    }
    if (moved.empty()) return;
    std::sort(moved.begin(), moved.end());

    // A member runs from its key to the "," or "}" after its value.
    auto value_begin = [&](std::size_t i) { return written_string_end(text, keys_[base + i]) + 1; };
    auto member_end = [&](std::size_t i) {
      return i + 1 < m ? keys_[base + i + 1] - 1 : text.size() - 1;
    };
    std::string made;
    made.reserve(text.size() - open);
    made += '{';
    std::size_t next_move = 0;
    for (std::size_t i = 0; i < m; ++i) {
      if (dropped[i]) continue;
      std::size_t from = i;
      if (next_move < moved.size() && moved[next_move].first == i) from = moved[next_move++].second;
      if (made.size() > 1) made += ',';
      made.append(text.substr(keys_[base + i], value_begin(i) - keys_[base + i]));
      made.append(text.substr(value_begin(from), member_end(from) - value_begin(from)));
    }
    made += '}';
    out_.resize(open);
    out_ += made;
  }

  Reader& r_;
  std::string& out_;
  const CancelCheck& cancel_;
  bool cancelled_ = false;
  std::size_t next_poll_ = 0;
  std::vector<std::size_t> keys_;  // output offsets of the keys of the open objects' members
  std::vector<std::size_t> order_;
};

}  // namespace

std::optional<std::string> compact_text(std::string_view json, InputKind kind,
                                        const CancelCheck& cancelled) {
  Reader r(json, kind);
  std::string out;
  out.reserve(json.size());
  Compactor c(r, out, cancelled);
  if (!c.value() || !r.finish()) return std::nullopt;
  return out;
}

std::optional<std::string> string_text(std::string_view json, InputKind kind) {
  Reader r(json, kind);
  std::string out;
  if (r.peek_ws() != '"') return std::nullopt;
  r.bump();
  if (!r.string_after_quote(out) || !r.finish()) return std::nullopt;
  return out;
}

}  // namespace tarmel::json
