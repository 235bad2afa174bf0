#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/write.hpp"
#include "model/collection.hpp"
#include "model/history.hpp"
#include "model/response.hpp"
#include "rpc/answer.hpp"
#include "storage/collection_texts.hpp"
#include "storage/record_files.hpp"

namespace tarmel::rpc {

// Builds one compact JSON answer object, keys in the order they are added.
class JsonAnswer {
 public:
  JsonAnswer();
  JsonAnswer(const JsonAnswer&) = delete;
  JsonAnswer& operator=(const JsonAnswer&) = delete;

  JsonAnswer& boolean(std::string_view key, bool value);
  JsonAnswer& text(std::string_view key, std::string_view value);
  JsonAnswer& u64(std::string_view key, std::uint64_t value);
  JsonAnswer& null(std::string_view key);
  JsonAnswer& uuid(std::string_view key, const Uuid& id);
  JsonAnswer& optional_uuid(std::string_view key, const std::optional<Uuid>& id);
  JsonAnswer& folder_path(std::string_view key, const std::optional<FolderPath>& path);
  JsonAnswer& collections(const std::vector<Collection>& list);
  // The kept texts go into the answer as they are, shared with the store, not copied.
  JsonAnswer& collections(const storage::CollectionList& list);
  JsonAnswer& environments(const std::vector<Environment>& list);
  JsonAnswer& history(const std::vector<HistoryEntry>& list);
  // "history" with the list already written as compact JSON text.
  JsonAnswer& history_json(std::string_view array_text);
  JsonAnswer& request(std::string_view key, const std::optional<ApiRequest>& request);
  JsonAnswer& request(std::string_view key, const ApiRequest& request);
  JsonAnswer& extracted_vars(const std::vector<ExtractedVar>& list);
  // Adds "save_error" with the writer's text when a data file could not be written.
  JsonAnswer& save_error(const storage::SaveError& error);
  JsonAnswer& response(std::string_view key, const ResponseRecord& response);
  // The same, the record's body texts of kBodyPieceFrom bytes or more moved out of it (they
  // are left empty): each goes into the answer as it is and is escaped while the answer is
  // written, never copied, so that the answer holds no escaped copy of a large body.
  // `raw_string_size`: body_raw's size as a JSON string when measured already, else 0.
  JsonAnswer& response_taking_bodies(std::string_view key, ResponseRecord& response,
                                     std::size_t raw_string_size = 0);
  // A nested object under `key`; the keys that follow go into it until end_object().
  JsonAnswer& begin_object(std::string_view key);
  JsonAnswer& end_object();
  // Room for `bytes` more of answer text (large bodies are then written without regrowth).
  JsonAnswer& reserve(std::size_t bytes);
  // The writer, for answers written member by member.
  json::CompactWriter& writer() { return w_; }

  Answer finish(std::uint16_t status = 200);

 private:
  // `piece` follows what has been written so far (the separator due before a value first).
  void add_piece(AnswerPiece piece);

  std::string body_;  // text written since the last piece
  json::CompactWriter w_;
  bool pieced_ = false;
  std::string first_;  // the text before the first piece
  std::vector<AnswerPiece> pieces_;
};

// Response body texts from this size on go into an answer as a piece of their own.
inline constexpr std::size_t kBodyPieceFrom = 64 * 1024;

// Room for a response in an answer: twice the body texts that are written into it (escapes
// of quotes and backslashes at most double a text; only control characters take more, and
// then the buffer grows) and the rest; texts that go as pieces take none. Capacity that is
// never written costs no resident memory.
std::size_t response_json_room(const ResponseRecord& response);

// True when the text is well-formed UTF-8 (the check every JSON answer passes before it is
// sent), made quick for long ASCII stretches.
bool is_utf8_answer_text(std::string_view text);

// The shared error answers.
Answer invalid_json();                              // 400 {"error":"Invalid JSON"}
Answer invalid_json_not_ok();                       // 400 {"ok":false,"error":"Invalid JSON"}
Answer ok_true();                                   // 200 {"ok":true}
Answer validation_error(std::string_view message);  // 400 {"error": message}

}  // namespace tarmel::rpc
