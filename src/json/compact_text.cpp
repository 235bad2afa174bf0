#include "json/compact_text.hpp"

#include <algorithm>
#include <cstdint>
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

constexpr std::size_t kDropped = SIZE_MAX;

// An object of the first text that repeats a key: where it stands, and for each of its
// members (in plan_members) the key's place and the member whose value it shows.
struct Plan {
  std::size_t open;   // "{"
  std::size_t close;  // one past "}"
  std::size_t first;  // its members: plan_members[first, first + count)
  std::size_t count;
};
struct PlanMember {
  std::size_t key;     // the key's opening quote
  std::size_t source;  // the member (of this object) whose value it takes, or kDropped
};

// Writes the compact text straight from the input. An object that repeats a key is mended as
// it closes when no such object sits inside it; otherwise it is only noted (and mended later
// with the whole text), so that objects repeating keys inside each other are not each made
// again with all they hold.
class Compactor {
 public:
  Compactor(Reader& r, std::string& out) : r_(r), out_(out) {}

  bool value() {
    if (!r_.poll()) return false;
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

  std::vector<Plan>& plans() { return plans_; }
  const std::vector<PlanMember>& plan_members() const { return plan_members_; }

 private:
  bool object() {
    if (!r_.enter_nested()) return false;
    r_.bump();
    const std::size_t open = out_.size();
    const std::size_t base = keys_.size();
    const std::size_t repeats_before = repeat_objects_;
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
    const bool repeats = keys_.size() - base > 1 && find_repeats(base);
    if (r_.stopped()) return false;
    if (repeats) {
      // An object with no such object inside is mended at once (each byte is mended so at
      // most once); one with such objects inside is noted and mended with the whole text.
      if (repeat_objects_ == repeats_before) {
        mend_in_place(open, base);
      } else {
        plans_.push_back({open, out_.size(), plan_members_.size(), keys_.size() - base});
        for (std::size_t i = 0; i < source_.size(); ++i)
          plan_members_.push_back({keys_[base + i], source_[i]});
      }
      ++repeat_objects_;
    }
    keys_.resize(base);
    return true;
  }

  // For the object just written, its members' keys at keys_[base…]: whether a key comes more
  // than once. If so, source_ tells for each member which member's value it is to show: where
  // a key repeats, its first member takes the last value and the later members go
  // (kDropped), as in the value tree.
  // The members are sorted a run at a time and the runs merged, asking the reader's cancel
  // between them (false then, with the reader stopped).
  bool find_repeats(std::size_t base) {
    const std::size_t m = keys_.size() - base;
    const std::string_view text(out_);
    key_ends_.resize(m);
    for (std::size_t i = 0; i < m; ++i) key_ends_[i] = written_string_end(text, keys_[base + i]);
    auto key = [&](std::size_t i) {
      const std::size_t b = keys_[base + i];
      return text.substr(b, key_ends_[i] - b);
    };
    const auto before = [&](std::size_t a, std::size_t b) {
      const std::string_view ka = key(a), kb = key(b);
      return ka != kb ? ka < kb : a < b;
    };
    order_.resize(m);
    std::iota(order_.begin(), order_.end(), std::size_t{0});
    constexpr std::size_t kRun = std::size_t{1} << 13;
    const auto at = [&](std::size_t i) {
      return order_.begin() + static_cast<std::ptrdiff_t>(std::min(i, m));
    };
    for (std::size_t b = 0; b < m; b += kRun) {
      if (m > kRun && !r_.ask_now()) return false;
      std::sort(at(b), at(b + kRun), before);
    }
    if (m > kRun) merged_.resize(m);
    for (std::size_t run = kRun; run < m; run *= 2) {
      for (std::size_t b = 0; b < m; b += 2 * run) {
        if (!r_.ask_now()) return false;
        std::merge(at(b), at(b + run), at(b + run), at(b + 2 * run),
                   merged_.begin() + static_cast<std::ptrdiff_t>(b), before);
      }
      std::swap_ranges(merged_.begin(), merged_.begin() + static_cast<std::ptrdiff_t>(m),
                       order_.begin());
    }
    bool repeats = false;
    for (std::size_t g = 0; g < m;) {
      std::size_t e = g + 1;
      while (e < m && key(order_[e]) == key(order_[g])) ++e;
      if (e - g > 1) {
        if (!repeats) {
          source_.resize(m);
          std::iota(source_.begin(), source_.end(), std::size_t{0});
          repeats = true;
        }
        source_[order_[g]] = order_[e - 1];
        for (std::size_t k = g + 1; k < e; ++k) source_[order_[k]] = kDropped;
      }
      g = e;
    }
    return repeats;
  }

  // The object written from `open` to the end of the output made again by source_.
  void mend_in_place(std::size_t open, std::size_t base) {
    const std::size_t m = keys_.size() - base;
    const std::string_view text(out_);
    auto value_begin = [&](std::size_t i) { return written_string_end(text, keys_[base + i]) + 1; };
    auto member_end = [&](std::size_t i) {
      return i + 1 < m ? keys_[base + i + 1] - 1 : text.size() - 1;
    };
    std::string made;
    made.reserve(text.size() - open);
    made += '{';
    for (std::size_t i = 0; i < m; ++i) {
      const std::size_t from = source_[i];
      if (from == kDropped) continue;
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
  std::vector<std::size_t> keys_;  // output offsets of the keys of the open objects' members
  // For the object being checked: one past each key's closing quote, and a run merge's output.
  std::vector<std::size_t> key_ends_;
  std::vector<std::size_t> merged_;
  std::vector<std::size_t> order_;
  std::vector<std::size_t> source_;
  std::size_t repeat_objects_ = 0;  // objects closed so far that repeat a key
  std::vector<Plan> plans_;
  std::vector<PlanMember> plan_members_;
};

// Makes the final text out of the first: every noted object with its repeats mended, each
// byte of the first text copied at most once.
class Mender {
 public:
  Mender(std::string_view first, const std::vector<Plan>& plans,
         const std::vector<PlanMember>& members, const CancelCheck& cancel)
      : in_(first), plans_(plans), members_(members), cancel_(cancel) {}

  std::optional<std::string> made() {
    out_.reserve(in_.size());
    if (!copy(0, in_.size())) return std::nullopt;
    return std::move(out_);
  }

 private:
  // in_[b, e), with the noted objects in it mended.
  bool copy(std::size_t b, std::size_t e) {
    while (b < e) {
      const auto next = std::lower_bound(plans_.begin(), plans_.end(), b,
                                         [](const Plan& p, std::size_t at) { return p.open < at; });
      const std::size_t until = next != plans_.end() && next->open < e ? next->open : e;
      if (!append(b, until)) return false;
      if (until == e) return true;
      if (!mend(*next)) return false;
      b = next->close;
    }
    return true;
  }

  bool mend(const Plan& p) {
    out_ += '{';
    bool first = true;
    for (std::size_t i = 0; i < p.count; ++i) {
      const PlanMember& m = members_[p.first + i];
      if (m.source == kDropped) continue;
      if (!first) out_ += ',';
      first = false;
      const std::size_t from = members_[p.first + m.source].key;
      const std::size_t value = written_string_end(in_, from) + 1;
      const std::size_t end =
          m.source + 1 < p.count ? members_[p.first + m.source + 1].key - 1 : p.close - 1;
      if (!append(m.key, written_string_end(in_, m.key) + 1) || !copy(value, end)) return false;
    }
    out_ += '}';
    return true;
  }

  bool append(std::size_t b, std::size_t e) {
    out_.append(in_.substr(b, e - b));
    if (out_.size() < poll_at_) return true;
    poll_at_ = out_.size() + kCancelStride;
    return !(cancel_ && cancel_());
  }

  std::string_view in_;
  const std::vector<Plan>& plans_;
  const std::vector<PlanMember>& members_;
  const CancelCheck& cancel_;
  std::string out_;
  std::size_t poll_at_ = 0;
};

}  // namespace

std::optional<std::string> compact_text(std::string_view json, InputKind kind,
                                        const CancelCheck& cancelled) {
  Reader r(json, kind);
  r.stop_when(cancelled ? &cancelled : nullptr, kCancelStride);
  std::string first;
  first.reserve(json.size());
  Compactor c(r, first);
  if (!c.value() || !r.finish()) return std::nullopt;
  if (c.plans().empty()) return first;
  std::sort(c.plans().begin(), c.plans().end(),
            [](const Plan& a, const Plan& b) { return a.open < b.open; });
  return Mender(first, c.plans(), c.plan_members(), cancelled).made();
}

std::optional<std::string> string_text(std::string_view json, InputKind kind,
                                       const CancelCheck& cancelled) {
  Reader r(json, kind);
  r.stop_when(cancelled ? &cancelled : nullptr, kCancelStride);
  std::string out;
  if (r.peek_ws() != '"') return std::nullopt;
  r.bump();
  if (!r.string_after_quote(out) || !r.finish()) return std::nullopt;
  return out;
}

}  // namespace tarmel::json
