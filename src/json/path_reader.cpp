#include "json/path_reader.hpp"

#include <algorithm>
#include <map>
#include <tuple>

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

// A step counted from the end by up to this many elements goes into every element as it
// comes, and the last this many results are kept; a larger one reads its element again once
// the array has ended, from the nearest noted element start.
constexpr std::uint64_t kNearEnd = 64;
// The noted element starts of an array: the first at or after every this many bytes.
constexpr std::size_t kStartsEvery = std::size_t{64} << 10;

using Slot = std::optional<Found>;

// A large array the walk passed over, noted when a path has a step counted far from the end
// inside the element another such step chooses: that element is read again, and the array in
// it is then passed in one jump.
struct ArrayNote {
  const char* end;  // one past "]"
  std::uint64_t count;
  std::vector<std::pair<std::uint64_t, const char*>> starts;  // as a far step notes them
};

// The steps counted near the end that go on into their element and have the same steps after
// it: their path is walked into each element once, by `walker`, and the last `size` results
// are kept in `slots` (element i at i % size).
struct Ring {
  Active walker;
  std::uint64_t size;
  std::vector<Slot> slots;
};
inline constexpr std::uint32_t kNoRing = UINT32_MAX;

// The rings of an open array, and the ring of each of its paths' steps near the end that go
// on (by the path's place in the array's range of actives).
struct Level {
  std::vector<Ring> rings;
  std::vector<std::uint32_t> ring_of;
};

// A far step to finish: the element it chose, counted from the start, and the step.
using FarRead = std::pair<std::uint64_t, Active>;

// What every walk of one read shares.
struct Shared {
  std::span<const Path> paths;
  std::vector<std::optional<Found>>& found;
  const CancelCheck& cancel;
  bool cancelled = false;
  std::size_t read_again = 0;
  // The paths each value is walked with, as ranges of this stack: a value's children are
  // pushed above its own range and taken off when it is done.
  std::vector<Active> actives{};
  // For each array open on a path, by its nesting: the results of its last elements, one
  // ring per group of steps counted near the end. Siblings reuse what the one before them
  // grew. An array stays open until its steps are all finished, so that an element a far step
  // reads again walks with the rings above those still to be read.
  std::vector<Level> levels{};
  std::size_t open_arrays = 0;
  // For each step of each path, at rest_of[start[path] + step]: the class of the steps from it
  // to the path's end (paths whose remaining steps are the same share a class). Made only
  // when a step near the end goes on into its element.
  std::vector<std::size_t> start{};
  std::vector<std::uint32_t> rest_of{};
  // While an array sets up its rings: the ring of each class (kNoRing where none).
  std::vector<std::uint32_t> ring_of_class{};
  // Whether a path has a far step after another; the noted arrays by where they begin.
  bool note_arrays = false;
  std::map<const char*, ArrayNote> notes{};
};

// An array's level in Shared::rings, taken while the array is walked and its steps finished.
class OpenArray {
 public:
  explicit OpenArray(Shared& s) : s_(s) { ++s_.open_arrays; }
  ~OpenArray() { --s_.open_arrays; }
  OpenArray(const OpenArray&) = delete;
  OpenArray& operator=(const OpenArray&) = delete;

 private:
  Shared& s_;
};

// Walks one reader's input. Every call mirrors the tree parser's calls on the reader, so that
// a document fails here exactly where and how it fails there.
class Walk {
 public:
  Walk(Reader& r, Shared& shared) : r_(r), s_(shared) {
    r_.stop_when(s_.cancel ? &s_.cancel : nullptr, kCancelStride);
  }
  ~Walk() { s_.cancelled |= r_.stopped(); }
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  // One value, with the paths s_.actives[from, to) that reach it.
  bool value(std::size_t from, std::size_t to) {
    if (from == to) return plain();
    if (!r_.poll()) return false;
    const int c = r_.peek_ws();
    const char* begin = here();
    for (std::size_t k = from; k < to; ++k) s_.found[s_.actives[k].path].reset();
    bool ok = false;
    if (c == '[') {
      ok = array(from, to);
    } else if (c == '{') {
      ok = object(from, to);
    } else {
      ok = plain();
    }
    if (!ok) return false;
    for (std::size_t k = from; k < to; ++k) {
      const Active a = s_.actives[k];
      if (a.step == s_.paths[a.path].size()) {
        s_.found[a.path] =
            Found{kind_of(c), std::string_view(begin, static_cast<std::size_t>(here() - begin))};
      }
    }
    return true;
  }

 private:
  const char* here() const { return r_.input().data() + r_.offset(); }

  const PathStep* step_of(const Active& a) const {
    const Path& p = s_.paths[a.path];
    return a.step < p.size() ? &p[a.step] : nullptr;
  }
  // The place after the last byte before `p` that is not white space.
  static const char* before_space(const char* p) {
    while (p[-1] == ' ' || p[-1] == '\n' || p[-1] == '\t' || p[-1] == '\r') --p;
    return p;
  }
  // Whether the step `a` stands at is its path's last.
  bool last_step(const Active& a) const { return a.step + 1 == s_.paths[a.path].size(); }
  const ArrayIndex* index_of(const Active& a) const {
    const PathStep* st = step_of(a);
    return st != nullptr && st->index ? &*st->index : nullptr;
  }
  static bool near_end(const ArrayIndex* ix) {
    return ix != nullptr && ix->from_end && ix->n <= kNearEnd;
  }
  static bool far_end(const ArrayIndex* ix) {
    return ix != nullptr && ix->from_end && ix->n > kNearEnd;
  }

  // A value no path goes into: checked, nothing kept.
  bool plain() {
    if (!r_.poll()) return false;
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
        if (s_.note_arrays) return noted_array();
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

  // The rings of the array open at nesting `level`.
  Level& level_at(std::size_t level) { return s_.levels[level]; }

  // Sets up the rings of the array open at `level` for its steps near the end that go on, one
  // per class of the steps after them; the number of rings.
  std::size_t near_rings(std::size_t level, std::size_t from, std::size_t to) {
    if (s_.levels.size() <= level) s_.levels.resize(level + 1);
    Level& lv = level_at(level);
    lv.ring_of.assign(to - from, kNoRing);
    std::size_t near = 0;
    for (std::size_t k = from; k < to; ++k) {
      const Active a = s_.actives[k];
      const ArrayIndex* ix = index_of(a);
      if (!near_end(ix) || last_step(a)) continue;
      std::uint32_t& ring = s_.ring_of_class[s_.rest_of[s_.start[a.path] + a.step + 1]];
      if (ring == kNoRing) {
        ring = static_cast<std::uint32_t>(near++);
        if (lv.rings.size() < near) lv.rings.push_back({});
        lv.rings[ring].walker = a;
        lv.rings[ring].size = ix->n;
        lv.rings[ring].slots.clear();
      }
      lv.rings[ring].size = std::max(lv.rings[ring].size, ix->n);
      lv.ring_of[k - from] = ring;
    }
    for (std::size_t k = from; k < to; ++k) {
      const Active a = s_.actives[k];
      if (lv.ring_of[k - from] != kNoRing)
        s_.ring_of_class[s_.rest_of[s_.start[a.path] + a.step + 1]] = kNoRing;
    }
    return near;
  }

  // plain() on an array, noting it when it is large enough for a far step to read in it.
  bool noted_array() {
    const char* begin = here();
    r_.bump();
    std::uint64_t count = 0;
    const char* first = nullptr;
    const char* noted = nullptr;
    std::vector<std::pair<std::uint64_t, const char*>> starts;
    const bool ok = r_.elements([&] {
      const std::uint64_t i = count++;
      if (i == 0) {
        first = noted = here();
      } else if (static_cast<std::size_t>(here() - begin) / kStartsEvery !=
                 static_cast<std::size_t>(noted - begin) / kStartsEvery) {
        if (starts.empty()) starts.emplace_back(0, first);
        starts.emplace_back(i, here());
        noted = here();
      }
      return plain();
    });
    if (!ok) return false;
    r_.leave_nested();
    if (!r_.end_array()) return false;
    if (count > kNearEnd && !starts.empty())
      s_.notes.try_emplace(begin, ArrayNote{here(), count, std::move(starts)});
    return true;
  }

  // An array read again whose paths all take far steps in it, when it was noted: passed in one
  // jump, and each step's element read from the nearest noted start.
  bool noted_far_steps(std::size_t from, std::size_t to, bool& done) {
    done = false;
    for (std::size_t k = from; k < to; ++k) {
      if (!far_end(index_of(s_.actives[k]))) return true;
    }
    const auto note = s_.notes.find(here());
    if (note == s_.notes.end()) return true;
    done = true;
    jumped_ += static_cast<std::size_t>(note->second.end - here());
    r_.jump_to(static_cast<std::size_t>(note->second.end - r_.input().data()));
    std::vector<FarRead> reads;
    for (std::size_t k = from; k < to; ++k) {
      const Active a = s_.actives[k];
      const ArrayIndex* ix = index_of(a);
      if (ix->n <= note->second.count) reads.push_back({note->second.count - ix->n, a});
    }
    return far_elements(note->second.starts, reads);
  }

  bool array(std::size_t from, std::size_t to) {
    if (!s_.notes.empty()) {
      bool done = false;
      if (!noted_far_steps(from, to, done)) return false;
      if (done) return true;
    }
    const char* begin = here();
    bool by_position = false;
    bool far = false;
    // Steps near the end that go on into their element keep their results in rings; those
    // that end at their element take its text from the element spans.
    bool near_on = false;
    std::uint64_t recent = 0;
    for (std::size_t k = from; k < to; ++k) {
      const ArrayIndex* ix = index_of(s_.actives[k]);
      if (ix == nullptr) continue;
      by_position |= !ix->from_end;
      far |= far_end(ix);
      if (near_end(ix)) {
        if (last_step(s_.actives[k])) {
          recent = std::max(recent, ix->n);
        } else {
          near_on = true;
        }
      }
    }
    const std::size_t level = s_.open_arrays;
    const std::size_t near = near_on ? near_rings(level, from, to) : 0;
    // Where the last `recent` elements and the one after them began, for the steps that end
    // at their element: an element ends where white space, a comma and white space lead to
    // the next one, or to the "]".
    const std::uint64_t ring_size = recent == 0 ? 0 : recent + 1;
    std::vector<const char*> element_starts(ring_size);
    std::uint64_t slot = 0;
    // For far steps: (element, start) of the first element at or after every kStartsEvery.
    std::vector<std::pair<std::uint64_t, const char*>> starts;
    if (!r_.enter_nested()) return false;
    r_.bump();
    const OpenArray open(s_);
    std::uint64_t count = 0;
    const bool ok = r_.elements([&] {
      const std::uint64_t i = count++;
      if (far && (starts.empty() ||
                  static_cast<std::size_t>(here() - begin) / kStartsEvery !=
                      static_cast<std::size_t>(starts.back().second - begin) / kStartsEvery)) {
        starts.emplace_back(i, here());
      }
      if (ring_size != 0) {
        element_starts[slot] = here();
        if (++slot == ring_size) slot = 0;
      }
      if (!by_position && near == 0) {
        if (!plain()) return false;
      } else {
        const std::size_t base = s_.actives.size();
        for (std::size_t k = from; by_position && k < to; ++k) {
          const Active a = s_.actives[k];
          const ArrayIndex* ix = index_of(a);
          if (ix != nullptr && !ix->from_end && ix->n == i)
            s_.actives.push_back({a.path, a.step + 1});
        }
        for (std::size_t j = 0; j < near; ++j) {
          const Active a = level_at(level).rings[j].walker;
          s_.actives.push_back({a.path, a.step + 1});
        }
        const bool element_ok = value(base, s_.actives.size());
        s_.actives.resize(base);
        if (!element_ok) return false;
      }
      // What each ring's walker found inside this element.
      for (std::size_t j = 0; j < near; ++j) {
        Ring& ring = level_at(level).rings[j];
        if (ring.slots.size() < ring.size) {
          ring.slots.push_back(s_.found[ring.walker.path]);
        } else {
          ring.slots[i % ring.size] = s_.found[ring.walker.path];
        }
      }
      return true;
    });
    if (!ok) return false;
    r_.leave_nested();
    if (!r_.end_array()) return false;
    std::vector<FarRead> far_reads;
    for (std::size_t k = from; k < to; ++k) {
      const Active a = s_.actives[k];
      const ArrayIndex* ix = index_of(a);
      if (near_end(ix) && last_step(a)) {
        if (ix->n > count) continue;
        const std::uint64_t n = count - ix->n;
        const char* first = element_starts[n % ring_size];
        const char* end = ix->n == 1
                              ? before_space(here() - 1)
                              : before_space(before_space(element_starts[(n + 1) % ring_size]) - 1);
        s_.found[a.path] = Found{kind_of(static_cast<unsigned char>(*first)),
                                 std::string_view(first, static_cast<std::size_t>(end - first))};
      } else if (near_end(ix)) {
        const Ring& ring = level_at(level).rings[level_at(level).ring_of[k - from]];
        s_.found[a.path] = ix->n <= count ? ring.slots[(count - ix->n) % ring.size] : std::nullopt;
      } else if (far_end(ix) && ix->n <= count) {
        far_reads.push_back({count - ix->n, a});
      }
    }
    return far_elements(starts, far_reads);
  }

  // Reads again the elements that far steps chose in the array just read, each element once
  // for all the steps that chose it.
  bool far_elements(const std::vector<std::pair<std::uint64_t, const char*>>& starts,
                    std::vector<FarRead>& reads) {
    std::sort(reads.begin(), reads.end(),
              [](const FarRead& x, const FarRead& y) { return x.first < y.first; });
    for (std::size_t b = 0; b < reads.size();) {
      std::size_t e = b + 1;
      while (e < reads.size() && reads[e].first == reads[b].first) ++e;
      if (!far_element(starts, std::span<const FarRead>(reads).subspan(b, e - b))) return false;
      b = e;
    }
    return true;
  }

  // Walks element `n` of the array just read, for the steps `reads` that all chose it, found
  // by passing over the elements before it from the nearest noted start.
  bool far_element(const std::vector<std::pair<std::uint64_t, const char*>>& starts,
                   std::span<const FarRead> reads) {
    const std::uint64_t n = reads.front().first;
    auto at = std::upper_bound(starts.begin(), starts.end(), n,
                               [](std::uint64_t v, const auto& s) { return v < s.first; });
    --at;  // the first element is always noted
    const std::string_view rest(at->second, static_cast<std::size_t>(here() - at->second));
    Reader again(rest, r_.kind());
    Walk walk(again, s_);
    bool first = true;
    for (std::uint64_t i = at->first;; ++i) {
      if (again.next_element(first) != 1) return false;  // not reached: the array was read
      if (i == n) break;
      if (!again.skip_value()) return false;
    }
    const std::size_t base = s_.actives.size();
    for (const auto& [element, a] : reads) s_.actives.push_back({a.path, a.step + 1});
    const bool ok = walk.value(base, s_.actives.size());
    s_.actives.resize(base);
    s_.read_again += again.offset() - walk.jumped_;
    return ok;
  }

  bool object(std::size_t from, std::size_t to) {
    bool keyed = false;
    for (std::size_t k = from; k < to; ++k) {
      const PathStep* st = step_of(s_.actives[k]);
      keyed |= st != nullptr && st->key.has_value();
    }
    if (!r_.enter_nested()) return false;
    r_.bump();
    bool first = true;
    for (;;) {
      std::string_view key;
      const int k = keyed ? r_.next_key(first, key) : r_.next_key_checked(first);
      if (k < 0) return false;
      if (k == 0) break;
      const std::size_t base = s_.actives.size();
      if (keyed) {
        for (std::size_t m = from; m < to; ++m) {
          const Active a = s_.actives[m];
          const PathStep* st = step_of(a);
          if (st != nullptr && st->key && *st->key == key)
            s_.actives.push_back({a.path, a.step + 1});
        }
      }
      const bool ok = r_.colon() && value(base, s_.actives.size());
      s_.actives.resize(base);
      if (!ok) return false;
    }
    r_.leave_nested();
    return r_.end_object();
  }

  Reader& r_;
  Shared& s_;
  // The bytes this walk passed in jumps over noted arrays (not read again).
  std::size_t jumped_ = 0;
};

bool step_less(const PathStep& x, const PathStep& y) {
  const auto order = [](const PathStep& st) {
    return std::make_tuple(st.key.has_value(), st.key ? std::string_view(*st.key) : "",
                           st.index.has_value(), st.index ? st.index->n : 0,
                           st.index && st.index->from_end);
  };
  return order(x) < order(y);
}

// Gives every step of the paths the class of the steps from it to its path's end, when a
// path has a step near the end that goes on into its element. The classes are made from the
// last steps up: the steps from s on are step s and the class of those after it, so each
// round sorts pairs and no path is compared step by step.
void class_rests(Shared& s) {
  bool near_on = false;
  for (const Path& path : s.paths) {
    for (std::size_t st = 0; st + 1 < path.size(); ++st) {
      const std::optional<ArrayIndex>& ix = path[st].index;
      near_on |= ix && ix->from_end && ix->n <= kNearEnd;
    }
  }
  if (!near_on) return;
  std::vector<std::pair<std::size_t, std::size_t>> items;  // (steps left, path)
  std::size_t total = 0;
  s.start.resize(s.paths.size());
  for (std::size_t p = 0; p < s.paths.size(); ++p) {
    s.start[p] = total;
    total += s.paths[p].size();
    for (std::size_t left = 1; left <= s.paths[p].size(); ++left) items.emplace_back(left, p);
  }
  std::sort(items.begin(), items.end());
  s.rest_of.assign(total, 0);
  // The class of the steps of `path` from `st` on; 0 for none.
  const auto class_at = [&s](std::size_t path, std::size_t st) -> std::uint32_t {
    return st < s.paths[path].size() ? s.rest_of[s.start[path] + st] : 0;
  };
  const auto step_at = [&s](const std::pair<std::size_t, std::size_t>& item) -> const PathStep& {
    const Path& path = s.paths[item.second];
    return path[path.size() - item.first];
  };
  std::uint32_t classes = 0;
  for (std::size_t b = 0; b < items.size();) {
    std::size_t e = b;
    while (e < items.size() && items[e].first == items[b].first) ++e;
    const std::size_t left = items[b].first;
    const auto pair_less = [&](const auto& x, const auto& y) {
      const std::uint32_t cx = class_at(x.second, s.paths[x.second].size() - left + 1);
      const std::uint32_t cy = class_at(y.second, s.paths[y.second].size() - left + 1);
      if (cx != cy) return cx < cy;
      return step_less(step_at(x), step_at(y));
    };
    std::sort(items.begin() + static_cast<std::ptrdiff_t>(b),
              items.begin() + static_cast<std::ptrdiff_t>(e), pair_less);
    for (std::size_t i = b; i < e; ++i) {
      if (i == b || pair_less(items[i - 1], items[i])) ++classes;
      s.rest_of[s.start[items[i].second] + s.paths[items[i].second].size() - left] = classes;
    }
    b = e;
  }
  s.ring_of_class.assign(std::size_t{classes} + 1, kNoRing);
}

}  // namespace

PathRead read_paths(std::string_view input, InputKind kind, std::span<const Path> paths,
                    const CancelCheck& cancelled) {
  PathRead out;
  out.found.assign(paths.size(), std::nullopt);
  Shared shared{paths, out.found, cancelled};
  for (const Path& path : paths) {
    int far_steps = 0;
    for (const PathStep& step : path)
      far_steps += step.index && step.index->from_end && step.index->n > kNearEnd ? 1 : 0;
    shared.note_arrays |= far_steps > 1;
  }
  class_rests(shared);
  Reader r(input, kind);
  bool ok = false;
  {
    Walk walk(r, shared);
    shared.actives.reserve(paths.size() * 2);
    for (std::size_t i = 0; i < paths.size(); ++i) shared.actives.push_back({i, 0});
    ok = walk.value(0, paths.size()) && r.finish();
  }
  out.read_again = shared.read_again;
  if (ok) return out;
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
