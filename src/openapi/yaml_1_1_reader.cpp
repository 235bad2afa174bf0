// A YAML text read by libyaml, which follows YAML 1.1: the reader of last resort for a text
// whose one-line flow collections are too long for the YAML 1.2 parser to look ahead over.
// libyaml looks ahead over at most a simple key's 1,024 characters, so it holds little
// whatever the line's length.
#include <yaml.h>

#include <string>

#include "openapi/detail/yaml_tree_builder.hpp"

namespace tarmel::openapi::detail {
namespace {

Mark mark_of(const yaml_mark_t& m) {
  return Mark{m.line, m.column};
}

std::string_view view_of(const yaml_char_t* s) {
  return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

void hand_over(TreeBuilder& builder, const yaml_event_t& e) {
  const Mark mark = mark_of(e.start_mark);
  switch (e.type) {
    case YAML_DOCUMENT_START_EVENT:
      builder.document_start();
      break;
    case YAML_ALIAS_EVENT:
      builder.alias(mark, view_of(e.data.alias.anchor));
      break;
    case YAML_SCALAR_EVENT: {
      const auto& s = e.data.scalar;
      builder.scalar(view_of(s.tag), s.style == YAML_PLAIN_SCALAR_STYLE, view_of(s.anchor),
                     std::string_view(reinterpret_cast<const char*>(s.value), s.length));
      break;
    }
    case YAML_SEQUENCE_START_EVENT:
      builder.open(mark, true, view_of(e.data.sequence_start.anchor));
      break;
    case YAML_MAPPING_START_EVENT:
      builder.open(mark, false, view_of(e.data.mapping_start.anchor));
      break;
    case YAML_SEQUENCE_END_EVENT:
    case YAML_MAPPING_END_EVENT:
      builder.close();
      break;
    default:
      break;
  }
}

// The parser's failure: what it found, where, and what it was reading then.
std::string parser_error_text(const yaml_parser_t& p, std::string_view text) {
  std::string problem = p.problem ? p.problem : "the text cannot be read as YAML";
  if (p.error == YAML_READER_ERROR) {
    // Told as a byte offset.
    return position_text(std::move(problem), mark_at(text, p.problem_offset));
  }
  if (p.error == YAML_MEMORY_ERROR) return "out of memory while reading YAML";
  std::string message = position_text(std::move(problem), mark_of(p.problem_mark));
  if (p.context) {
    message = position_text(message + " (" + p.context, mark_of(p.context_mark)) + ")";
  }
  return message;
}

}  // namespace

Result<json::Value> parse_yaml_1_1(std::string_view text) {
  // libyaml would count a leading byte-order mark as a column.
  text.remove_prefix(byte_order_mark_size(text));
  struct Parser {
    yaml_parser_t p;
    Parser() { yaml_parser_initialize(&p); }
    ~Parser() { yaml_parser_delete(&p); }
  } parser;
  struct Event {
    yaml_event_t e{};
    ~Event() { yaml_event_delete(&e); }
  };
  yaml_parser_set_input_string(&parser.p, reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());
  yaml_parser_set_encoding(&parser.p, YAML_UTF8_ENCODING);
  TreeBuilder builder(kYamlAliasBudget + text.size());
  try {
    for (;;) {
      Event event;
      if (!yaml_parser_parse(&parser.p, &event.e)) return fail(parser_error_text(parser.p, text));
      if (event.e.type == YAML_STREAM_END_EVENT) break;
      hand_over(builder, event.e);
      if (builder.documents > 1) {
        return fail("a YAML stream with more than one document is not supported");
      }
    }
  } catch (const ReadError& e) {
    return fail(position_text(e.message, e.mark));
  }
  if (!builder.root) return json::Value();  // an empty stream
  return std::move(*builder.root);
}

}  // namespace tarmel::openapi::detail
