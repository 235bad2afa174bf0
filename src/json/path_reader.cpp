#include "json/path_reader.hpp"

#include <algorithm>

namespace tarmel::json {
namespace {

// The value is reached by the first `step` steps of path `path`.
struct Active {
  std::size_t path;
  std::size_t step;
};

FoundKind kind_of(int first_byte) {
  switch (first_byte) {
    case 'n':
      return FoundKind::null;
    case 't':
    case 'f':
      return FoundKind::boolean;
    case '"':
      return FoundKind::string;
    case '[':
      return FoundKind::array;
    case '{':
      return FoundKind::object;
    default:
      return FoundKind::number;
  }
}

// A step counted from the end by up to this many elements notes where the last elements began;
// a larger one reads the array again up to its element once the array has ended.
constexpr std::uint64_t kRecent = 64;

// What every walk of one read shares: the results, and the cancel with its answer.
struct Shared {
  std::span<const Path> paths;
  std::vector<std::optional<Found>>& found;
  const CancelCheck& cancel;
  bool cancelled = false;
};

// Walks one reader's input. Every call mirrors the tree parser's calls on the reader, so that
// a document fails here exactly where and how it fails there.
class Walk {
 public:
  Walk(Reader& r, Shared& shared) : r_(r), s_(shared) {}

  // One value, with the paths that reach it.
  bool value(std::span<const Active> active) {
    if (active.empty()) return plain();
    if (!tick()) return false;
    const int c = r_.peek_ws();
    const char* begin = here();
    for (const Active& a : active) s_.found[a.path].reset();
    bool ok = false;
    if (c == '[') {
      ok = array(active);
    } else if (c == '{') {
      ok = object(active);
    } else {
      ok = plain();
    }
    if (!ok) return false;
    for (const Active& a : active) {
      if (a.step == s_.paths[a.path].size()) {
        s_.found[a.path] =
            Found{kind_of(c), std::string_view(begin, static_cast<std::size_t>(here() - begin))};
      }
    }
    return true;
  }

 private:
  const char* here() const { return r_.input().data() + r_.offset(); }

  // False once the cancel has answered true.
  bool tick() {
    if (r_.offset() < next_poll_) return true;
    next_poll_ = r_.offset() + kCancelStride;
    if (s_.cancel && s_.cancel()) s_.cancelled = true;
    return !s_.cancelled;
  }

  const PathStep* step_of(const Active& a) const {
    const Path& p = s_.paths[a.path];
    return a.step < p.size() ? &p[a.step] : nullptr;
  }

  // A value no path goes into: checked, nothing kept.
  bool plain() {
    if (!tick()) return false;
    const int c = r_.peek_ws();
    switch (c) {
      case -1:
        return r_.fail_peek(msg::eof_value);
      case 'n':
      case 't':
      case 'f':
        return r_.keyword(c);
      case '"':
        r_.bump();
        return r_.check_string_after_quote();
      case '[':
        if (!r_.enter_nested()) return false;
        r_.bump();
        if (!r_.elements([&] { return plain(); })) return false;
        r_.leave_nested();
        return r_.end_array();
      case '{': {
        if (!r_.enter_nested()) return false;
        r_.bump();
        bool first = true;
        for (;;) {
          const int k = r_.next_key_checked(first);
          if (k < 0) return false;
          if (k == 0) break;
          if (!r_.colon() || !plain()) return false;
        }
        r_.leave_nested();
        return r_.end_object();
      }
      default: {
        if (c != '-' && (c < '0' || c > '9')) return r_.fail_peek(msg::expected_value);
        if (short_integer()) return true;
        Number n;
        return r_.number(n);
      }
    }
  }

  // Passes over an integer of fewer than 19 digits with nothing after it that makes it a
  // fraction or gives it an exponent: the commonest number, and one the reader never refuses.
  // False (nothing consumed) for every other number, which the reader then reads.
  bool short_integer() {
    const std::string_view in = r_.input();
    const std::size_t start = r_.offset();
    std::size_t i = start + (in[start] == '-' ? 1 : 0);
    const std::size_t first = i;
    while (i < in.size() && i - first < 19 && in[i] >= '0' && in[i] <= '9') ++i;
    const std::size_t digits = i - first;
    if (digits == 0 || digits == 19 || (digits > 1 && in[first] == '0')) return false;
    if (i < in.size() && (in[i] == '.' || in[i] == 'e' || in[i] == 'E')) return false;
    for (std::size_t k = start; k < i; ++k) r_.bump();
    return true;
  }

  bool array(std::span<const Active> active) {
    const char* begin = here();
    // Steps counted from the end by at most kRecent: where the last elements began.
    std::uint64_t recent = 0;
    bool by_position = false;  // some step counts from the start
    for (const Active& a : active) {
      const PathStep* st = step_of(a);
      if (st == nullptr || !st->index) continue;
      if (!st->index->from_end) {
        by_position = true;
      } else if (st->index->n <= kRecent) {
        recent = std::max(recent, st->index->n);
      }
    }
    std::vector<const char*> starts(recent);
    std::uint64_t slot = 0;
    if (!r_.enter_nested()) return false;
    r_.bump();
    std::vector<Active> child;
    std::uint64_t count = 0;
    const bool ok = r_.elements([&] {
      if (recent != 0) {
        starts[slot] = here();
        if (++slot == recent) slot = 0;
      }
      const std::uint64_t i = count++;
      if (!by_position) return plain();
      child.clear();
      for (const Active& a : active) {
        const PathStep* st = step_of(a);
        if (st != nullptr && st->index && !st->index->from_end && st->index->n == i)
          child.push_back({a.path, a.step + 1});
      }
      return value(child);
    });
    if (!ok) return false;
    r_.leave_nested();
    if (!r_.end_array()) return false;
    // Steps counted from the end: the element is known now that the array has ended.
    for (const Active& a : active) {
      const PathStep* st = step_of(a);
      if (st == nullptr || !st->index || !st->index->from_end || st->index->n > count) continue;
      const std::uint64_t n = count - st->index->n;
      const char* at = st->index->n <= kRecent ? starts[n % recent] : element_start(begin, n);
      if (at == nullptr || !element_at(at, Active{a.path, a.step + 1})) return false;
    }
    return true;
  }

  // The start of element `n` of the array that begins at `begin` and has just been read,
  // found by passing over the elements before it again; null when cancelled.
  const char* element_start(const char* begin, std::uint64_t n) {
    Reader again(std::string_view(begin, static_cast<std::size_t>(here() - begin)), r_.kind());
    Walk walk(again, s_);
    again.bump();  // "["
    bool first = true;
    for (std::uint64_t i = 0;; ++i) {
      if (again.next_element(first) != 1) return nullptr;  // not reached: the array was read
      if (i == n) return walk.here();
      if (!walk.tick() || !again.skip_value()) return nullptr;
    }
  }

  // Walks, for one path, the element that starts at `at` in the array just read.
  bool element_at(const char* at, Active a) {
    Reader again(std::string_view(at, static_cast<std::size_t>(here() - at)), r_.kind());
    Walk walk(again, s_);
    return walk.value(std::span<const Active>(&a, 1));
  }

  bool object(std::span<const Active> active) {
    bool keyed = false;
    for (const Active& a : active) {
      const PathStep* st = step_of(a);
      keyed |= st != nullptr && st->key.has_value();
    }
    if (!r_.enter_nested()) return false;
    r_.bump();
    std::vector<Active> child;
    bool first = true;
    for (;;) {
      std::string_view key;
      const int k = keyed ? r_.next_key(first, key) : r_.next_key_checked(first);
      if (k < 0) return false;
      if (k == 0) break;
      child.clear();
      if (keyed) {
        for (const Active& a : active) {
          const PathStep* st = step_of(a);
          if (st != nullptr && st->key && *st->key == key) child.push_back({a.path, a.step + 1});
        }
      }
      if (!r_.colon() || !value(child)) return false;
    }
    r_.leave_nested();
    return r_.end_object();
  }

  Reader& r_;
  Shared& s_;
  std::size_t next_poll_ = 0;
};

}  // namespace

PathRead read_paths(std::string_view input, InputKind kind, std::span<const Path> paths,
                    const CancelCheck& cancelled) {
  PathRead out;
  out.found.assign(paths.size(), std::nullopt);
  Shared shared{paths, out.found, cancelled};
  Reader r(input, kind);
  Walk walk(r, shared);
  std::vector<Active> root;
  root.reserve(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) root.push_back({i, 0});
  if (walk.value(root) && r.finish()) return out;
  out.found.clear();
  if (shared.cancelled) {
    out.stop = PathRead::Stop::cancelled;
  } else {
    out.stop = PathRead::Stop::failed;
    out.error = r.take_error();
  }
  return out;
}

}  // namespace tarmel::json
