#include "storage/file_names.hpp"

#include <dirent.h>

#include <algorithm>
#include <memory>

#include "base/unicode.hpp"

namespace tarmel::storage {
namespace {

std::string hex_prefix(std::string_view id_hex32, std::size_t n) {
  std::string out;
  for (char c : id_hex32) {
    if (out.size() == n) break;
    if (c == '-') continue;  // tolerate the hyphenated text form as well
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

// Longest slug kept in a stem: with the dash, 32 id digits, ".json" and the
// temporary file's additions the name stays well below the 255-byte limit.
constexpr std::size_t kMaxSlugBytes = 150;

std::string with_prefix(std::string_view name, std::string_view id_hex32, std::size_t digits) {
  std::string slug = file_stem_slug(name);
  if (slug.size() > kMaxSlugBytes) {
    slug.resize(kMaxSlugBytes);
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
  }
  if (slug.empty()) slug = "item";
  slug += '-';
  slug += hex_prefix(id_hex32, digits);
  return slug;
}

}  // namespace

std::string file_stem_slug(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  std::size_t i = 0;
  while (i < name.size()) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
    } else if (!out.empty() && out.back() != '-') {
      out += '-';  // one per character: a non-ASCII character counts once
    }
    i += c < 0x80 ? 1 : decode_utf8(name, i).length;
  }
  if (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

std::string file_stem_for(std::string_view name, std::string_view id_hex32) {
  return with_prefix(name, id_hex32, 8);
}

std::string file_stem_long(std::string_view name, std::string_view id_hex32) {
  return with_prefix(name, id_hex32, 32);
}

bool record_file_stem(std::string_view name, std::string& stem) {
  if (name == "..") return false;
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  if (name.substr(dot + 1) != "json") return false;
  stem.assign(name.substr(0, dot));
  return true;
}

std::vector<RecordFile> list_record_files(const std::filesystem::path& dir) {
  std::vector<RecordFile> out;
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), &::closedir);
  if (!d) return out;
  while (dirent* e = ::readdir(d.get())) {
    std::string_view name(e->d_name);
    std::string stem;
    // A folder with a record's name is listed too: reading it fails, and the loader reports
    // it like any other file it cannot use.
    if (!record_file_stem(name, stem)) continue;
    out.push_back(RecordFile{std::string(name), std::move(stem)});
  }
  std::sort(out.begin(), out.end(),
            [](const RecordFile& a, const RecordFile& b) { return a.name < b.name; });
  return out;
}

}  // namespace tarmel::storage
