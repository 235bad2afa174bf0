#include "updater/zip_reader.hpp"

#include <gtest/gtest.h>

#include "updater/zip_fixtures.hpp"

#include <zlib.h>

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

TEST(ExtractUpdateExe, RefusesEntriesThatCannotBeTheProgram) {
  constexpr std::uint16_t kUnix = (3 << 8) | 20;
  constexpr std::uint16_t kMac = (19 << 8) | 20;
  struct Case {
    TestEntry entry;
    std::string error;
  } cases[] = {
      // A link's data is the text of its target.
      {{"bin/tarmel", "/usr/bin/env", kUnix, 0120777u << 16},
       "ZIP entry 'bin/tarmel' is a symbolic link, not a program."},
      {{"tarmel", "../x", kMac, 0120755u << 16},
       "ZIP entry 'tarmel' is a symbolic link, not a program."},
      // Directories written without their slash: by mode and by MS-DOS attribute.
      {{"tarmel", "", kUnix, (040755u << 16) | 0x10},
       "ZIP entry 'tarmel' is a directory, not a program."},
      {{"Tarmel", "x", 20, 0x10}, "ZIP entry 'Tarmel' is a directory, not a program."},
      {{"tarmel", "", kUnix, 0100755u << 16}, "ZIP entry 'tarmel' is empty."},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(stored_zip({c.entry})), c.error) << c.entry.name;

  // A regular file with its mode, and a mode from a writer that does not keep Unix modes.
  EXPECT_EQ(extract_update_exe(stored_zip({{"tarmel", "program", kUnix, 0100755u << 16}})).value(),
            "program");
  EXPECT_EQ(extract_update_exe(stored_zip({{"tarmel", "program", 20, 0120777u << 16}})).value(),
            "program");
}

// A deflate stream of `mib` MiB of zero bytes: one MiB compressed up to a full flush (whole
// bytes, nothing referred to across it), repeated, then an empty final block.
std::string deflated_zeros(std::size_t mib) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string zeros(std::size_t{1} << 20, '\0');
  std::string piece(std::size_t{1} << 16, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(zeros.data());
  zs.avail_in = static_cast<uInt>(zeros.size());
  zs.next_out = reinterpret_cast<Bytef*>(piece.data());
  zs.avail_out = static_cast<uInt>(piece.size());
  EXPECT_EQ(deflate(&zs, Z_FULL_FLUSH), Z_OK);
  EXPECT_EQ(zs.avail_in, 0u);
  piece.resize(piece.size() - zs.avail_out);
  deflateEnd(&zs);
  std::string out;
  for (std::size_t i = 0; i < mib; ++i) out += piece;
  return out + std::string("\x03\x00", 2);
}

TEST(DecodeZipEntry, ABombStopsWithinTheCap) {
  // 600 MiB of zeros in 600 KB: more than anything unpacked may be.
  const std::uint64_t inflated = std::uint64_t{600} << 20;
  std::string bomb = stored_zip({{"tarmel", deflated_zeros(600)}});
  const std::size_t entry = central_header(bomb, "tarmel");
  put_u16(bomb, entry + 10, 8);
  put_u16(bomb, get_u32(bomb, entry + 42) + 8, 8);
  put_u32(bomb, entry + 16, static_cast<std::uint32_t>(crc32_z(0, nullptr, 0)));

  struct Case {
    std::uint32_t declared;
    std::string error;
    std::uint64_t most_unpacked;
  } cases[] = {
      // The directory admits the whole size (or more): refused before decoding.
      {0xFFFFFFFFu, "ZIP entry 'tarmel' is too large (over 536870912 bytes unpacked).", 0},
      {static_cast<std::uint32_t>(inflated),
       "ZIP entry 'tarmel' is too large (over 536870912 bytes unpacked).", 0},
      // A smaller size in the directory: decoding stops just past it.
      {8u << 20, "ZIP uncompressed size mismatch.", (8u << 20) + 1},
  };
  for (const auto& c : cases) {
    put_u32(bomb, entry + 24, c.declared);
    std::uint64_t unpacked = 0;
    auto found = find_update_exe(bomb);
    auto result = found ? decode_zip_entry(*found,
                                           [&unpacked](std::string_view piece) {
                                             unpacked += piece.size();
                                             return true;
                                           })
                        : Result<bool>(fail(found.error()));
    ASSERT_FALSE(result.ok()) << c.declared;
    EXPECT_EQ(result.error(), c.error);
    EXPECT_LE(unpacked, c.most_unpacked) << c.declared;
    EXPECT_LE(unpacked, kMaxUnpackedBytes);
  }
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
