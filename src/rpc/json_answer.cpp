#include "rpc/json_answer.hpp"

#include <cstdint>
#include <cstring>
#include <utility>

#include "json/utf8.hpp"

#include "model/collection_json.hpp"
#include "model/history_json.hpp"
#include "model/request_json.hpp"
#include "model/response_json.hpp"

namespace tarmel::rpc {

JsonAnswer::JsonAnswer() : w_(body_) {
  body_.reserve(128);
  w_.begin_object();
}

JsonAnswer& JsonAnswer::boolean(std::string_view key, bool value) {
  w_.bool_field(key, value);
  return *this;
}

JsonAnswer& JsonAnswer::text(std::string_view key, std::string_view value) {
  w_.string_field(key, value);
  return *this;
}

JsonAnswer& JsonAnswer::u64(std::string_view key, std::uint64_t value) {
  w_.u64_field(key, value);
  return *this;
}

JsonAnswer& JsonAnswer::null(std::string_view key) {
  w_.null_field(key);
  return *this;
}

JsonAnswer& JsonAnswer::uuid(std::string_view key, const Uuid& id) {
  w_.string_field(key, id.to_string());
  return *this;
}

JsonAnswer& JsonAnswer::optional_uuid(std::string_view key, const std::optional<Uuid>& id) {
  return id ? uuid(key, *id) : null(key);
}

JsonAnswer& JsonAnswer::folder_path(std::string_view key, const std::optional<FolderPath>& path) {
  if (!path) return null(key);
  w_.key(key);
  w_.begin_array();
  for (const auto& segment : *path) w_.string(segment);
  w_.end_array();
  return *this;
}

JsonAnswer& JsonAnswer::collections(const std::vector<Collection>& list) {
  w_.key("collections");
  w_.begin_array();
  for (const auto& c : list) write_collection_compact(w_, c);
  w_.end_array();
  return *this;
}

JsonAnswer& JsonAnswer::collections(const storage::CollectionList& list) {
  w_.key("collections");
  w_.begin_array();
  for (std::size_t i = 0; i < list.size(); ++i)
    add_piece(AnswerPiece::shared(list.shared_text(i), true));
  w_.end_array();
  return *this;
}

namespace {

// The text written so far, as a string of its own; the buffer keeps room reserved for what
// follows (a few bytes copied rather than the reservation given away with them).
std::string take_text(std::string& buffer) {
  if (buffer.capacity() - buffer.size() < 4096) return std::exchange(buffer, std::string());
  std::string text(buffer);
  buffer.clear();
  return text;
}

}  // namespace

void JsonAnswer::add_piece(AnswerPiece piece) {
  w_.raw({});  // the separator due before a value, if any
  if (!pieced_) {
    first_ = take_text(body_);
    pieced_ = true;
  } else if (body_ == ",") {
    pieces_.push_back(AnswerPiece::constant(","));  // between two pieces: nothing to keep
    body_.clear();
  } else if (!body_.empty()) {
    pieces_.push_back(
        AnswerPiece::shared(std::make_shared<const std::string>(take_text(body_)), false));
  }
  pieces_.push_back(std::move(piece));
}

JsonAnswer& JsonAnswer::environments(const std::vector<Environment>& list) {
  w_.key("environments");
  w_.begin_array();
  for (const auto& e : list) write_environment_compact(w_, e);
  w_.end_array();
  return *this;
}

JsonAnswer& JsonAnswer::history(const std::vector<HistoryEntry>& list) {
  w_.key("history");
  write_history_entries_compact(w_, list);
  return *this;
}

JsonAnswer& JsonAnswer::history_json(std::string_view array_text) {
  w_.key("history");
  w_.raw(array_text);
  return *this;
}

JsonAnswer& JsonAnswer::request(std::string_view key, const std::optional<ApiRequest>& request) {
  if (!request) return null(key);
  return this->request(key, *request);
}

JsonAnswer& JsonAnswer::request(std::string_view key, const ApiRequest& request) {
  w_.key(key);
  write_api_request_compact(w_, request);
  return *this;
}

JsonAnswer& JsonAnswer::extracted_vars(const std::vector<ExtractedVar>& list) {
  w_.key("extracted_vars");
  w_.value(var_preview_to_json(list));
  return *this;
}

JsonAnswer& JsonAnswer::save_error(const storage::SaveError& error) {
  if (error) w_.string_field("save_error", *error);
  return *this;
}

JsonAnswer& JsonAnswer::response(std::string_view key, const ResponseRecord& response) {
  w_.key(key);
  write_response_compact(w_, response);
  return *this;
}

JsonAnswer& JsonAnswer::response_taking_bodies(std::string_view key, ResponseRecord& response,
                                               std::size_t raw_string_size) {
  w_.key(key);
  write_response_compact(w_, response, [&](bool pretty) {
    std::string& text = pretty ? response.body_pretty : response.body_raw;
    if (text.size() < kBodyPieceFrom) {
      w_.string(text);
    } else {
      add_piece(AnswerPiece::json_string_of(std::exchange(text, std::string{}), true,
                                            pretty ? 0 : raw_string_size));
    }
  });
  return *this;
}

JsonAnswer& JsonAnswer::begin_object(std::string_view key) {
  w_.key(key);
  w_.begin_object();
  return *this;
}

JsonAnswer& JsonAnswer::end_object() {
  w_.end_object();
  return *this;
}

JsonAnswer& JsonAnswer::reserve(std::size_t bytes) {
  body_.reserve(body_.size() + bytes);
  return *this;
}

Answer JsonAnswer::finish(std::uint16_t status) {
  w_.end_object();
  if (!pieced_) return json_answer(status, std::move(body_));
  pieces_.push_back(
      AnswerPiece::shared(std::make_shared<const std::string>(std::move(body_)), false));
  Answer answer = json_answer(status, std::move(first_));
  answer.more = std::move(pieces_);
  return answer;
}

// True when every byte of p[0..32) is ASCII.
namespace {

// True when every byte of p[0..32) is ASCII.
bool ascii32(const char* p) {
  std::uint64_t w[4];
  std::memcpy(w, p, sizeof w);
  return ((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ULL) == 0;
}

}  // namespace

// Answers are mostly ASCII (a large one is mostly an escaped body): runs of it are passed 32 bytes
// at a time, and only the stretches around other bytes go through the full check. A stretch ends
// before a byte that starts a sequence, so no sequence is cut; after three continuation bytes it
// ends anyway, and the next stretch then starts with a continuation byte, which fails as the whole
// text would.
bool is_utf8_answer_text(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p != end) {
    while (end - p >= 32 && ascii32(p)) p += 32;
    const char* stop = end - p > 64 ? p + 64 : end;
    for (int k = 0; k < 3 && stop != end && (static_cast<unsigned char>(*stop) & 0xC0) == 0x80; ++k)
      ++stop;
    if (!json::is_valid_utf8(std::string_view(p, static_cast<std::size_t>(stop - p)))) return false;
    p = stop;
  }
  return true;
}

std::size_t response_json_room(const ResponseRecord& response) {
  auto written = [](const std::string& text) {
    return text.size() < kBodyPieceFrom ? text.size() : 0;
  };
  return 2 * (written(response.body_raw) + written(response.body_pretty)) + std::size_t{64} * 1024;
}

Answer invalid_json() {
  return json_answer(400, R"({"error":"Invalid JSON"})");
}
Answer invalid_json_not_ok() {
  return json_answer(400, R"({"ok":false,"error":"Invalid JSON"})");
}
Answer ok_true() {
  return json_answer(200, R"({"ok":true})");
}
Answer validation_error(std::string_view message) {
  return error_answer(400, message);
}

}  // namespace tarmel::rpc
