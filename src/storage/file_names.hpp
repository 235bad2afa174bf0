#pragma once
// Names of the record files in the collections and environments folders.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarmel::storage {

// Lower-case ASCII slug of a record name: A-Z lower-cased, a-z and 0-9 kept,
// every run of other characters (non-ASCII included) one "-", none at either end.
std::string file_stem_slug(std::string_view name);

// "<slug>-<first 8 hex digits of the id>", or "item-<8 digits>" for an empty slug.
// The slug is cut to 150 bytes so that the file name stays within the system's limit.
// `id_hex32` is the id's 32 hex digits (any case; lower-cased here).
std::string file_stem_for(std::string_view name, std::string_view id_hex32);

// The same with all 32 hex digits: the stem of a record whose short stem is
// already held by another record of its kind.
std::string file_stem_long(std::string_view name, std::string_view id_hex32);

// One entry of a records folder that counts as a record file: its extension
// (after the last dot, not a leading one) is exactly "json".
struct RecordFile {
  std::string name;  // raw file name bytes
  std::string stem;  // name without ".json" (raw bytes, possibly not UTF-8)
};

// True when `name` counts as a record file; sets `stem`.
bool record_file_stem(std::string_view name, std::string& stem);

// Lists the entries of `dir` whose names count as record files, whatever their kind, sorted
// by name bytes so loading is deterministic. A folder that cannot be listed gives an empty
// list.
std::vector<RecordFile> list_record_files(const std::filesystem::path& dir);

}  // namespace tarmel::storage
