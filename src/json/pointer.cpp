/*
 * Resolves JSON Pointer strings against a value tree. lookup splits the pointer at each "/",
 * unescapes each token into one reused buffer, then steps into an object member by name or into an
 * array element by decimal index, giving nullptr at the first step that cannot be taken. One
 * template serves both the const and the mutable pointer overloads. pointer_escape_token does the
 * reverse of unescape for a single token.
 */
#include "json/pointer.hpp"

#include <cstdint>

namespace tarmel::json {

namespace {

// Unescapes one reference token; false when it holds a "~" not followed by "0" or "1".
bool unescape(std::string_view token, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < token.size(); ++i) {
    char c = token[i];
    if (c != '~') {
      out += c;
      continue;
    }
    // A "~" as the last byte of a token has no escape letter, so the whole pointer is malformed.
    if (i + 1 >= token.size()) return false;
    char n = token[++i];
    if (n == '0') {
      out += '~';
    } else if (n == '1') {
      out += '/';
    } else {
      return false;
    }
  }
  return true;
}

bool array_index(std::string_view token, std::size_t& out) {
  // "0" passes but "01" does not; "-" and "" fail here or in the digit check, so they never find
  // an element.
  if (token.empty() || (token.size() > 1 && token[0] == '0')) return false;
  std::uint64_t n = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return false;
    // Stops before n * 10 + digit could pass UINT64_MAX, so n never wraps to a small index.
    if (n > (UINT64_MAX - 9) / 10) return false;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  out = static_cast<std::size_t>(n);
  return true;
}

template <class V>
V* lookup(V& root, std::string_view ptr) {
  if (ptr.empty()) return &root;
  if (ptr[0] != '/') return nullptr;
  V* cur = &root;
  std::string token;
  std::size_t pos = 1;
  for (;;) {
    // "/a//b" gives an empty middle token, which only an object member named "" can match.
    std::size_t slash = ptr.find('/', pos);
    std::string_view raw =
        ptr.substr(pos, slash == std::string_view::npos ? ptr.size() - pos : slash - pos);
    if (!unescape(raw, token)) return nullptr;
    if (auto* o = cur->as_object()) {
      cur = o->find(token);
      if (cur == nullptr) return nullptr;
    } else if (auto* a = cur->as_array()) {
      std::size_t i = 0;
      if (!array_index(token, i) || i >= a->size()) return nullptr;
      cur = &(*a)[i];
    } else {
      return nullptr;
    }
    // The last token has no "/" after it, so the element just reached is the result.
    if (slash == std::string_view::npos) return cur;
    pos = slash + 1;
  }
}

}  // namespace

const Value* pointer(const Value& root, std::string_view ptr) {
  return lookup(root, ptr);
}
Value* pointer(Value& root, std::string_view ptr) {
  return lookup(root, ptr);
}

std::string pointer_escape_token(std::string_view token) {
  std::string out;
  out.reserve(token.size());
  for (char c : token) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace tarmel::json
