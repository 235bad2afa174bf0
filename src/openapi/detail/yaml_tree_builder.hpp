#pragma once
// The value tree built from a YAML parser's events, whichever parser gives them: scalars typed
// by the core schema, anchors found where the tree holds them, aliases counted against a
// budget, nesting bounded as in the JSON reader.

#include <algorithm>
#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/keyed_hash.hpp"
#include "base/result.hpp"
#include "json/array_builder.hpp"
#include "json/value.hpp"
#include "json/write.hpp"
#include "openapi/yaml_reader.hpp"

namespace tarmel::openapi::detail {

using json::Value;

// Estimated bytes a value takes in memory: its slot and its texts.
inline std::size_t value_cost(const Value& v) {
  std::size_t cost = 0;
  std::vector<const Value*> todo{&v};
  while (!todo.empty()) {
    const Value* cur = todo.back();
    todo.pop_back();
    cost += 64;
    if (auto* s = cur->as_string()) {
      cost += s->size();
    } else if (auto* a = cur->as_array()) {
      for (const auto& e : *a) todo.push_back(&e);
    } else if (auto* o = cur->as_object()) {
      for (const auto& [k, e] : *o) {
        cost += k.size();
        todo.push_back(&e);
      }
    }
  }
  return cost;
}

// A position in the text, counted from 0 as the parser counts it.
struct Mark {
  std::size_t line = 0;
  std::size_t column = 0;
};

// A failure found while the tree is built (the parser's own are read from the parser).
struct ReadError {
  std::string message;
  Mark mark;
};

inline ReadError too_deep(const Mark& mark) {
  return ReadError{"the document nests deeper than " + std::to_string(kYamlMaxDepth) + " levels",
                   mark};
}

inline std::string position_text(std::string message, const Mark& mark) {
  message +=
      " at line " + std::to_string(mark.line + 1) + " column " + std::to_string(mark.column + 1);
  return message;
}

// The length of a leading byte-order mark: it says the text is UTF-8, and is no column of it.
inline std::size_t byte_order_mark_size(std::string_view text) {
  return text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
}

// A byte offset told as line and column, in characters, as the parsers count them.
inline Mark mark_at(std::string_view text, std::size_t offset) {
  Mark mark;
  const std::size_t from = byte_order_mark_size(text);
  for (char c : text.substr(from, offset - std::min(offset, from))) {
    if (c == '\n') {
      ++mark.line;
      mark.column = 0;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++mark.column;
    }
  }
  return mark;
}

inline std::string key_text_of(const Value& v) {
  if (auto* s = v.as_string()) return *s;
  if (v.is_null()) return "";
  return json::to_compact(v);
}

// Builds the tree from the parser's events, one at a time: nothing of the text is held
// beyond the tree itself, the anchors' names and the collections still open.
class TreeBuilder {
 public:
  explicit TreeBuilder(std::size_t alias_budget) : alias_budget_(alias_budget) {}

  int documents = 0;
  std::optional<Value> root;

  // The parser's events, one call each; each throws ReadError.
  void document_start() { ++documents; }

 private:
  static constexpr std::size_t kUnknownCost = std::numeric_limits<std::size_t>::max();
  // Each anchor, as written, gets a number of its own: a name given again names a new node
  // from where it is written on, while the node it named before stays where it is.
  using AnchorId = std::size_t;  // 0: none

  // An anchored node is not copied: it is found where the tree holds it. While the
  // collection that holds it is still open, by that collection's place on the stack and
  // the node's index in it (the collection may still move as it grows); once that
  // collection is closed its elements never move again (moving a collection keeps its
  // elements where they are), and the node is found by its address. An anchored key is
  // held on its own. A value that a repeated key replaces is kept aside, not freed, when it
  // is anchored or holds anchored nodes, so that every address taken inside it stays valid.
  struct Anchored {
    bool complete = false;  // a collection's anchor is named before its elements are read
    std::size_t frame = 0;
    std::size_t index = 0;
    const Value* node = nullptr;
    std::unique_ptr<Value> own;
    std::size_t cost = kUnknownCost;
  };
  struct Frame {
    bool sequence = false;
    json::ArrayBuilder items;  // a sequence's elements
    Value value;               // a mapping
    AnchorId anchor = 0;
    std::optional<std::string> key;                      // a mapping's key waiting for its value
    std::unordered_map<std::size_t, AnchorId> anchored;  // by the element's index
    std::unordered_set<std::size_t> holding;  // a mapping's members that hold anchored nodes
    std::size_t anchors_before = 0;           // anchors named before the collection opened
  };

  bool awaiting_key() const {
    return !frames_.empty() && !frames_.back().sequence && !frames_.back().key;
  }

  // An untagged plain scalar is typed by the core schema; a scalar tagged as one of its
  // types keeps that type when its text spells one; every other scalar is a string.
  static Value typed(std::string_view tag, bool plain, std::string_view text) {
    if (tag.empty()) return plain ? type_plain_scalar(text) : Value(std::string(text));
    if (tag == "tag:yaml.org,2002:null") return Value();
    if (tag == "tag:yaml.org,2002:bool" || tag == "tag:yaml.org,2002:int" ||
        tag == "tag:yaml.org,2002:float") {
      Value v = type_plain_scalar(text);
      if (!v.is_string() && !v.is_null()) return v;
    }
    return Value(std::string(text));
  }

  static Value& element(Value& container, std::size_t index) {
    if (auto* arr = container.as_array()) return (*arr)[index];
    return container.as_object()->at_index(index).second;
  }

  const Value& anchored_node(const Anchored& a) {
    if (a.own) return *a.own;
    if (a.node) return *a.node;
    Frame& f = frames_[a.frame];
    return f.sequence ? f.items[a.index] : element(f.value, a.index);
  }

 public:
  void alias(const Mark& mark, std::string_view name) {
    auto named = names_.find(name);
    if (named == names_.end()) throw ReadError{"alias refers to an undefined anchor", mark};
    Anchored& a = anchors_.at(named->second);
    if (!a.complete) throw ReadError{"alias refers to a node that contains it", mark};
    const Value& node = anchored_node(a);
    if (a.cost == kUnknownCost) a.cost = value_cost(node);
    if (a.cost > alias_budget_) {
      throw ReadError{"aliases expand the document past the size limit", mark};
    }
    alias_budget_ -= a.cost;
    if (awaiting_key()) {
      frames_.back().key = key_text_of(node);
      return;
    }
    deliver(Value(node), 0);
  }

  void scalar(std::string_view tag, bool plain, std::string_view anchor, std::string_view text) {
    if (awaiting_key()) {
      // A key is its text as written, whatever type the scalar would have; a plain null
      // ("null", "~" or nothing) stands for the name "null".
      Value v = typed(tag, plain, text);
      const bool plain_null = tag.empty() && plain && v.is_null();
      frames_.back().key = plain_null ? std::string("null") : std::string(text);
      if (!anchor.empty()) remember(anchor, std::move(v));
      return;
    }
    deliver(typed(tag, plain, text), anchor.empty() ? 0 : name_anchor(anchor));
  }

  void open(const Mark& mark, bool sequence, std::string_view anchor) {
    if (awaiting_key()) throw ReadError{"mapping keys must be scalars", mark};
    if (frames_.size() >= kYamlMaxDepth) throw too_deep(mark);
    Frame& f = frames_.emplace_back();
    f.sequence = sequence;
    if (!sequence) f.value = Value(json::Object{});
    if (!anchor.empty()) f.anchor = name_anchor(anchor);
    f.anchors_before = anchors_named_;
  }

  void close() {
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    if (f.sequence) f.value = Value(f.items.finish());
    // Its elements stay where they are from now on.
    for (const auto& [index, id] : f.anchored) {
      Anchored& a = anchors_.at(id);
      a.node = &element(f.value, index);
    }
    deliver(std::move(f.value), f.anchor, anchors_named_ != f.anchors_before);
  }

 private:
  // The name names a node not read yet (until it is, an alias of it would be inside it).
  AnchorId name_anchor(std::string_view name) {
    const AnchorId id = ++anchors_named_;
    anchors_.emplace(id, Anchored{});
    names_.insert_or_assign(std::string(name), id);
    return id;
  }

  void remember(std::string_view name, Value v) {
    Anchored& a = anchors_.at(name_anchor(name));
    a.own = std::make_unique<Value>(std::move(v));
    a.complete = true;
  }

  // `holds_anchors`: an anchored node lies somewhere inside the value.
  void deliver(Value v, AnchorId anchor, bool holds_anchors = false) {
    if (frames_.empty()) {
      root = std::move(v);  // nothing follows the root that could refer to it
      return;
    }
    Frame& top = frames_.back();
    std::size_t index = 0;
    if (top.sequence) {
      index = top.items.size();
      top.items.emplace_back() = std::move(v);
    } else {
      json::Object& obj = *top.value.as_object();
      index = obj.size();
      if (auto at = obj.position(*top.key)) {
        // A repeated key: its member's value is replaced where it stands. A value that an
        // anchor names, or that holds anchored nodes, is moved aside first: its elements
        // keep their addresses there, and an alias still gives what its anchor named.
        index = *at;
        const auto direct = top.anchored.find(index);
        const bool inner = top.holding.erase(index) > 0;
        if (direct != top.anchored.end() || inner) {
          Value& kept = *retired_.emplace_back(
              std::make_unique<Value>(std::move(obj.at_index(index).second)));
          if (direct != top.anchored.end()) {
            anchors_.at(direct->second).node = &kept;
            top.anchored.erase(direct);
          }
        }
      }
      obj.insert(std::move(*top.key), std::move(v));
      top.key.reset();
      if (holds_anchors) top.holding.insert(index);
    }
    if (anchor == 0) return;
    Anchored& a = anchors_.at(anchor);
    a.complete = true;
    a.frame = frames_.size() - 1;
    a.index = index;
    top.anchored[index] = anchor;
  }

  std::vector<Frame> frames_;
  KeyedMap<AnchorId> names_;  // the node each name names now
  std::unordered_map<AnchorId, Anchored> anchors_;
  std::size_t anchors_named_ = 0;
  // Replaced values that anchored nodes live in, kept until the tree is read.
  std::vector<std::unique_ptr<Value>> retired_;
  std::size_t alias_budget_;
};

}  // namespace tarmel::openapi::detail
