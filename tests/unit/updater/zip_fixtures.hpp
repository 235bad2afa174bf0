#pragma once
// The update-package fixtures of tests/data/updater (made by make_zips.py there) and the
// byte patches the tests damage them with.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tarmel::updater {

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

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
