#pragma once
// The update-package fixtures of tests/data/updater (made by make_zips.py there) and the
// byte patches the tests damage them with.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace tarmel::updater {

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// A fresh temporary folder per test, removed after it (an "app" folder in it made writable
// again first).
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tarmel-updater-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::permissions(dir_ / "app", std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path dir_;
};

inline std::string fixture(const std::string& name) {
  std::string bytes = read_file(std::string(TARMEL_TEST_DATA) + "/updater/" + name);
  EXPECT_FALSE(bytes.empty()) << name;
  return bytes;
}

inline void put_u16(std::string& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}
inline void put_u32(std::string& b, std::size_t at, std::uint32_t v) {
  put_u16(b, at, static_cast<std::uint16_t>(v & 0xFFFF));
  put_u16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}
inline std::uint32_t get_u32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

// One entry of an archive made in a test: stored, with the writer's host and attributes.
struct TestEntry {
  std::string name;
  std::string data;
  std::uint16_t made_by = 20;  // version 2.0 on MS-DOS; (3 << 8) | 20 for Unix
  std::uint32_t external_attributes = 0;
};

// A whole archive of stored entries.
inline std::string stored_zip(const std::vector<TestEntry>& entries) {
  std::string locals, central;
  for (const auto& e : entries) {
    const auto crc = static_cast<std::uint32_t>(
        crc32_z(0, reinterpret_cast<const Bytef*>(e.data.data()), e.data.size()));
    const auto size = static_cast<std::uint32_t>(e.data.size());
    const auto name_len = static_cast<std::uint16_t>(e.name.size());
    std::string local(30, '\0');
    put_u32(local, 0, 0x04034b50);
    put_u16(local, 4, 20);
    put_u32(local, 14, crc);
    put_u32(local, 18, size);
    put_u32(local, 22, size);
    put_u16(local, 26, name_len);
    std::string header(46, '\0');
    put_u32(header, 0, 0x02014b50);
    put_u16(header, 4, e.made_by);
    put_u16(header, 6, 20);
    put_u32(header, 16, crc);
    put_u32(header, 20, size);
    put_u32(header, 24, size);
    put_u16(header, 28, name_len);
    put_u32(header, 38, e.external_attributes);
    put_u32(header, 42, static_cast<std::uint32_t>(locals.size()));
    locals += local + e.name + e.data;
    central += header + e.name;
  }
  std::string end(22, '\0');
  put_u32(end, 0, 0x06054b50);
  put_u16(end, 8, static_cast<std::uint16_t>(entries.size()));
  put_u16(end, 10, static_cast<std::uint16_t>(entries.size()));
  put_u32(end, 12, static_cast<std::uint32_t>(central.size()));
  put_u32(end, 16, static_cast<std::uint32_t>(locals.size()));
  return locals + central + end;
}

// Offsets in an archive without a comment: the end record, and the central header of the
// entry whose name is `name`.
inline std::size_t end_record(const std::string& zip) {
  return zip.rfind("PK\x05\x06");
}
inline std::size_t central_header(const std::string& zip, const std::string& name) {
  std::size_t at = get_u32(zip, end_record(zip) + 16);
  while (zip.compare(at + 46, name.size(), name) != 0) {
    at +=
        46 +
        (static_cast<unsigned char>(zip[at + 28]) | static_cast<unsigned char>(zip[at + 29]) << 8) +
        (static_cast<unsigned char>(zip[at + 30]) | static_cast<unsigned char>(zip[at + 31]) << 8) +
        (static_cast<unsigned char>(zip[at + 32]) | static_cast<unsigned char>(zip[at + 33]) << 8);
  }
  return at;
}

}  // namespace tarmel::updater
