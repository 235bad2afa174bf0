#include "openapi/yaml_reader.hpp"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <charconv>
#include <istream>
#include <limits>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json/array_builder.hpp"
#include "json/write.hpp"

namespace tarmel::openapi {
namespace {

using json::Value;

// Reads straight from the caller's text, without copying it into a stream buffer.
class ViewBuf : public std::streambuf {
 public:
  explicit ViewBuf(std::string_view text) {
    char* p = const_cast<char*>(text.data());  // read only: the get area is never written
    setg(p, p, p + text.size());
  }
};

// A failure found by the event handler itself (the parser's own come as ParserException).
struct ReadError {
  std::string message;
  YAML::Mark mark;
};

bool all_of(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_octal(char c) {
  return c >= '0' && c <= '7';
}
bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::optional<Value> unsigned_in_base(std::string_view digits, int base) {
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return Value(v);
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool is_core_float(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  std::size_t int_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
  std::size_t frac_digits = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
    if (int_digits == 0 && frac_digits == 0) return false;
  } else if (int_digits == 0) {
    return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

Value parse_float(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double d = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  if (ec == std::errc::result_out_of_range) {
    // Past the range of a double: the sign decides which infinity (underflow gives zero).
    auto e = s.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-';
    if (tiny) return Value(s.front() == '-' ? -0.0 : 0.0);
    return Value(s.front() == '-' ? -std::numeric_limits<double>::infinity()
                                  : std::numeric_limits<double>::infinity());
  }
  (void)end;
  return Value(d);
}

// Estimated bytes a value takes in memory: its slot and its texts.
std::size_t value_cost(const Value& v) {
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

bool is_blank_char(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

ReadError too_deep(const YAML::Mark& mark) {
  return ReadError{"the document nests deeper than " + std::to_string(kYamlMaxDepth) + " levels",
                   mark};
}

YAML::Mark mark_at(int line, int column) {
  YAML::Mark mark;
  mark.line = line;
  mark.column = column;
  return mark;
}

// Finds flow collections ([ ] { }) nested deeper than the reader's limit before the parser
// sees the text: while a flow collection may still turn out to be a mapping key the parser
// keeps all of its tokens, so its memory would grow with the nesting. An opening bracket
// counts where a node can start (at the start of a line or after an indicator, an anchor or
// a tag) and anywhere inside a flow collection, where a plain scalar cannot hold one; quoted
// scalars, comments and block scalars are skipped. The parser decides everything else.
std::optional<ReadError> flow_nesting_past_limit(std::string_view text) {
  std::size_t depth = 0;
  int line = 0;
  std::size_t line_start = 0;
  std::size_t line_indent = 0;
  bool node_start = true;  // the next token may start a node
  bool indenting = true;   // still in the line's leading spaces
  std::size_t i = 0;
  auto skip_to_line_end = [&] {
    while (i < text.size() && text[i] != '\n') ++i;
  };
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      line_start = ++i;
      line_indent = 0;
      indenting = true;
      continue;
    }
    if (indenting) {
      if (c == ' ') {
        ++line_indent;
        ++i;
        continue;
      }
      indenting = false;
      node_start = true;
      const std::string_view rest = text.substr(i);
      if ((rest.starts_with("---") || rest.starts_with("...")) &&
          (rest.size() == 3 || is_blank_char(rest[3]))) {
        i += 3;  // a document marker: a node may follow on its line
        continue;
      }
    }
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    const bool after_blank = i == line_start || is_blank_char(text[i - 1]);
    if (c == '#' && after_blank) {
      skip_to_line_end();
      continue;
    }
    if (node_start && (c == '"' || c == '\'')) {
      // A quoted scalar: to its closing quote ("\" escapes in double quotes, '' in single).
      ++i;
      while (i < text.size()) {
        if (text[i] == '\n') {
          ++line;
          line_start = i + 1;
        } else if (c == '"' && text[i] == '\\') {
          ++i;
        } else if (text[i] == c) {
          if (c == '\'' && i + 1 < text.size() && text[i + 1] == '\'') {
            ++i;
          } else {
            break;
          }
        }
        ++i;
      }
      ++i;
      node_start = false;
      continue;
    }
    if (node_start && depth == 0 && (c == '|' || c == '>')) {
      // A block scalar: its lines are those indented deeper than the line that starts it.
      skip_to_line_end();
      while (i < text.size()) {
        std::size_t j = i + 1;
        std::size_t indent = 0;
        while (j < text.size() && text[j] == ' ') ++j, ++indent;
        const bool blank = j >= text.size() || text[j] == '\n' || text[j] == '\r';
        if (!blank && indent <= line_indent) break;
        ++line;
        line_start = i + 1;
        i = j;
        skip_to_line_end();
      }
      continue;
    }
    if ((c == '[' || c == '{') && (node_start || depth > 0)) {
      if (++depth > kYamlMaxDepth) {
        return too_deep(mark_at(line, static_cast<int>(i - line_start)));
      }
      node_start = true;
      ++i;
      continue;
    }
    if ((c == ']' || c == '}') && depth > 0) {
      --depth;
      node_start = false;
      ++i;
      continue;
    }
    if (c == ',' && depth > 0) {
      node_start = true;
      ++i;
      continue;
    }
    const bool indicator =
        (c == '-' || c == '?' || c == ':') &&
        (i + 1 >= text.size() || is_blank_char(text[i + 1]) || (depth > 0 && c == ':'));
    if (indicator) {
      node_start = true;
      ++i;
      continue;
    }
    if (node_start && (c == '&' || c == '!')) {
      // An anchor or a tag: the node starts after it.
      while (i < text.size() && !is_blank_char(text[i])) ++i;
      continue;
    }
    // Any other character belongs to a plain scalar (or a directive, or a document marker),
    // which runs to the end of the line outside flow collections.
    node_start = false;
    if (depth == 0) {
      while (i < text.size() && text[i] != '\n' &&
             !(text[i] == ':' && (i + 1 >= text.size() || is_blank_char(text[i + 1]))) &&
             !(text[i] == '#' && is_blank_char(text[i - 1]))) {
        ++i;
      }
    } else {
      ++i;
    }
  }
  return std::nullopt;
}

std::string key_text_of(const Value& v) {
  if (auto* s = v.as_string()) return *s;
  if (v.is_null()) return "";
  return json::to_compact(v);
}

class TreeBuilder : public YAML::EventHandler {
 public:
  explicit TreeBuilder(std::size_t alias_budget) : alias_budget_(alias_budget) {}

  int documents = 0;
  std::optional<Value> root;

  void OnDocumentStart(const YAML::Mark&) override { ++documents; }
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark&, YAML::anchor_t anchor) override {
    if (awaiting_key()) {
      // The reader reports a plain null scalar ("null", "~" or nothing) as a null node;
      // as a key it stands for the name "null".
      frames_.back().key = std::string("null");
      remember(anchor, Value());
      return;
    }
    deliver(Value(), anchor);
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    auto it = anchors_.find(anchor);
    if (it == anchors_.end()) throw ReadError{"alias refers to a node that contains it", mark};
    Anchored& a = it->second;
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

  void OnScalar(const YAML::Mark&, const std::string& tag, YAML::anchor_t anchor,
                const std::string& text) override {
    if (awaiting_key()) {
      // A key is its text as written, whatever type the scalar would have.
      frames_.back().key = text;
      if (anchor != 0) remember(anchor, typed(tag, text));
      return;
    }
    deliver(typed(tag, text), anchor);
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open(mark, true, anchor);
  }
  void OnSequenceEnd() override { close(); }

  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    open(mark, false, anchor);
  }
  void OnMapEnd() override { close(); }

 private:
  static constexpr std::size_t kUnknownCost = std::numeric_limits<std::size_t>::max();

  // An anchored node is not copied: it is found where the tree holds it. While the
  // collection that holds it is still open, by that collection's place on the stack and
  // the node's index in it (the collection may still move as it grows); once that
  // collection is closed its elements never move again (moving a collection keeps its
  // elements where they are), and the node is found by its address. An anchored key, and a
  // value that a repeated key replaces, are held on their own.
  struct Anchored {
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
    YAML::anchor_t anchor = 0;
    std::optional<std::string> key;  // a mapping's key waiting for its value
    std::unordered_map<std::size_t, YAML::anchor_t> anchored;  // by the element's index
  };

  bool awaiting_key() const {
    return !frames_.empty() && !frames_.back().sequence && !frames_.back().key;
  }

  static Value typed(const std::string& tag, const std::string& text) {
    if (tag == "?") return type_plain_scalar(text);
    if (tag == "tag:yaml.org,2002:null") return Value();
    if (tag == "tag:yaml.org,2002:bool" || tag == "tag:yaml.org,2002:int" ||
        tag == "tag:yaml.org,2002:float") {
      Value v = type_plain_scalar(text);
      if (!v.is_string() && !v.is_null()) return v;
    }
    return Value(text);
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

  void open(const YAML::Mark& mark, bool sequence, YAML::anchor_t anchor) {
    if (awaiting_key()) throw ReadError{"mapping keys must be scalars", mark};
    if (frames_.size() >= kYamlMaxDepth) throw too_deep(mark);
    Frame& f = frames_.emplace_back();
    f.sequence = sequence;
    if (!sequence) f.value = Value(json::Object{});
    f.anchor = anchor;
  }

  void close() {
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    if (f.sequence) f.value = Value(f.items.finish());
    // Its elements stay where they are from now on.
    for (const auto& [index, anchor] : f.anchored) {
      Anchored& a = anchors_.at(anchor);
      a.node = &element(f.value, index);
    }
    deliver(std::move(f.value), f.anchor);
  }

  void remember(YAML::anchor_t anchor, Value v) {
    if (anchor == 0) return;
    Anchored a;
    a.own = std::make_unique<Value>(std::move(v));
    anchors_[anchor] = std::move(a);
  }

  void deliver(Value v, YAML::anchor_t anchor) {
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
        // A repeated key: its member's value is replaced where it stands. An anchor on the
        // value it had keeps that value, moved aside first.
        index = *at;
        Value& replaced = obj.at_index(index).second;
        if (auto it = top.anchored.find(index); it != top.anchored.end()) {
          Anchored& old = anchors_.at(it->second);
          old.own = std::make_unique<Value>(std::move(replaced));
          top.anchored.erase(it);
        } else if (!anchors_.empty()) {
          // Anchors inside it (in collections closed within it) find their nodes by address,
          // and its elements keep their places when it moves: it is kept, not freed, until
          // the document is read. What is kept was read or counted against the aliases'
          // budget, like the tree.
          replaced_.push_back(std::make_unique<Value>(std::move(replaced)));
        }
      }
      obj.insert(std::move(*top.key), std::move(v));
      top.key.reset();
    }
    if (anchor == 0) return;
    Anchored a;
    a.frame = frames_.size() - 1;
    a.index = index;
    anchors_[anchor] = std::move(a);
    top.anchored[index] = anchor;
  }

  std::vector<Frame> frames_;
  std::unordered_map<YAML::anchor_t, Anchored> anchors_;
  std::vector<std::unique_ptr<Value>> replaced_;  // values repeated keys replaced
  std::size_t alias_budget_;
};

std::string position_text(std::string message, const YAML::Mark& mark) {
  if (mark.is_null()) return message;
  message +=
      " at line " + std::to_string(mark.line + 1) + " column " + std::to_string(mark.column + 1);
  return message;
}

}  // namespace

Value type_plain_scalar(std::string_view s) {
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return Value();
  if (s == "true" || s == "True" || s == "TRUE") return Value(true);
  if (s == "false" || s == "False" || s == "FALSE") return Value(false);
  if (s.size() > 2 && s[0] == '0' && s[1] == 'o' && all_of(s.substr(2), is_octal)) {
    if (auto v = unsigned_in_base(s.substr(2), 8)) return *v;
    return Value(std::string(s));
  }
  if (s.size() > 2 && s[0] == '0' && s[1] == 'x' && all_of(s.substr(2), is_hex)) {
    if (auto v = unsigned_in_base(s.substr(2), 16)) return *v;
    return Value(std::string(s));
  }
  std::string_view digits = s;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
  if (all_of(digits, is_digit)) {
    if (negative) {
      std::int64_t v = 0;
      auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
      if (ec == std::errc() && end == s.data() + s.size()) return Value(static_cast<long long>(v));
    } else if (auto v = unsigned_in_base(digits, 10)) {
      return *v;
    }
    return parse_float(s);  // an integer too wide for 64 bits
  }
  if (is_core_float(s)) return parse_float(s);
  if (digits == ".inf" || digits == ".Inf" || digits == ".INF") {
    return Value(negative ? -std::numeric_limits<double>::infinity()
                          : std::numeric_limits<double>::infinity());
  }
  if (s == ".nan" || s == ".NaN" || s == ".NAN") {
    return Value(std::numeric_limits<double>::quiet_NaN());
  }
  return Value(std::string(s));
}

Result<Value> parse_yaml(std::string_view text) {
  if (auto deep = flow_nesting_past_limit(text)) {
    return fail(position_text(std::move(deep->message), deep->mark));
  }
  ViewBuf buf(text);
  std::istream in(&buf);
  TreeBuilder builder(kYamlAliasBudget + text.size());
  try {
    YAML::Parser parser(in);
    parser.HandleNextDocument(builder);
    if (builder.documents > 0 && parser.HandleNextDocument(builder)) {
      return fail("a YAML stream with more than one document is not supported");
    }
  } catch (const ReadError& e) {
    return fail(position_text(e.message, e.mark));
  } catch (const YAML::Exception& e) {
    return fail(position_text(e.msg, e.mark));
  }
  if (builder.documents > 1) {
    return fail("a YAML stream with more than one document is not supported");
  }
  if (!builder.root) return Value();  // an empty stream
  return std::move(*builder.root);
}

}  // namespace tarmel::openapi
