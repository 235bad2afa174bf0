#include "updater/zip_reader.hpp"

#include <gtest/gtest.h>

#include "updater/zip_fixtures.hpp"

#include <cstdint>
#include <string>

namespace tarmel::updater {
namespace {

// The program body the fixture script puts in every archive.
std::string fixture_exe() {
  std::string exe =
      "\x7f"
      "ELF fake program body\n";
  for (int r = 0; r < 8; ++r)
    for (int b = 0; b < 256; ++b) exe += static_cast<char>(b);
  return exe;
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::string error_of(const std::string& zip) {
  auto r = extract_update_exe(zip);
  return r.ok() ? "(extracted " + std::to_string(r->size()) + " bytes)" : r.error();
}

TEST(ExtractUpdateExe, ReadsArchivesOfBothWriters) {
  const std::string exe = fixture_exe();
  struct Case {
    const char* file;
    std::string want;
  } cases[] = {
      {"stored.zip", exe},              // after a text file, stored
      {"deflate.zip", repeat(exe, 4)},  // deflate
      {"long_comment.zip", exe},        // 65,000-byte archive comment
      {"infozip.zip", repeat(exe, 3)},  // Info-ZIP, "Tarmel-1.2.0/bin/TARMEL" after a text file
      {"first_match.zip", "first"},     // "docs/old-tarmel" comes first and wins
  };
  for (const auto& c : cases) {
    auto r = extract_update_exe(fixture(c.file));
    ASSERT_TRUE(r.ok()) << c.file << ": " << r.error();
    EXPECT_EQ(*r, c.want) << c.file;
  }
}

TEST(ExtractUpdateExe, RefusesArchivesWithoutAUsableEntry) {
  EXPECT_EQ(error_of("PK\x05\x06" + std::string(17, '\0')),
            "Archive is too small to be a valid ZIP.");
  EXPECT_EQ(error_of(std::string(4096, 'x')), "ZIP End-of-Central-Directory signature not found.");
  // An end record farther than 65,557 bytes from the end is not looked for.
  EXPECT_EQ(error_of(fixture("empty.zip") + std::string(65536, ' ')),
            "ZIP End-of-Central-Directory signature not found.");
  EXPECT_EQ(error_of(fixture("empty.zip")), "Entry ending with 'tarmel' not found in update ZIP.");
  EXPECT_EQ(error_of(fixture("no_match.zip")),
            "Entry ending with 'tarmel' not found in update ZIP.");
  EXPECT_EQ(error_of(fixture("bzip2.zip")), "Unsupported ZIP compression method: 12");
}

TEST(ExtractUpdateExe, RefusesDamagedArchivesWithTheirTexts) {
  const std::string stored = fixture("stored.zip");
  const std::string deflate = fixture("deflate.zip");
  const std::size_t stored_entry = central_header(stored, "tarmel");
  const std::size_t deflate_entry = central_header(deflate, "tarmel");

  auto patched = [](std::string zip, auto change) {
    change(zip);
    return zip;
  };
  struct Case {
    const char* what;
    std::string zip;
    const char* error;
  } cases[] = {
      {"directory offset past the end",
       patched(stored,
               [](std::string& z) {
                 put_u32(z, end_record(z) + 16, static_cast<std::uint32_t>(z.size() + 10));
               }),
       "Corrupt ZIP Central Directory header."},
      {"more entries than the directory holds",
       patched(fixture("no_match.zip"), [](std::string& z) { put_u16(z, end_record(z) + 10, 5); }),
       "Corrupt ZIP Central Directory header."},
      {"name running past the end",
       patched(stored,
               [&](std::string& z) { put_u16(z, central_header(z, "README.txt") + 28, 0xFFFF); }),
       "Truncated ZIP entry filename."},
      {"local header offset past the end",
       patched(stored, [&](std::string& z) { put_u32(z, stored_entry + 42, 0x7FFFFFFF); }),
       "Invalid ZIP Local File Header."},
      {"local header signature",
       patched(stored, [&](std::string& z) { z[get_u32(z, stored_entry + 42)] = 'X'; }),
       "Invalid ZIP Local File Header."},
      {"payload running past the end",
       patched(stored, [&](std::string& z) { put_u32(z, stored_entry + 20, 0x00FFFFFF); }),
       "Truncated ZIP compressed payload."},
      {"stored sizes differ",
       patched(stored,
               [&](std::string& z) {
                 put_u32(z, stored_entry + 24, get_u32(z, stored_entry + 24) + 1);
               }),
       "ZIP uncompressed size mismatch."},
      {"deflate longer than the directory says",
       patched(deflate,
               [&](std::string& z) {
                 put_u32(z, deflate_entry + 24, get_u32(z, deflate_entry + 24) - 1);
               }),
       "ZIP uncompressed size mismatch."},
      {"deflate shorter than the directory says",
       patched(deflate,
               [&](std::string& z) {
                 put_u32(z, deflate_entry + 24, get_u32(z, deflate_entry + 24) + 1);
               }),
       "ZIP uncompressed size mismatch."},
      {"stored CRC-32",
       patched(stored,
               [&](std::string& z) {
                 put_u32(z, stored_entry + 16, get_u32(z, stored_entry + 16) ^ 1);
               }),
       "ZIP entry CRC-32 checksum mismatch."},
      {"deflate CRC-32",
       patched(deflate,
               [&](std::string& z) {
                 put_u32(z, deflate_entry + 16, get_u32(z, deflate_entry + 16) ^ 1);
               }),
       "ZIP entry CRC-32 checksum mismatch."},
      {"method 12 named in the directory",
       patched(stored, [&](std::string& z) { put_u16(z, stored_entry + 10, 12); }),
       "Unsupported ZIP compression method: 12"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.zip), c.error) << c.what;
}

TEST(ExtractUpdateExe, ReportsBrokenDeflateStreams) {
  std::string deflate = fixture("deflate.zip");
  const std::size_t entry = central_header(deflate, "tarmel");
  const std::size_t local = get_u32(deflate, entry + 42);
  const std::size_t data = local + 30 + std::string("tarmel").size();
  // Block type 3 does not exist.
  std::string bad_block = deflate;
  bad_block[data] = static_cast<char>(0x07);
  EXPECT_TRUE(error_of(bad_block).starts_with("ZIP DEFLATE decompression failed: "))
      << error_of(bad_block);

  // The stream cut short: the directory says fewer compressed bytes than it needs.
  std::string cut = deflate;
  put_u32(cut, entry + 20, get_u32(cut, entry + 20) / 2);
  EXPECT_TRUE(error_of(cut).starts_with("ZIP DEFLATE decompression failed: ")) << error_of(cut);

  EXPECT_EQ(zip_deflate_error("boom"), "ZIP DEFLATE decompression failed: boom");
}

}  // namespace
}  // namespace tarmel::updater
