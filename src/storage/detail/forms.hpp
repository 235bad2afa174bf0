#pragma once
// The data files' text forms: the model's indented writers and whole-text readers,
// in the one shape the storage code needs.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/collection.hpp"
#include "model/history.hpp"

namespace tarmel::storage::detail {

// Stored-form documents followed by one line feed. Blank rows are dropped here. A record file
// ends with its place in the write order: a last member "write_seq" (a number that grows with
// every record file written), which readers of the record skip as an unknown key.
std::string collection_file_text(const Collection& c, std::uint64_t write_seq);
std::string environment_file_text(const Environment& e, std::uint64_t write_seq);
// The write_seq of a record file's text (one that read as a record), when it ends with one that
// this program could have given (at most kMaxWriteSeq).
std::optional<std::uint64_t> write_seq_of(std::string_view text);
// A write order number in decimal digits without a leading zero, when that is all `digits` holds
// and the number is one this program could have given (at most kMaxWriteSeq).
std::optional<std::uint64_t> write_seq_number(std::string_view digits);
// The same text in pieces of about 1 MiB, so a large history is never held twice.
// Stops at the first error `emit` gives and returns it.
std::optional<std::string> history_file_pieces(
    const std::vector<HistoryEntry>& history,
    const std::function<std::optional<std::string>(std::string_view)>& emit);
// history.json's text from the entries' parts: `append_part(i, out)` appends entry i's part.
std::optional<std::string> join_history_parts(
    std::size_t count, const std::function<void(std::size_t, std::string&)>& append_part,
    const std::function<std::optional<std::string>(std::string_view)>& emit);
std::string workspace_file_text(const WorkspacePrefs& w);
// One entry's part of history.json: what follows "[" or "," for it ("\n  {" ... "}").
std::string history_entry_file_part(const HistoryEntry& h);
// One entry in the compact form, as it stands inside a compact array.
std::string history_entry_compact(const HistoryEntry& h);

// Whole-text readers: one value of the form, only white space around it, UTF-8.
std::optional<Collection> read_collection(std::string_view text);
std::optional<Environment> read_environment(std::string_view text);
std::optional<std::vector<HistoryEntry>> read_history(std::string_view text);
std::optional<WorkspacePrefs> read_workspace(std::string_view text);
// The same, setting `why` to the reason a text is not one record of its form.
std::optional<Collection> read_collection(std::string_view text, std::string& why);
std::optional<Environment> read_environment(std::string_view text, std::string& why);

}  // namespace tarmel::storage::detail
